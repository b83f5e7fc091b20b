#include "platform/driver/control_calls.h"

#include <algorithm>
#include <stdexcept>

#include "platform/driver/io_replies.h"
#include "platform/driver/path_names.h"
#include "platform/win/short_name.h"

namespace osv::driver {

IoReply ControlCalls::setDelay(const IoRequest& r) {
    auto v = requestWord(r);
    if (!v) return replyFailed();
    delaySeconds_ = *v;
    return replyOk();
}

IoReply ControlCalls::setConfig(const IoRequest& r) {
    auto v = requestWord(r);
    if (!v) return replyFailed();
    config_ = *v;
    return replyOk();
}

IoReply ControlCalls::setCurrentUser(const IoRequest& r) {
    if (r.in.size() < currentUser_.size()) return replyFailed();
    std::copy_n(r.in.begin(), currentUser_.size(), currentUser_.begin());
    return replyOk();
}

IoReply ControlCalls::setProtectDatabase(const IoRequest& r) {
    if (r.in.size() > kMaxProtectDatabase) return replyFailed();
    protectDatabase_ = r.in;
    return replyOk();
}

IoReply ControlCalls::setNeverDecrypt(const IoRequest& r) {
    auto table = NeverDecryptTable::decode(r.in.data(), r.in.size());
    if (!table) return replyFailed();
    neverDecrypt_ = *table;
    return replyOk();
}

void ControlCalls::addActivity(std::uint32_t count) {
    if (switches.input) activity_ += count;
}

IoReply ControlCalls::takeActivity() {
    IoReply reply = replyWord(activity_);
    activity_ = 0;
    return reply;
}

void ControlCalls::setBootLockLogon(std::string_view name, std::string_view password, bool oneTimeResponse) {
    bootLock_.set(name, password, oneTimeResponse);
    bootLockPresent_ = true;
}

IoReply ControlCalls::takeBootLockLogon(const IoRequest& r) {
    if (bootLockPresent_ && r.outRoom < kBootLockLogonSize) return replyFailed();
    IoReply reply = replyOk();
    if (bootLockPresent_) {
        reply.out.assign(bootLock_.bytes().begin(), bootLock_.bytes().end());
        reply.bytesReturned = static_cast<std::uint32_t>(kBootLockLogonSize);
    }
    // Handed out once: whatever happens to this answer, the driver keeps no
    // copy.
    bootLock_.clear();
    bootLockPresent_ = false;
    return reply;
}

// Every process sees a change once: the flag tells a reader to rebuild its
// own list, and each process has its own. A process that never asked
// rebuilds once.
IoReply ControlCalls::reloadFlag(pid_t pid) {
    auto it = reloadSeen_.find(pid);
    const bool set = it == reloadSeen_.end() || it->second != reloadGeneration_;
    reloadSeen_[pid] = reloadGeneration_;
    return replyWord(set ? 1 : 0);
}

IoReply ControlCalls::raiseReloadFlag() {
    ++reloadGeneration_;
    return replyOk();
}

IoReply ControlCalls::fileAutocrypt(Op op, const IoRequest& r) {
    auto path = normalPath(requestText(r, 261));
    if (!path) return replyFailed();
    const bool on = autocryptOff_.count(*path) == 0;
    if (op == Op::EnableFileAutocrypt) autocryptOff_.erase(*path);
    if (op == Op::DisableFileAutocrypt) autocryptOff_.insert(*path);
    return replyWord(on ? 1 : 0);
}

IoReply ControlCalls::longPathName(const IoRequest& r) {
    // Components given by their 8.3 alias become their long names; a path
    // that does not exist (or has no alias in it) stays as given.
    std::string path = requestText(r, r.in.size());
    try {
        path = win::longPathName(path);
    } catch (const std::exception&) {
    }
    // The caller uses the answer as a path: a long form cut to the room
    // would name another file, so one that does not fit fails.
    if (path.size() >= r.outRoom) return replyFailed();
    IoReply reply = replyOk();
    reply.out = zeroTerminated(path, r.outRoom);
    reply.bytesReturned = static_cast<std::uint32_t>(reply.out.size());
    return reply;
}

}  // namespace osv::driver
