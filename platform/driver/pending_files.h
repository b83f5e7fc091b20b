#pragma once
// The files of the protected folders the driver keeps track of: those open
// in a program, and the plaintext ones awaiting re-encryption. A file that
// was decrypted for a program (or found plaintext) waits, once closed, for
// the re-encryption delay and then goes to the agent's encrypt queue; an
// encryption that failed is tried again after the delay, one that cannot
// succeed (gone, empty, refused, or a protected file the user cannot open:
// another user's, or a label no reader takes) ends the wait. At most one request per
// file is under way at a time. Paths are in normal form (path_names.h); time
// comes from the caller. A plain value, used under its owner's lock.
//
// The driver's status asks after every control call whether any file is
// pending or being encrypted, so the book keeps both counts as it goes
// instead of walking every file. An entry's `pending` and `busy` therefore
// change only through the calls below (markPending, startRequest, ...);
// the rest of an entry may be changed in place.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/driver/request_queues.h"

namespace osv::driver {

struct PendingFileInfo {
    std::string path;
    int openCount = 0;
    bool pending = false;     // plaintext awaiting re-encryption
    bool encrypting = false;  // an encrypt request is queued or with the agent
};

class PendingFiles {
  public:
    using Clock = std::chrono::steady_clock;

    struct Entry {
        int openCount = 0;
        bool pending = false;  // plaintext that awaits re-encryption
        bool forced = false;   // "encrypt everything now" reached it while it was open
        Clock::time_point due{};
        std::shared_ptr<DriverRequest> busy;  // the request for this file under way

        bool encrypting() const { return busy && busy->queue == Queue::kEncrypt; }
    };

    // The entry of a file, or null when it is not tracked.
    Entry* find(const std::string& path);
    const Entry* find(const std::string& path) const;
    // The entry of a file, made when missing. Its `pending` and `busy` are
    // not to be changed through it.
    Entry& entry(const std::string& path) { return files_[path]; }
    // The file was found plaintext; its time is left as it is.
    void markPending(const std::string& path);
    // `request` is now the file's request under way.
    void startRequest(const std::string& path, std::shared_ptr<DriverRequest> request);
    // The file's request ended, when `request` is still the one under way.
    void endRequest(const std::string& path, const DriverRequest& request);
    // Drops the entry unless the file is open, pending or has a request.
    void forgetIfIdle(const std::string& path);

    bool isPending(const std::string& path) const;
    bool isBusy(const std::string& path) const;
    // Operation 15's word: 1 open (or being opened: a request other than
    // its encryption under way), 2 awaiting re-encryption, 4 being
    // encrypted. The agent's crash recovery keeps its record of a file in
    // use, so a file it is decrypting right then keeps the record that
    // names it as plaintext.
    std::uint32_t statusWord(const std::string& path) const;

    // The file is plaintext and awaits re-encryption from `due` on; the
    // time is kept while the file is open or has a request under way.
    void makePending(const std::string& path, Clock::time_point due);
    // A program closed the file; its delay starts now (at once when it was
    // forced). True when the file now awaits re-encryption.
    bool closed(const std::string& path, Clock::time_point now, Clock::duration delay);
    // Every pending file is due now, or as soon as it is closed.
    void forceAll(Clock::time_point now);
    // A file renamed within the files' reach: what is tracked follows it,
    // and stays pending only when it lands where it is protected. False when
    // nothing was tracked for `from`.
    bool renamed(const std::string& from, const std::string& to, bool staysProtected);
    // The file was removed: nothing awaits re-encryption. False when nothing
    // was tracked for it.
    bool removed(const std::string& path);
    // Files below a folder that was renamed (to a new place) or removed (to
    // nowhere); files with a request under way are left to it, and a file
    // whose new path no request could carry is dropped.
    void moveBelow(const std::string& from, const std::optional<std::string>& to);

    // Pending files that may go to the agent now: closed, no request under
    // way, a path a request can carry, automatic encryption on (`automatic`)
    // or forced, and their time come.
    std::vector<std::string> due(Clock::time_point now, bool automatic) const;
    // The earliest time such a file becomes due, whether or not it has come.
    std::optional<Clock::time_point> nextDue(bool automatic) const;

    // The agent answered a file's encrypt request: done for good, or tried
    // again after the delay. False when the request was no encrypt request
    // under way for a tracked file. Other requests are left to whoever
    // waits for them.
    bool requestAnswered(const DriverRequest& request, Clock::time_point now, Clock::duration delay);
    // A file's encrypt request was dropped with the agent: the file still
    // awaits encryption, and the next agent takes it up at once.
    void requestDropped(const DriverRequest& request, Clock::time_point now);

    bool anyPending() const { return pendingCount_ > 0; }
    bool anyEncrypting() const { return encryptingCount_ > 0; }
    // The n-th pending file in path order, or null.
    const std::string* pendingAt(std::uint32_t index) const;
    std::vector<PendingFileInfo> list() const;
    bool empty() const { return files_.empty(); }

  private:
    bool mayQueue(const std::string& path, const Entry& e, bool automatic) const;
    Entry* ownerOf(const DriverRequest& request);
    // Takes an entry out of the counts before a change, and back after it.
    void uncount(const Entry& e);
    void count(const Entry& e);
    // The entry at `path` (replaced when there is one) becomes `e`.
    void put(const std::string& path, Entry e);

    std::map<std::string, Entry> files_;
    std::size_t pendingCount_ = 0;
    std::size_t encryptingCount_ = 0;
};

}  // namespace osv::driver
