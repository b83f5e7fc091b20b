/*
 * Carries the page's values from storage to the controls and back. open() reads the savers, the
 * per-user key and the idle minutes; leave() takes over what the user entered, checks it and marks
 * it pending; apply() writes it. The idle minutes travel in the session's workstation
 * configuration, the hot key and the saver in the per-user key. savedHotKey_ holds the registry
 * form and hotKey_ the control form, so they are converted before being compared.
 */
#include "control-center/screen_lock_logic.h"

#include <algorithm>
#include <filesystem>

#include "control-center/mirka_strings.h"
#include "platform/ui/hot_key_rules.h"
#include "platform/win/byte_order.h"
#include "platform/win/machine_root.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"
#include "platform/win/text.h"

namespace osv::mirka {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUserKeyBase = "SOFTWARE\\Quenlark\\Ostrival\\";
constexpr const char* kHotKeyValue = "HOTKEY";
constexpr const char* kSaverValue = "SAVER";
constexpr std::size_t kSaverReadRoom = 256;

// Sorts one folder's finds by themselves before appending them, so the savers of the folder
// scanned first stay ahead.
void saversIn(const fs::path& folder, std::vector<Saver>& out) {
    std::vector<Saver> found;
    std::error_code ec;
    // The error-code overloads keep a missing or unreadable folder from throwing: the loop just
    // ends, and the savers found so far are kept.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        const fs::path& p = it->path();
        if (!win::equalsNoCase(p.extension().string(), ".SCR")) continue;
        const std::string path = p.string();
        // A longer path would come back from the 256-byte read cut short,
        // naming another program.
        if (path.size() > kSaverPathLimit) continue;
        found.push_back({path, p.stem().string()});
    }
    std::sort(found.begin(), found.end(), [](const Saver& a, const Saver& b) { return a.path < b.path; });
    out.insert(out.end(), found.begin(), found.end());
}

// Turns a failed open into an empty result, so open() goes on with its defaults and apply() leaves
// the change pending.
std::optional<win::Registry> openUserKey(const std::string& path, bool* created) {
    try {
        return win::Registry::create(win::RegRoot::CurrentUser, path, created);
    } catch (const win::RegistryError&) {
        return std::nullopt;
    }
}

}  // namespace

std::vector<Saver> listSavers() {
    std::vector<Saver> savers;
    const win::MachineRoot& root = win::MachineRoot::current();
    saversIn(root.windowsDir(), savers);
    saversIn(root.systemDir(), savers);
    return savers;
}

std::optional<std::string> perUserKeyPath(const std::string& userName) {
    if (userName.empty() || userName.find('\\') != std::string::npos) return std::nullopt;
    return std::string(kUserKeyBase) + userName;
}

ScreenLockLogic::ScreenLockLogic(ControlCenterSession& session, ui::UpDownModel& idle, HotKeyTrialFn trial)
    : session_(session), idle_(idle), trial_(std::move(trial)) {}

void ScreenLockLogic::open() {
    savers_ = listSavers();
    keyPath_ = perUserKeyPath(session_.userName());
    savedPath_.clear();
    // Set before the key is touched, so a user without a usable key path, or a failed open or
    // read, still leaves a hot key to show.
    savedHotKey_ = ui::kDefaultRegistryHotKey;
    bool created = false;
    if (keyPath_) {
        if (auto key = openUserKey(*keyPath_, &created)) {
            try {
                // A new key gets the default hot key and the first saver found. With no savers,
                // kSaverValue isn't written and the blank screen is selected.
                if (created) {
                    key->writeDword(kHotKeyValue, ui::kDefaultRegistryHotKey);
                    if (!savers_.empty()) {
                        key->writeString(kSaverValue, savers_.front().path);
                        savedPath_ = savers_.front().path;
                    }
                } else {
                    // Data of any size but four bytes is ignored, since loadU32 reads four. Only
                    // the low 16 bits count: 0x00010241 gives 0x0241.
                    if (const auto v = key->readValue(kHotKeyValue); v && v->data.size() == 4)
                        savedHotKey_ = static_cast<std::uint16_t>(win::loadU32(v->data.data()) & 0xffff);
                    // Cut to 255 bytes, the longest path saversIn() lets into the list.
                    if (const auto s = key->readString(kSaverValue))
                        savedPath_ = s->substr(0, std::min(s->size(), kSaverReadRoom - 1));
                }
            } catch (const win::RegistryError&) {
                // What could not be read keeps its default.
            }
        }
    }
    if (savedHotKey_ == 0) savedHotKey_ = ui::kDefaultRegistryHotKey;
    savedIndex_ = 0;
    // Item 0 is the blank screen, so savers_[i] is item i + 1. A saved path that isn't in the
    // list, such as that of a removed saver, selects item 0.
    for (std::size_t i = 0; i < savers_.size(); ++i)
        if (savers_[i].path == savedPath_) {
            savedIndex_ = static_cast<int>(i + 1);
            break;
        }
    index_ = savedIndex_;
    hotKey_ = savedHotKeyControlForm();

    idle_.setRange(0, kIdleMinutesHighest);
    idle_.setPosition(session_.edited().idleMinutes);
}

