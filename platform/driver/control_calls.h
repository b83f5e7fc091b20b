#pragma once
// The control calls that read or change the driver's settings and the flags
// it keeps per file and per process: the switches, the re-encryption delay,
// the configuration word, the current user, the never-decrypt table, the
// reload flag, the per-file automatic-encryption flags, the activity count
// and the boot-lock credentials; and the long form of a path. Each call
// takes the request as it came and gives the answer; what the answer may
// hold is bounded by the caller's rooms afterwards, by the dispatcher. A
// plain value, used under its owner's lock.
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "platform/driver/protocol.h"
#include "platform/driver/records.h"

namespace osv::driver {

class ControlCalls {
  public:
    static constexpr std::uint32_t kDefaultDelaySeconds = 20;
    // The protect database is kept, never read; a larger one is refused.
    static constexpr std::size_t kMaxProtectDatabase = 1u << 20;

    struct Switches {
        bool kernel = true;       // file events are watched at all (7, 8)
        bool autoDecrypt = true;  // opens decrypt (17, 18)
        bool autoEncrypt = true;  // closed plaintext is re-encrypted (34, 35)
        bool input = true;        // activity is counted (39, 40)
        bool daemon = true;       // the periodic re-encryption runs (22; an agent's start turns it on)
        bool vantor = true;       // 61, 62
    };
    Switches switches;

    std::uint32_t delaySeconds() const { return delaySeconds_; }
    std::chrono::seconds delay() const { return std::chrono::seconds(delaySeconds_); }
    std::uint32_t config() const { return config_; }
    const NeverDecryptTable& neverDecrypt() const { return neverDecrypt_; }
    std::uint32_t activity() const { return activity_; }
    std::uint32_t reloadGeneration() const { return reloadGeneration_; }
    bool bootLockPresent() const { return bootLockPresent_; }

    // Operation 20: the delay in seconds, from the input word.
    IoReply setDelay(const IoRequest& r);
    // Operation 41: the configuration word, kept as given.
    IoReply setConfig(const IoRequest& r);
    // Operation 36: the 20-byte identifier of the user logged on.
    IoReply setCurrentUser(const IoRequest& r);
    // Operation 59.
    IoReply setProtectDatabase(const IoRequest& r);
    // Operation 29: the whole table, or nothing changes.
    IoReply setNeverDecrypt(const IoRequest& r);

    // Keystrokes and mouse moves, counted while input is enabled.
    void addActivity(std::uint32_t count);
    // Operation 26: the count since the last query, which starts it again.
    IoReply takeActivity();

    // Credentials typed at the boot lock, for the agent to take once.
    void setBootLockLogon(std::string_view name, std::string_view password, bool oneTimeResponse);
    // Operation 27: the credentials, if any, into a room that holds them;
    // handed out once, whatever becomes of the answer.
    IoReply takeBootLockLogon(const IoRequest& r);

    // Operation 44: set when the reload flag was raised since this process
    // last asked, and the first time a process asks.
    IoReply reloadFlag(pid_t pid);
    // Operation 45.
    IoReply raiseReloadFlag();

    // Operations 46-48: a file's automatic-encryption flag (on unless
    // switched off), answered as it was before the call.
    IoReply fileAutocrypt(Op op, const IoRequest& r);

    // What a process left behind goes with its last connection.
    void forget(pid_t pid) { reloadSeen_.erase(pid); }

    // Operation 25: the long form of a path, or the path as given when it
    // has none; fails when the answer does not fit the room whole.
    static IoReply longPathName(const IoRequest& r);

  private:
    std::uint32_t delaySeconds_ = kDefaultDelaySeconds;
    std::uint32_t config_ = 0;
    std::array<std::uint8_t, 20> currentUser_{};
    Bytes protectDatabase_;
    NeverDecryptTable neverDecrypt_;
    std::uint32_t activity_ = 0;
    BootLockLogon bootLock_;
    bool bootLockPresent_ = false;
    std::uint32_t reloadGeneration_ = 0;
    std::map<pid_t, std::uint32_t> reloadSeen_;
    std::set<std::string> autocryptOff_;
};

}  // namespace osv::driver
