#include "agent/screen_lock.h"

#include <cstdio>
#include <utility>

#include "agent/agent_flags.h"
#include "agent/agent_ids.h"
#include "agent/hot_key_setting.h"
#include "agent/idle_activity.h"

namespace osv::korvid {

namespace {
constexpr int kLockKeyId = 1;

// The enterprise folder field may fill its bytes without a terminator.
bool hasEnterpriseFolder(const tdKVXWSCONFIG& config) {
    return config.consolePath[0] != '\0';
}
}  // namespace

ScreenLock::ScreenLock(ScreenLockCalls calls, HotKeyPort hotKey, tdKVXWSCONFIG& config)
    : calls_(std::move(calls)), hotKey_(std::move(hotKey)), config_(config) {}

void ScreenLock::setUp(bool reread) {
    idleCount_ = 0;

    std::uint16_t key = kDefaultHotKey;
    if (std::optional<std::string> user = calls_.currentUserName())
        key = readHotKey(*user);
    else
        calls_.errorBox(text::kNoUserName);
    if (hotKeyRegistered_) {
        hotKey_.release();
        hotKeyRegistered_ = false;
    }
    switch (hotKey_.grab(key)) {
        case HotKeyGrab::Registered:
            hotKeyRegistered_ = true;
            break;
        case HotKeyGrab::Taken:
            calls_.errorBox(text::kHotKeyTaken);
            calls_.openControlCenter();
            break;
        case HotKeyGrab::NoDisplay:
            // Nothing the user could choose in the control center would
            // help, and a box at every set-up would only nag.
            if (!noDisplaySaid_) {
                noDisplaySaid_ = true;
                std::fputs("korvid: no display to take the lock key from; the screen lock has no key\n",
                           stderr);
            }
            break;
    }

    idleLimit_ = config_.idleMinutes;
    if (reread) {
        if (std::optional<tdKVXWSCONFIG> fresh = calls_.readConfiguration()) {
            idleLimit_ = fresh->idleMinutes;
        } else {
            calls_.errorBox(text::kNoConfiguration);
            idleLimit_ = kFallbackIdleMinutes;
        }
        // The copy follows, so that a later set-up without a re-read (a
        // logon made elsewhere) keeps the limit just set.
        config_.idleMinutes = idleLimit_;
    }

    if (idleLimit_ != 0) calls_.turnOffScreenSaver();
    StartSLMouseHook();
    calls_.prepareForChanges();
}

void ScreenLock::lockNow() {
    calls_.forceEncryptAll();
    calls_.lockScreen();
}

void ScreenLock::minuteTick() {
    AgentFlags& flags = agentFlags();
    if (flags.loggedOn) {
        const bool driverSaw = calls_.driverActivity() != 0;
        if (driverSaw || GetSLMouseActivity() != 0) {
            idleCount_ = 0;
            ResetSLMouseActivity();
        } else {
            ++idleCount_;
            if (idleLimit_ != 0 && idleCount_ >= idleLimit_) {
                if (!flags.dialogOpen) lockNow();
                idleCount_ = 0;
                ResetSLMouseActivity();
            }
        }
    }

    if (hasEnterpriseFolder(config_) && collecting_) {
        if (++collectionCount_ >= kCollectionLimit) {
            collectionCount_ = 0;
            if (!calls_.startProductProgram("ZELLIGAN.EXE")) calls_.errorBox(text::kAuditUploadFailed);
            if (config_.auditing == 0) collecting_ = false;
        }
    }
    if (hasEnterpriseFolder(config_)) {
        if (++deletedUserCount_ >= kDeletedUserLimit) {
            deletedUserCount_ = 0;
            if (!calls_.startProductProgram("FENWARIS.EXE")) calls_.errorBox(text::kDeleteUsersFailed);
        }
    }
}

void ScreenLock::hotKey(int id) {
    if (id != kLockKeyId) return;
    if (!agentFlags().dialogOpen) lockNow();
    idleCount_ = 0;
}

void ScreenLock::lockAgainIfLeftUp() {
    if (calls_.lockLeftUp && calls_.lockLeftUp()) lockNow();
}

void ScreenLock::suspend() {
    calls_.disableInput();
    const std::int32_t status = calls_.screenSaverStatus();
    statusAtSuspend_ = status;
    // Every way of locking first secures the files; a sleeping machine
    // is no exception.
    calls_.forceEncryptAll();
    if (status == 0 && !blankShown_) {
        blankWindow_ = calls_.showBlankWindow();
        blankShown_ = true;
    }
}

void ScreenLock::resume() {
    calls_.enableInput();
    // Only a resume that follows a suspend seen here asks for the password:
    // without one there is no blank window and nothing was locked.
    if (statusAtSuspend_ && *statusAtSuspend_ == 0 && agentFlags().loggedOn) {
        calls_.validateFromSuspend(blankWindow_);
        idleCount_ = 0;
    }
    statusAtSuspend_.reset();
    if (blankShown_) {
        calls_.hideBlankWindow();
        blankShown_ = false;
        blankWindow_ = 0;
    }
}

void ScreenLock::shutdown() {
    StopSLMouseHook();
    if (hotKeyRegistered_) {
        hotKey_.release();
        hotKeyRegistered_ = false;
    }
}

}  // namespace osv::korvid
