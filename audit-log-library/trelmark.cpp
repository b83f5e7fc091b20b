// CTrelmark's life and its writing side: records into the shared buffer, the
// buffer into the log file, and the purge.
#include "audit-log-library/trelmark.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <vector>

#include "audit-log-library/audit_paths.h"
#include "audit-log-library/audit_record.h"
#include "audit-log-library/event_codes.h"
#include "audit-log-library/library_strings.h"
#include "audit-log-library/local_clock.h"
#include "audit-log-library/log_file.h"
#include "audit-log-library/log_protection.h"
#include "audit-log-library/shared_log.h"
#include "audit-log-library/shared_section.h"
#include "platform/win/text.h"

using namespace osv::trelmark;
using namespace std::chrono_literals;

namespace {

// The buffer mutex is held for a copy into the buffer or one write of it.
constexpr auto kBufferWait = 10000ms;
// A flush or purge that was asked for waits this long for the log.
constexpr auto kLogWait = 1000ms;
// An event that finds the buffer full waits its turn to flush for this long:
// longer than the audit-collection agent is expected to hold the log.
constexpr auto kFullBufferWait = 600000ms;

enum class Flush { Written, OpenFailed, ShortWrite };

// A failed write is reported once until a write succeeds again, so that a
// full disk does not raise a box for every event.
std::atomic<bool> gWriteErrorShown{false};

void noteWrite(Flush result) {
    if (result == Flush::Written) {
        gWriteErrorShown.store(false);
    } else if (result == Flush::ShortWrite && !gWriteErrorShown.exchange(true)) {
        showAuditError(kWriteErrorText);
    }
}

// A flush whose process died after writing and before letting go of the
// buffer leaves its count in the section: its bytes (whole or partial) are cut
// from the log again, and the buffer, which still holds them, writes them
// anew. Both mutexes are held.
void recoverFlush(SharedSection s) {
    const SharedSection::Fill fill = s.fill();
    if (fill.pending == 0) return;
    truncateLog(s.logPath(), s.flushSizeBefore());
    s.setFill({fill.used, 0});
}

// Appends the buffer to the log. Both mutexes are held. The buffer lets go of
// its records only once they are all in the file.
Flush flushLocked(SharedSection s) {
    recoverFlush(s);
    const std::uint16_t used = std::min<std::uint16_t>(s.fill().used, kBufferSize);
    std::optional<LogAppend> log = LogAppend::open(s.logPath());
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

// The log mutex of this process, or null after telling the user.
std::shared_ptr<osv::win::NamedMutex> logMutexOrReport(AuditState& state) {
    auto mutex = state.logMutex();
    if (!mutex) showAuditError(kMutexErrorText);
    return mutex;
}

// Whether one of the event's lines names the log file itself.
bool namesLogFile(const tagAuditEvent& event, const std::string& logPath) {
    if (event.code < 0 || event.code >= kEventCodeCount || logPath.empty()) return false;
    const char* texts[2] = {event.text1, event.text2};
    const int lines = std::min<int>(eventCode(event.code).lines, 2);
    for (int i = 0; i < lines; ++i)
        if (texts[i] && osv::win::equalsNoCase(texts[i], logPath)) return true;
    return false;
}

}  // namespace

CTrelmark::CTrelmark() {
    AuditState* state = auditState();
    if (!state) return;
    std::string path;
    try {
        path = auditPath(kLogFileName);
    } catch (const std::exception&) {
        return;
    }
    MutexHold buffer(state->bufferMutex(), kBufferWait);
    if (buffer.owned() && state->section().logPath() != path) state->section().setLogPath(path);
}

CTrelmark::~CTrelmark() {
    CloseFile();
    // The driver handle stays open: other threads of the process may be inside
    // a driver call on it.
    if (protectionLifted_) restoreLogProtection(sharedLogPath());
}

int CTrelmark::SystemTimeToAuditTime(tagHVTIMESTAMP* stamp) {
    if (!stamp) return 0;
    const LocalTime now = localNow();
    *stamp = auditStamp(now.year, now.month, now.day, now.hour, now.minute, now.second);
    return 1;
}

int CTrelmark::CreateMutexA() {
    AuditState* state = auditState();
    if (!state || !state->logMutex()) {
        showAuditError(kMutexErrorText);
        return 0;
    }
    return 1;
}

void CTrelmark::CloseMutex() {
    if (AuditState* state = auditState()) state->closeLogMutex();
}

int CTrelmark::PrepareToAudit() {
    AuditState* state = auditState();
    if (!state) return 0;
    // Records left in the buffer are events that were accepted earlier (a
    // flush that failed when auditing stopped): they go to the log rather
    // than away.
    if (state->section().fill().used != 0) WriteFile();
    state->closeLogMutex();
    return 1;
}

int CTrelmark::StopAudit() {
    const int written = WriteFile();
    CloseMutex();
    return written;
}

int CTrelmark::AddRecord(const tagAuditEvent* event) {
    if (!event) return 0;
    AuditState* state = auditState();
    if (!state) return 0;
    const SharedSection s = state->section();
    tagHVTIMESTAMP stamp;
    SystemTimeToAuditTime(&stamp);
    const std::optional<std::vector<std::uint8_t>> record = encodeEvent(*event, stamp);
    if (!record) return 0;
    const auto logMutex = logMutexOrReport(*state);
    if (!logMutex) return 0;

    int result = 0;
    std::optional<Flush> flushed;
    {
        std::optional<MutexHold> log;  // the log mutex, once this call holds it
        bool checked = false;
        for (;;) {
            MutexHold buffer(state->bufferMutex(), kBufferWait);
            if (!buffer.owned()) break;
            if (!checked && namesLogFile(*event, s.logPath())) {
                result = 1;  // events about the log itself never enter it
                break;
            }
            checked = true;
            std::size_t used = s.fill().used;
            bool fits = used + record->size() <= kBufferSize;
            if (used >= kFlushThreshold || !fits) {
                // Flush first when the log is free; when another process
                // holds it, a record that still fits goes in meanwhile.
                if (!log) {
                    log.emplace(*logMutex, 0ms);
                    if (!log->owned()) log.reset();
                }
                if (log) {
                    flushed = flushLocked(s);
                    used = s.fill().used;
                    fits = used + record->size() <= kBufferSize;
                }
            }
            if (fits) {
                std::copy(record->begin(), record->end(), s.buffer() + used);
                s.setFill({static_cast<std::uint16_t>(used + record->size()), 0});
                result = 1;
                break;
            }
            if (log) break;  // flushed, or tried to, and still no room
            // The buffer is full and the log is busy: wait for the log without
            // holding the buffer, then flush and add.
            buffer.release();
            log.emplace(*logMutex, kFullBufferWait);
            if (!log->owned()) break;
        }
    }
    if (flushed) noteWrite(*flushed);
    return result;
}

int CTrelmark::WriteFile() {
    AuditState* state = auditState();
    if (!state) return 0;
    const auto logMutex = logMutexOrReport(*state);
    if (!logMutex) return 0;
    Flush flushed;
    {
        MutexHold log(*logMutex, kLogWait);
        if (!log.owned()) return 0;
        MutexHold buffer(state->bufferMutex(), kBufferWait);
        if (!buffer.owned()) return 0;
        flushed = flushLocked(state->section());
    }
    noteWrite(flushed);
    return flushed == Flush::Written ? 1 : 0;
}

namespace {

// Appends a caller's record bytes to the log, scrambling them in place. The
// log mutex is held.
Flush appendBytes(AuditState& state, std::uint8_t* bytes, std::size_t length) {
    const SharedSection s = state.section();
    std::string path;
    {
        MutexHold buffer(state.bufferMutex(), kBufferWait);
        if (!buffer.owned()) return Flush::OpenFailed;
        recoverFlush(s);
        path = s.logPath();
    }
    scramble(bytes, length);
    std::optional<LogAppend> log = LogAppend::open(path);
    if (!log) return Flush::OpenFailed;
    return log->write(bytes, length) ? Flush::Written : Flush::ShortWrite;
}

}  // namespace

int CTrelmark::WriteFile(char* bytes, unsigned short length) {
    if (!bytes && length != 0) return 0;
    AuditState* state = auditState();
    if (!state) return 0;
    const auto logMutex = logMutexOrReport(*state);
    if (!logMutex) return 0;
    Flush written;
    {
        MutexHold log(*logMutex, kLogWait);
        if (!log.owned()) return 0;
        written = appendBytes(*state, reinterpret_cast<std::uint8_t*>(bytes), length);
    }
    noteWrite(written);
    return written == Flush::Written ? 1 : 0;
}

int CTrelmark::PurgeFile() {
    AuditState* state = auditState();
    if (!state) return 0;
    const auto logMutex = logMutexOrReport(*state);
    if (!logMutex) return 0;
    const SharedSection s = state->section();
    std::optional<Flush> written;
    {
        // The log mutex is held from before the log is read until the new log
        // holds its first record and the waiting buffer.
        MutexHold log(*logMutex, kLogWait);
        if (!log.owned()) return 0;
        std::string path;
        {
            MutexHold buffer(state->bufferMutex(), kBufferWait);
            if (!buffer.owned()) return 0;
            recoverFlush(s);
            path = s.logPath();
        }
        std::string user;
        bool haveUser = false;
        if (OpenFile(path.c_str())) {
            HV_AUDITINFO record;
            while (ReadAuditRecord(&record)) {
                if (record.success && namesUser(record.code) && record.user[0] != '\0') {
                    user = osv::win::ansiToOem(record.user);
                    haveUser = true;
                }
            }
            CloseFile();
        } else if (::access(path.c_str(), F_OK) == 0) {
            return 0;  // a log that exists but cannot be read is kept
        }
        liftLogProtection(path);
        const bool removed = ::unlink(path.c_str()) == 0 || errno == ENOENT;
        restoreLogProtection(path);
        if (!removed) return 0;

        if (haveUser) {
            tagHVTIMESTAMP stamp;
            SystemTimeToAuditTime(&stamp);
            const std::string_view line = user;
            std::vector<std::uint8_t> bytes = encodeRecord(stamp, kCurrentUserCode, std::span(&line, 1));
            written = appendBytes(*state, bytes.data(), bytes.size());
        }
        // Events still in the buffer were never in the old log: they follow
        // the new log's first record instead of being purged unread.
        MutexHold buffer(state->bufferMutex(), kBufferWait);
        if (buffer.owned() && s.fill().used != 0) {
            const Flush flushed = flushLocked(s);
            if (!written || *written == Flush::Written) written = flushed;
        }
    }
    if (written) noteWrite(*written);
    return 1;
}
