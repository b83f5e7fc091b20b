/*
 * Follows files in a path-ordered map: from open to close, through the wait for a due time, to an
 * encrypt request and its answer. due() and nextDue() pick files by one shared test, and a request
 * set by startRequest() keeps its file from being picked until that request is cleared again.
 * Changes to `pending` and `busy` are bracketed by uncount() and count(), which keeps the two
 * totals equal to what a walk over the map would find.
 */
#include "platform/driver/pending_files.h"

#include <utility>

namespace osv::driver {

PendingFiles::Entry* PendingFiles::find(const std::string& path) {
    auto it = files_.find(path);
    return it == files_.end() ? nullptr : &it->second;
}

const PendingFiles::Entry* PendingFiles::find(const std::string& path) const {
    auto it = files_.find(path);
    return it == files_.end() ? nullptr : &it->second;
}

// Reads the entry as it stands, so it must run before the change: an entry whose `pending` was
// already cleared would stay in the total for good.
void PendingFiles::uncount(const Entry& e) {
    if (e.pending) --pendingCount_;
    if (e.encrypting()) --encryptingCount_;
}

void PendingFiles::count(const Entry& e) {
    if (e.pending) ++pendingCount_;
    if (e.encrypting()) ++encryptingCount_;
}

// The new entry is counted before it is moved from, while its `busy` is still there. An entry
// already at the path is uncounted before it is overwritten, or its share would remain in the
// totals.
void PendingFiles::put(const std::string& path, Entry e) {
    count(e);
    auto [it, inserted] = files_.try_emplace(path);
    if (!inserted) uncount(it->second);
    it->second = std::move(e);
}

void PendingFiles::markPending(const std::string& path) {
    Entry& e = entry(path);
    uncount(e);
    e.pending = true;
    count(e);
}

void PendingFiles::startRequest(const std::string& path, std::shared_ptr<DriverRequest> request) {
    // Makes an entry for an untracked file, so a request alone can be what keeps a file in the
    // map.
    Entry& e = entry(path);
    uncount(e);
    e.busy = std::move(request);
    count(e);
}

void PendingFiles::endRequest(const std::string& path, const DriverRequest& request) {
    Entry* e = find(path);
    // Compares the request itself, not just the path, so the late end of an older request cannot
    // clear a newer one.
    if (!e || e->busy.get() != &request) return;
    uncount(*e);
    e->busy.reset();
    count(*e);
}

void PendingFiles::forgetIfIdle(const std::string& path) {
    auto it = files_.find(path);
    if (it != files_.end() && it->second.openCount == 0 && !it->second.pending && !it->second.busy)
        files_.erase(it);
}

bool PendingFiles::isPending(const std::string& path) const {
    const Entry* e = find(path);
    return e && e->pending;
}

bool PendingFiles::isBusy(const std::string& path) const {
    const Entry* e = find(path);
    return e && e->busy;
}

// The bits add up: a file that is open and awaits re-encryption gives 1 + 2 = 3; a closed one
// whose encryption is under way gives 2 + 4 = 6.
std::uint32_t PendingFiles::statusWord(const std::string& path) const {
    const Entry* e = find(path);
    if (!e) return 0;
    std::uint32_t status = 0;
    // A decrypt or access request under way is a program's open being
    // answered: the file is in use from the moment the agent has it.
    if (e->openCount > 0 || (e->busy && !e->encrypting())) status |= 1;
    if (e->pending) status |= 2;
    if (e->encrypting()) status |= 4;
    return status;
}

void PendingFiles::makePending(const std::string& path, Clock::time_point due) {
    Entry& e = entry(path);
    uncount(e);
    e.pending = true;
    count(e);
    // A file that is still open gets its time from closed() instead.
    if (e.openCount == 0 && !e.busy) e.due = due;
}

bool PendingFiles::closed(const std::string& path, Clock::time_point now, Clock::duration delay) {
    Entry* e = find(path);
    if (!e) return false;
    // Stops at zero, so a close without a matching open does not make the count negative.
    if (e->openCount > 0) --e->openCount;
    // Worked out before forgetIfIdle(), which may erase the entry `e` points to.
    const bool awaits = e->openCount == 0 && e->pending;
    if (awaits) e->due = e->forced ? now : now + delay;
    forgetIfIdle(path);
    return awaits;
}

void PendingFiles::forceAll(Clock::time_point now) {
    for (auto& [path, e] : files_) {
        if (!e.pending) continue;
        // The flag does two things: closed() skips the delay for this file, and mayQueue() lets it
        // through even while automatic encryption is off.
        e.forced = true;
        if (e.openCount == 0) e.due = now;
    }
}

bool PendingFiles::renamed(const std::string& from, const std::string& to, bool staysProtected) {
    auto it = files_.find(from);
    if (it == files_.end()) return false;
    Entry moved = std::move(it->second);
    uncount(moved);
    // The old entry goes before the new one is stored: if both paths were equal, erasing
    // afterwards would delete the entry just put there.
    files_.erase(it);
    if (!staysProtected) moved.pending = false;  // the plaintext left protection
    if (moved.openCount > 0 || moved.pending) put(to, std::move(moved));
    return true;
}

// A removed file can still be open in a program, so its entry may outlive this call with only the
// pending mark gone.
bool PendingFiles::removed(const std::string& path) {
    Entry* e = find(path);
    if (!e) return false;
    uncount(*e);
    e->pending = false;
    count(*e);
    forgetIfIdle(path);
    return true;
}

void PendingFiles::moveBelow(const std::string& from, const std::optional<std::string>& to) {
    // The added slash keeps siblings out: for "/a" it matches "/a/x" but not "/ab". Matching paths
    // lie next to each other in the sorted map, so the walk can stop at the first that differs.
    const std::string prefix = from + "/";
    // Moved entries are stored after the walk, since inserting them during it could add paths to
    // the very range being walked.
    std::vector<std::pair<std::string, Entry>> moved;
    for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.starts_with(prefix);) {
        if (it->second.busy) {
            ++it;
            continue;
        }
        uncount(it->second);
        if (to) {
            // Moving "/a" to "/b/c" keeps "/x" of "/a/x" and gives "/b/c/x".
            std::string target = *to + it->first.substr(from.size());
            if (target.size() <= kMaxPathText) moved.emplace_back(std::move(target), std::move(it->second));
        }
        it = files_.erase(it);
    }
    for (auto& [path, e] : moved) put(path, std::move(e));
}

