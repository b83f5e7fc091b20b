#pragma once
// The screen lock's decisions: the lock key, the idle minutes, the minute
// timer (idle lock and the two helper agents of the enterprise set-up) and
// suspend and resume. Everything runs on the agent's window thread. What it
// acts on (the driver, the lock dialogs, the library, the key grab, the blank
// window) comes in through ScreenLockCalls, so that tests can play each part.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/hot_key_port.h"
#include "security-library/kvx.h"

namespace osv::korvid {

struct ScreenLockCalls {
    // The driver: the keyboard activity count (0 when the call fails), the
    // encryption of every decrypted file, input off and on around a suspend.
    std::function<std::uint32_t()> driverActivity;
    std::function<void()> forceEncryptAll;
    std::function<void()> disableInput;
    std::function<void()> enableInput;
    // The lock library.
    std::function<void()> lockScreen;
    std::function<std::int32_t()> screenSaverStatus;
    // Whether a lock was left up when the agent last ended (or died): it is
    // kept in the machine root until the user unlocks.
    std::function<bool()> lockLeftUp;
    std::function<void()> turnOffScreenSaver;
    std::function<void(std::uint32_t blankWindow)> validateFromSuspend;
    // The security library: the current user's name (nullopt when nobody is
    // current), the workstation configuration read afresh (nullopt when it
    // cannot be read), and the announcement of screen-lock changes.
    std::function<std::optional<std::string>()> currentUserName;
    std::function<std::optional<tdKVXWSCONFIG>()> readConfiguration;
    std::function<void()> prepareForChanges;
    // The control center, opened when the lock key is taken.
    std::function<void()> openControlCenter;
    // Starts a program of the product folder shown minimized, not waiting
    // for it; false when it could not be started.
    std::function<bool(std::string_view fileName)> startProductProgram;
    // The window that covers the screen while the machine sleeps: show
    // answers its handle.
    std::function<std::uint32_t()> showBlankWindow;
    std::function<void()> hideBlankWindow;
    // An error box by text number.
    std::function<void(std::uint32_t id)> errorBox;
};

class ScreenLock {
  public:
    static constexpr std::uint16_t kCollectionLimit = 30;
    static constexpr std::uint16_t kDeletedUserLimit = 45;
    static constexpr std::uint16_t kFallbackIdleMinutes = 10;

    // `config` is the agent's copy of the workstation configuration, which
    // outlives this object.
    ScreenLock(ScreenLockCalls calls, HotKeyPort hotKey, tdKVXWSCONFIG& config);

    // Sets the lock up: the user's key, the idle limit (read afresh when
    // `reread`), the display's own saver off, activity counting.
    void setUp(bool reread);
    // One minute has passed.
    void minuteTick();
    // The lock key (id 1) was pressed.
    void hotKey(int id);
    // At the agent's start, once a user is logged on: a lock that was up when
    // the agent went is put up again.
    void lockAgainIfLeftUp();
    // The machine goes to sleep / has woken.
    void suspend();
    void resume();
    // At the agent's end: activity counting stops, the key is let go.
    void shutdown();

    std::uint16_t idleCount() const { return idleCount_; }
    std::uint16_t idleLimit() const { return idleLimit_; }
    bool hotKeyRegistered() const { return hotKeyRegistered_; }
    bool blankShown() const { return blankShown_; }

  private:
    void lockNow();

    ScreenLockCalls calls_;
    HotKeyPort hotKey_;
    tdKVXWSCONFIG& config_;
    std::uint16_t idleCount_ = 0;
    std::uint16_t idleLimit_ = 0;
    std::uint16_t collectionCount_ = 0;
    std::uint16_t deletedUserCount_ = 0;
    bool collecting_ = true;
    bool hotKeyRegistered_ = false;
    bool noDisplaySaid_ = false;
    // Set between a suspend and its resume: the lock status seen at suspend.
    std::optional<std::int32_t> statusAtSuspend_;
    bool blankShown_ = false;
    std::uint32_t blankWindow_ = 0;
};

}  // namespace osv::korvid
