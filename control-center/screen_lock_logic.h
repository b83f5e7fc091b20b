#pragma once
// The ScreenLock page without its widgets: the savers of the Windows and
// System folders, the per-user key with the hot key and the saver, the idle
// minutes of the configuration, the checks of leaving and Apply.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control-center/change_password_page_logic.h"
#include "control-center/session.h"
#include "platform/ui/sheet_protocol.h"
#include "platform/ui/up_down_model.h"

namespace osv::mirka {

inline constexpr std::uint32_t kListSaver = 4109;
inline constexpr std::uint32_t kButtonSaverSettings = 4110;
inline constexpr std::uint32_t kButtonSaverPreview = 4111;
inline constexpr std::uint32_t kEditIdleMinutes = 4107;
inline constexpr std::uint32_t kSpinIdleMinutes = 4106;
inline constexpr std::uint32_t kTextIdleMinutes = 4108;
inline constexpr std::uint32_t kTextIdleZero = 4140;
inline constexpr std::uint32_t kHotKeyControl = 4112;
inline constexpr std::uint32_t kStrBlankScreen = 11219;
inline constexpr std::uint32_t kMsgIdleOutOfRange = 11312;
inline constexpr std::uint32_t kMsgHotKeyInvalid = 11320;
inline constexpr std::uint32_t kMsgHotKeyTaken = 11357;
inline constexpr int kIdleMinutesHighest = 120;
// The longest saver path the 256-byte "SAVER" read returns whole.
inline constexpr std::size_t kSaverPathLimit = 255;

struct Saver {
    std::string path;
    std::string title;  // the file name without its extension
};

// Every "*.SCR" (case ignored) of the machine root's windows/, then
// windows/system/, each folder in name order; paths over 255 bytes left out.
std::vector<Saver> listSavers();

// The per-user key's path for a user name; none when the name would name
// other keys (it holds a backslash) or is empty.
std::optional<std::string> perUserKeyPath(const std::string& userName);

// What the trial registration of a hot key answered.
enum class HotKeyTrial { Free, Taken, NoDisplay };
using HotKeyTrialFn = std::function<HotKeyTrial(std::uint16_t registryForm)>;

class ScreenLockLogic {
  public:
    // `idle` is the spin of 4106, bound to its edit by the page; `trial`
    // registers a hot key in registry form and lets it go at once.
    ScreenLockLogic(ControlCenterSession& session, ui::UpDownModel& idle, HotKeyTrialFn trial);

    // Reads the savers and the per-user key (creating it with the defaults on
    // a first visit) and sets the spin from the edited configuration.
    void open();

    const std::vector<Saver>& savers() const { return savers_; }
    // The list's lines: item 0 the blank screen, then the savers' titles.
    std::vector<std::string> listLines() const;
    // The item whose path is the saved saver's exactly; 0 when none is.
    int savedSaverIndex() const { return savedIndex_; }
    // The saved hot key in the control's form, made valid.
    std::uint16_t savedHotKeyControlForm() const;
    bool idleEnabled() const { return session_.hasRight(kRightIdleMinutes); }
    // Settings and Preview for this item.
    static bool saverButtonsEnabled(int index) { return index > 0; }

    // Settings: the saver run with no arguments. Preview: the shell's "open"
    // of the saver in the System folder.
    bool runSettings(int index) const;
    bool runPreview(int index) const;

    // Leaving: `index` the list's selection, `hotKey` the control's value.
    PageVerdict leave(int index, std::uint16_t hotKey);
    // Apply in its order; a taken hot key shows 11357 and keeps the page.
    ui::ApplyResult apply(PageVerdict* verdict = nullptr);

    bool writePending() const { return writePending_; }
    bool screenLockChanged() const { return screenLockChanged_; }

  private:
    ControlCenterSession& session_;
    ui::UpDownModel& idle_;
    HotKeyTrialFn trial_;
    std::vector<Saver> savers_;
    std::optional<std::string> keyPath_;
    std::string savedPath_;
    int savedIndex_ = 0;
    std::uint16_t savedHotKey_ = 0;  // registry form
    int index_ = 0;
    std::uint16_t hotKey_ = 0;  // control form
    bool writePending_ = false;
    bool screenLockChanged_ = false;
};

}  // namespace osv::mirka