// Shared by due() and nextDue(), so a time given by nextDue() belongs to a file that due() returns
// once it has come, if nothing changes meanwhile.
bool PendingFiles::mayQueue(const std::string& path, const Entry& e, bool automatic) const {
    return e.pending && e.openCount == 0 && !e.busy && (automatic || e.forced) && path.size() <= kMaxPathText;
}

std::vector<std::string> PendingFiles::due(Clock::time_point now, bool automatic) const {
    std::vector<std::string> paths;
    for (const auto& [path, e] : files_)
        if (mayQueue(path, e, automatic) && e.due <= now) paths.push_back(path);
    return paths;
}

std::optional<PendingFiles::Clock::time_point> PendingFiles::nextDue(bool automatic) const {
    std::optional<Clock::time_point> next;
    for (const auto& [path, e] : files_)
        if (mayQueue(path, e, automatic) && (!next || e.due < *next)) next = e.due;
    return next;
}

// A request that is no longer the one under way owns nothing, even when its path is still tracked,
// so a stale answer changes no entry.
PendingFiles::Entry* PendingFiles::ownerOf(const DriverRequest& request) {
    if (request.queue != Queue::kEncrypt) return nullptr;
    Entry* e = find(request.path);
    return e && e->busy.get() == &request ? e : nullptr;
}

bool PendingFiles::requestAnswered(const DriverRequest& request, Clock::time_point now,
                                   Clock::duration delay) {
    Entry* e = ownerOf(request);
    if (!e) return false;
    uncount(*e);
    e->busy.reset();
    switch (request.answer.status) {
        case result::kSuccess:         // encrypted, or on the never-encrypt list
        case result::kNotFound:        // gone, or a folder
        case result::kEmptyFile:       // nothing to protect
        case result::kSelfDecrypting:  // refused for good
        case result::kNotMember:       // protected, another user's: left as it is
        case result::kNoLabel:         // a label no reader takes: left as it is
            // `forced` falls together with `pending`; left set on a file that is still tracked, it
            // would make the next wait skip its delay.
            e->pending = false;
            e->forced = false;
            break;
        default:  // it failed: try again after the delay
            e->due = now + delay;
            break;
    }
    count(*e);
    forgetIfIdle(request.path);
    return true;
}

void PendingFiles::requestDropped(const DriverRequest& request, Clock::time_point now) {
    if (Entry* e = ownerOf(request)) {
        uncount(*e);
        e->busy.reset();
        count(*e);
        e->due = now;
    }
}

// The index counts pending files only, so positions shift when an earlier file starts or stops
// waiting.
const std::string* PendingFiles::pendingAt(std::uint32_t index) const {
    std::uint32_t n = 0;
    for (const auto& [path, e] : files_)
        if (e.pending && n++ == index) return &path;
    return nullptr;
}

std::vector<PendingFileInfo> PendingFiles::list() const {
    std::vector<PendingFileInfo> out;
    for (const auto& [path, e] : files_) out.push_back({path, e.openCount, e.pending, e.encrypting()});
    return out;
}

}  // namespace osv::driver
