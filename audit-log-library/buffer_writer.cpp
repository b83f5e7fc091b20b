#include "audit-log-library/buffer_writer.h"

#include <algorithm>
#include <atomic>

#include "audit-log-library/audit_record.h"
#include "audit-log-library/library_strings.h"
#include "audit-log-library/log_file.h"

namespace osv::trelmark {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A failed write is reported once until a write succeeds again, so that a
// full disk does not raise a box for every event.
std::atomic<bool> gWriteErrorShown{false};

milliseconds remaining(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    return std::max(left, milliseconds(0));
}

enum class Move { Done, NeedFlush };

// Where records come from: the process's backlog, oldest first.
struct FromBacklog {
    Backlog& backlog;
    const std::vector<std::uint8_t>* front() { return backlog.front(); }
    void pop() { backlog.pop(); }
};

// Or one record, the usual way of an event while nothing waits.
struct OneRecord {
    const std::vector<std::uint8_t>* record;
    const std::vector<std::uint8_t>* front() { return record; }
    void pop() { record = nullptr; }
};

// Moves records into the buffer while they fit. With `flushFirst` (the caller
// holds the log) a buffer at the flush threshold is flushed before it takes
// more; without, records go in as long as they fit, so that a busy log costs
// nothing until the buffer is really full. The buffer mutex is held.
template <class Source>
Move moveLocked(AuditState& state, bool flushFirst, Source& source) {
    const SharedSection s = state.section();
    for (;;) {
        const std::vector<std::uint8_t>* record = source.front();
        if (!record) return Move::Done;
        const SharedSection::Fill fill = s.fill();
        if ((flushFirst && fill.used >= kFlushThreshold) || fill.used + record->size() > kBufferSize)
            return Move::NeedFlush;
        std::copy(record->begin(), record->end(), s.buffer() + fill.used);
        // A flush that died half done stays marked until it is undone.
        s.setFill({static_cast<std::uint16_t>(fill.used + record->size()), fill.pending});
        source.pop();
    }
}

// Takes the log mutex if it is free this instant. The buffer mutex is held,
// which may not wait for the log.
void tryLog(AuditState& state, std::optional<MutexHold>& log) {
    if (log) return;
    log.emplace(state.logMutex(), milliseconds(0));
    if (!log->owned()) log.reset();
}

}  // namespace

bool recoverFlush(AuditState& state) {
    const SharedSection s = state.section();
    const SharedSection::Fill fill = s.fill();
    if (fill.pending == 0) return true;
    if (!truncateLog(state.logPath(), s.flushSizeBefore())) return false;
    s.setFill({fill.used, 0});
    return true;
}

Flush flushLocked(AuditState& state) {
    const SharedSection s = state.section();
    if (!recoverFlush(state)) return Flush::OpenFailed;
    const std::uint16_t used = std::min<std::uint16_t>(s.fill().used, kBufferSize);
    std::optional<LogAppend> log = LogAppend::open(state.logPath());
    if (!log) return Flush::OpenFailed;
    if (used == 0) return Flush::Written;
    std::vector<std::uint8_t> bytes(s.buffer(), s.buffer() + used);
    scramble(bytes.data(), bytes.size());
    s.setFlushSizeBefore(log->sizeBefore());
    s.setFill({used, used});
    if (!log->write(bytes.data(), bytes.size())) {
        s.setFill({used, 0});
        return Flush::ShortWrite;
    }
    runAfterWriteHook();
    s.setFill({0, 0});
    return Flush::Written;
}

namespace {

// Moves the source's records into the buffer, flushing a full buffer on the
// way, waiting at most `wait` in all. True when the source is empty.
template <class Source>
bool fillBuffer(AuditState& state, milliseconds wait, std::optional<Flush>& flushed, Source& source) {
    const auto deadline = Clock::now() + wait;
    std::optional<MutexHold> log;  // the log mutex, once this call holds it
    for (;;) {
        MutexHold buffer(state.bufferMutex(), remaining(deadline));
        if (!buffer.owned()) return false;
        // At the threshold the buffer is flushed first when the log is free.
        if (state.section().fill().used >= kFlushThreshold) tryLog(state, log);
        if (moveLocked(state, log.has_value(), source) == Move::Done) return true;
        tryLog(state, log);
        if (log) {
            flushed = flushLocked(state);
            if (*flushed != Flush::Written) return false;
            continue;
        }
        // The buffer is full and another holds the log: wait for it without
        // holding the buffer, then flush and go on.
        buffer.release();
        log.emplace(state.logMutex(), remaining(deadline));
        if (!log->owned()) return false;
    }
}

}  // namespace

bool drainBacklog(AuditState& state, milliseconds wait, std::optional<Flush>& flushed) {
    FromBacklog source{state.backlog()};
    return fillBuffer(state, wait, flushed, source);
}

bool addRecord(AuditState& state, std::vector<std::uint8_t> record, std::optional<Flush>& flushed) {
    if (state.backlog().empty()) {
        // The usual way: straight into the buffer; the process keeps the
        // record only when the buffer cannot be had in time.
        OneRecord one{&record};
        if (fillBuffer(state, kLogWait, flushed, one)) return true;
        return state.backlog().push(std::move(record));
    }
    // With records already waiting, the log has been busy: nobody waits for
    // it again until it is free, they only look, and the older records go
    // first.
    drainBacklog(state, milliseconds(0), flushed);
    if (!state.backlog().push(std::move(record))) return false;
    drainBacklog(state, milliseconds(0), flushed);
    return true;
}

Flush flushAllHeld(AuditState& state, milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
        MutexHold buffer(state.bufferMutex(), remaining(deadline));
        if (!buffer.owned()) return Flush::Busy;
        FromBacklog source{state.backlog()};
        const Move moved = moveLocked(state, true, source);
        const Flush flushed = flushLocked(state);
        if (flushed != Flush::Written || moved == Move::Done) return flushed;
    }
}

Flush flushAll(AuditState& state, milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    MutexHold log(state.logMutex(), wait);
    if (!log.owned()) return Flush::Busy;
    return flushAllHeld(state, remaining(deadline));
}

void reportWrite(Flush result) {
    if (result == Flush::Written) {
        gWriteErrorShown.store(false);
    } else if (result == Flush::ShortWrite && !gWriteErrorShown.exchange(true)) {
        showAuditError(kWriteErrorText);
    }
}

}  // namespace osv::trelmark
