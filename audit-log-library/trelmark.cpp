// CTrelmark's life and its writing side: records into the shared buffer, the
// buffer into the log file, and the purge.
#include "audit-log-library/trelmark.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <vector>

#include "audit-log-library/audit_paths.h"
#include "audit-log-library/audit_record.h"
#include "audit-log-library/buffer_writer.h"
#include "audit-log-library/event_codes.h"
#include "audit-log-library/library_strings.h"
#include "audit-log-library/local_clock.h"
#include "audit-log-library/log_file.h"
#include "audit-log-library/log_protection.h"
#include "audit-log-library/own_log_path.h"
#include "audit-log-library/shared_section.h"
#include "platform/win/text.h"

using namespace osv::trelmark;
using namespace std::chrono_literals;

namespace {

// Whether one of the event's lines names the log file itself.
bool namesLogFile(const tagAuditEvent& event, const std::string& logPath) {
    if (event.code < 0 || event.code >= kEventCodeCount || logPath.empty()) return false;
    const char* texts[2] = {event.text1, event.text2};
    const int lines = std::min<int>(eventCode(event.code).lines, 2);
    for (int i = 0; i < lines; ++i)
        if (texts[i] && osv::win::equalsNoCase(texts[i], logPath)) return true;
    return false;
}

// Appends a caller's record bytes to the log, scrambling them in place. The
// log mutex is held.
Flush appendBytes(AuditState& state, std::uint8_t* bytes, std::size_t length) {
    {
        MutexHold buffer(state.bufferMutex(), kLogWait);
        if (!buffer.owned()) return Flush::Busy;
        if (!recoverFlush(state)) return Flush::OpenFailed;
    }
    scramble(bytes, length);
    std::optional<LogAppend> log = LogAppend::open(state.logPath());
    if (!log) return Flush::OpenFailed;
    return log->write(bytes, length) ? Flush::Written : Flush::ShortWrite;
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
    state->setLogPath(path);
    // The section's field keeps the path as the layout has it; nobody reads
    // it, so a busy buffer is not waited for.
    MutexHold buffer(state->bufferMutex(), 0ms);
    if (buffer.owned()) state->section().setLogPath(path);
}

CTrelmark::~CTrelmark() {
    CloseFile();
    // The driver handle stays open: other threads of the process may be inside
    // a driver call on it.
    if (protectionLifted_) restoreLogProtection(ownLogPath());
}

int CTrelmark::SystemTimeToAuditTime(tagHVTIMESTAMP* stamp) {
    if (!stamp) return 0;
    *stamp = auditStampNow();
    return 1;
}

int CTrelmark::CreateMutexA() {
    // The process opens the mutex with the section and keeps it until it
    // exits, so that records it still holds can reach the log then.
    if (!auditState()) {
        showAuditError(kMutexErrorText);
        return 0;
    }
    return 1;
}

void CTrelmark::CloseMutex() {
    // The handle stays with the process's audit state (see CreateMutexA).
}

int CTrelmark::PrepareToAudit() {
    AuditState* state = auditState();
    if (!state) return 0;
    // Records left in the buffer are events that were accepted earlier (a
    // flush that failed when auditing stopped): they go to the log rather
    // than away.
    if (state->section().fill().used != 0 || !state->backlog().empty()) WriteFile();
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
    std::optional<std::vector<std::uint8_t>> record = encodeEvent(*event, auditStampNow());
    if (!record) return 0;
    if (namesLogFile(*event, state->logPath())) return 1;  // events about the log itself never enter it
    std::optional<Flush> flushed;
    const bool kept = addRecord(*state, std::move(*record), flushed);
    if (flushed) reportWrite(*flushed);
    return kept ? 1 : 0;
}

int CTrelmark::WriteFile() {
    AuditState* state = auditState();
    if (!state) return 0;
    const Flush flushed = flushAll(*state, kLogWait);
    reportWrite(flushed);
    return flushed == Flush::Written ? 1 : 0;
}

int CTrelmark::WriteFile(char* bytes, unsigned short length) {
    if (!bytes && length != 0) return 0;
    AuditState* state = auditState();
    if (!state) return 0;
    Flush written;
    {
        MutexHold log(state->logMutex(), kLogWait);
        if (!log.owned()) return 0;
        written = appendBytes(*state, reinterpret_cast<std::uint8_t*>(bytes), length);
    }
    reportWrite(written);
    return written == Flush::Written ? 1 : 0;
}

int CTrelmark::PurgeFile() {
    AuditState* state = auditState();
    if (!state) return 0;
    std::optional<Flush> written;
    {
        // The log mutex is held from before the log is read until the new log
        // holds its first record and the waiting records.
        MutexHold log(state->logMutex(), kLogWait);
        if (!log.owned()) return 0;
        {
            MutexHold buffer(state->bufferMutex(), kLogWait);
            if (!buffer.owned() || !recoverFlush(*state)) return 0;
        }
        const std::string path = state->logPath();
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
        // Events still in the buffer or kept back by this process were never
        // in the old log: they follow the new log's first record instead of
        // being purged unread.
        if (state->section().fill().used != 0 || !state->backlog().empty()) {
            const Flush flushed = flushAllHeld(*state, kLogWait);
            if (!written || *written == Flush::Written) written = flushed;
        }
    }
    if (written) reportWrite(*written);
    return 1;
}