std::vector<std::string> ScreenLockLogic::listLines() const {
    std::vector<std::string> lines{loadString(kStrBlankScreen)};
    for (const Saver& s : savers_) lines.push_back(s.title);
    return lines;
}

std::uint16_t ScreenLockLogic::savedHotKeyControlForm() const {
    return ui::validHotKey(ui::hotKeyFromRegistryForm(savedHotKey_));
}

bool ScreenLockLogic::runSettings(int index) const {
    // Item 0 has no program to run. With two savers, items 1 and 2 are accepted and 3 is refused.
    if (index <= 0 || static_cast<std::size_t>(index) > savers_.size()) return false;
    return win::startProgram(savers_[static_cast<std::size_t>(index - 1)].path).has_value();
}

bool ScreenLockLogic::runPreview(int index) const {
    if (index <= 0 || static_cast<std::size_t>(index) > savers_.size()) return false;
    // As with ShellExecute, a result above 32 means success.
    return win::shellExecute("open", savers_[static_cast<std::size_t>(index - 1)].path, "",
                             win::MachineRoot::current().systemDir(), win::ShowMode::Normal) > 32;
}

PageVerdict ScreenLockLogic::leave(int index, std::uint16_t hotKey) {
    // Cleared first, so a refused leave doesn't keep the pending write of an earlier accepted one.
    writePending_ = false;
    const std::uint32_t answer = idle_.answer();
    const int minutes = ui::UpDownModel::answerPosition(answer);
    session_.edited().idleMinutes = static_cast<std::uint16_t>(minutes);
    if (!idle_.textShowsPosition()) idle_.resetText();
    index_ = index;
    hotKey_ = hotKey;

    PageVerdict v;
    if (minutes > kIdleMinutesHighest) {
        v.message = kMsgIdleOutOfRange;
        v.focus = kEditIdleMinutes;
        return v;
    }
    if (!ui::hotKeyHasModifier(hotKey_)) {
        v.message = kMsgHotKeyInvalid;
        v.focus = kHotKeyControl;
        return v;
    }
    // Has to be worked out before apply(): ApplyWorkstationConfig copies the edited configuration
    // over the loaded one, after which a change from 10 to 15 minutes would no longer show.
    screenLockChanged_ = session_.edited().idleMinutes != session_.loaded().idleMinutes ||
                         index_ != savedIndex_ || ui::hotKeyToRegistryForm(hotKey_) != savedHotKey_;
    session_.configEdited = true;
    writePending_ = true;
    return v;
}

// The workstation configuration goes first. If it can't be written, the per-user key stays
// untouched and the pending flags stay set for another try.
ui::ApplyResult ScreenLockLogic::apply(PageVerdict* verdict) {
    if (session_.configEdited && !session_.ApplyWorkstationConfig())
        return ui::ApplyResult::InvalidNoPageChange;
    if (writePending_) {
        const std::uint16_t registryForm = ui::hotKeyToRegistryForm(hotKey_);
        const bool hotKeyChanged = registryForm != savedHotKey_;
        const bool saverChanged = index_ != savedIndex_;
        if (hotKeyChanged || saverChanged) {
            const std::string path = index_ > 0 && static_cast<std::size_t>(index_) <= savers_.size()
                                         ? savers_[static_cast<std::size_t>(index_ - 1)].path
                                         : std::string();
            // Without a display the key cannot be tried; the agent reports a
            // key it cannot have when it next sets up.
            if (hotKeyChanged && trial_ && trial_(registryForm) == HotKeyTrial::Taken) {
                ShowMessageById(kMsgHotKeyTaken);
                if (verdict) verdict->focus = kHotKeyControl;
                return ui::ApplyResult::InvalidNoPageChange;
            }
            bool created = false;
            if (keyPath_) {
                if (auto key = openUserKey(*keyPath_, &created)) {
                    try {
                        key->writeDword(kHotKeyValue, registryForm);
                        key->writeString(kSaverValue, path);
                        // The saved values move only after both writes succeed. If either throws,
                        // they still differ from the user's choice, so the next Apply writes both
                        // again.
                        savedHotKey_ = registryForm;
                        savedPath_ = path;
                        savedIndex_ = index_;
                        writePending_ = false;
                    } catch (const win::RegistryError&) {
                        // Left pending: the next Apply tries again.
                    }
                }
            }
        } else {
            // Hot key and saver both match what is saved, so the key isn't opened at all.
            writePending_ = false;
        }
    }
    if (screenLockChanged_) {
        session_.library().screenLockConfigurationChange();
        screenLockChanged_ = false;
    }
    return ui::ApplyResult::Ok;
}

}  // namespace osv::mirka
