/*
 * Keeps one of the two never-lists in memory while its dialog is open. load() puts the built-in
 * patterns, if the kind has them, ahead of the file's entries, and later steps tell the two apart
 * by index alone. Adding, removing and restoring change just the lines in memory; ok() writes the
 * entries behind the built-ins and then signals the driver. load() has to run before ok(), which
 * skips the built-in lines by position.
 */
#include "control-center/never_list_logic.h"

#include <algorithm>
#include <filesystem>

#include "control-center/mirka_strings.h"
#include "platform/win/files.h"
#include "platform/win/text.h"
#include "security-library/protection/never_encrypt_entry.h"
#include "security-library/protection/never_list_file.h"
#include "security-library/protection/never_list_key.h"

namespace osv::mirka {

namespace {

std::span<const std::uint8_t> bytesOf(const kvx::SecureBytes& key) {
    return {key.data(), key.size()};
}

}  // namespace

NeverListLogic::NeverListLogic(Kind kind, bool mayChange, std::string directory)
    : kind_(kind), mayChange_(mayChange), directory_(std::move(directory)) {}

std::size_t NeverListLogic::fixedLines() const {
    return kind_ == Kind::Encrypt ? kvx::kBuiltInNeverEncryptCount : 0;
}

std::string NeverListLogic::filePath() const {
    if (directory_.empty()) return {};
    const std::string_view name =
        kind_ == Kind::Encrypt ? kvx::kNeverEncryptFileName : kvx::kNeverDecryptFileName;
    return (std::filesystem::path(directory_) / std::string(name)).string();
}

void NeverListLogic::load() {
    lines_.clear();
    if (kind_ == Kind::Encrypt)
        for (std::string_view p : kvx::kBuiltInNeverEncryptPatterns) lines_.emplace_back(p);
    const std::string path = filePath();
    if (path.empty() || !win::pathExists(path)) return;
    // The built-ins use up part of the never-encrypt limit, so the file may fill only what is left
    // of the 96 lines.
    const std::size_t room = kind_ == Kind::Encrypt ? kNeverEncryptLines - fixedLines() : kNeverDecryptLines;
    try {
        const kvx::SecureBytes key = kvx::neverListKey();
        const kvx::NeverListContents contents = kvx::readNeverListFile(path, bytesOf(key), room);
        for (const std::string& name : contents.names)
            if (lines_.size() < fixedLines() + room) lines_.push_back(name);
    } catch (const std::exception&) {
        // What could not be read is not shown; the built-ins always are.
    }
}

bool NeverListLogic::addEnabled() const {
    const std::size_t limit = kind_ == Kind::Encrypt ? kNeverEncryptLines : kNeverDecryptLines;
    return mayChange_ && lines_.size() < limit;
}

bool NeverListLogic::removeEnabled() const {
    return mayChange_ && lines_.size() > fixedLines();
}

NeverListAdd NeverListLogic::add(const std::string& path, std::size_t* at) {
    if (!mayChange_) return NeverListAdd::NotAllowed;
    // Tested before the duplicate search, so a full list answers Full even for a name it already
    // holds.
    if (!addEnabled()) return NeverListAdd::Full;
    const std::string name = std::filesystem::path(path).filename().string();
    // A path ending in a slash, such as "/a/b/", has no name part.
    if (name.empty()) return NeverListAdd::NotAllowed;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        // Built-in lines are compared too, as plain text. With "tool.exe" at index 4, adding
        // "/opt/Tool.exe" sets `at` to 4 and leaves the list as it is.
        if (win::equalsNoCase(lines_[i], name)) {
            if (at) *at = i;
            ShowMessageById(kMsgAlreadyInList);
            return NeverListAdd::Duplicate;
        }
    }
    lines_.push_back(name);
    if (at) *at = lines_.size() - 1;
    return NeverListAdd::Added;
}

void NeverListLogic::remove(std::vector<std::size_t> indexes) {
    if (!mayChange_) return;
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    // Erasing from the highest index down keeps the remaining indexes valid: {5, 2, 2} becomes {2,
    // 5}, then 5 goes before 2. Without the unique step, the second 2 would remove the line that
    // had just moved into that place.
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it)
        if (*it >= fixedLines() && *it < lines_.size())
            lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*it));
}

void NeverListLogic::restoreDefaults() {
    if (!restoreEnabled()) return;
    // The minimum keeps resize() from adding empty lines when the list is shorter than the
    // built-ins.
    lines_.resize(std::min(lines_.size(), fixedLines()));
}

bool NeverListLogic::ok(ProtectionDriver& driver) {
    bool written = false;
    const std::string path = filePath();
    if (mayChange_ && !path.empty()) {
        const std::size_t limit = kind_ == Kind::Encrypt ? kNeverEncryptLines : kNeverDecryptLines;
        // Built-ins stay out of the file because load() adds them anew; writing them would show
        // them twice.
        std::vector<std::string> entries(
            lines_.begin() + static_cast<std::ptrdiff_t>(fixedLines()),
            lines_.begin() + static_cast<std::ptrdiff_t>(std::min(lines_.size(), limit)));
        try {
            const kvx::SecureBytes key = kvx::neverListKey();
            kvx::writeNeverListFile(path, entries, bytesOf(key));
            written = true;
        } catch (const std::exception&) {
            // The old list stands whole; the driver reloads it as it is.
        }
    }
    // Reached on every path, also when nothing was written because changes are not allowed or the
    // directory is unknown; both of those return false as well.
    driver.setReloadFlag();
    return written;
}

}  // namespace osv::mirka
