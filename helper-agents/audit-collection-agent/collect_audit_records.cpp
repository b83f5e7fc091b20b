#include "helper-agents/audit-collection-agent/collect_audit_records.h"

#include <array>
#include <cstring>

#include "helper-agents/audit-collection-agent/audit_db_conversion.h"
#include "platform/q32/q32krnld.h"

namespace osv::helpers {

namespace {

// Undoes one step when it goes out of scope, unless dismissed.
template <class F>
class Undo {
  public:
    explicit Undo(F f) : f_(std::move(f)) {}
    ~Undo() {
        if (armed_) f_();
    }
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;
    void run() {
        if (armed_) f_();
        armed_ = false;
    }

  private:
    F f_;
    bool armed_ = true;
};

enum class CopyResult { Done, WriteFailed };

// Copies the log's records from the current read position; `read` counts
// every record read, copied or not.
CopyResult copyRecords(CollectionSeams& s, bool includePrograms, std::size_t& read) {
    HV_AUDITINFO info{};
    while (s.readRecord(info)) {
        ++read;
        if (isCopied(info, includePrograms)) {
            std::array<std::uint8_t, enterprise::kAuditDbRecordSize> record{};
            AuditInfoToDbRecord(record.data(), info);
            if (!s.writeAuditRecord(record.data())) return CopyResult::WriteFailed;
        }
        info = HV_AUDITINFO{};
    }
    return CopyResult::Done;
}

}  // namespace

std::string auditDbPath(const std::string& commandLine, const std::string& directory) {
    if (!commandLine.empty()) return commandLine;
    if (directory.empty()) return {};
    std::array<char, 260> path{};
    if (directory.size() >= path.size()) return {};
    std::memcpy(path.data(), directory.data(), directory.size());
    if (!NameAppendFile(path.data(), kAuditDbFileName)) return {};
    return std::string(path.data());
}

bool CollectAuditRecords(CollectionSeams& s, const std::string& commandLine) {
    // 1
    s.flushAuditBuffer();
    // 2
    if (!s.openMutex()) return false;
    Undo closeMutex([&] { s.closeMutex(); });
    // 3
    const std::string log = s.logPath();
    if (!s.waitMutex(kAuditMutexWait)) return false;
    Undo releaseMutex([&] { s.releaseMutex(); });
    // 4
    if (!s.openLog(log)) return false;
    Undo closeLog([&] { s.closeLog(); });
    // 5
    if (!s.kernelInit()) return false;
    Undo term([&] { s.kernelTerm(); });
    // 6
    const std::string directory = s.auditDbDirectory();
    const std::string path = auditDbPath(commandLine, directory);
    if (path.empty()) return false;
    // 7: THV.CFG is looked for in the configured directory only; without
    // one there is no file to read.
    const enterprise::ThvSettings config = s.readThvConfig(directory);
    // 8
    if (!config.collect) return false;
    // 9
    if (!s.openAuditDb(path)) return false;
    Undo closeDb([&] { s.closeAuditDb(); });
    // 10
    std::size_t read = 0;
    if (copyRecords(s, config.copyPrograms, read) == CopyResult::WriteFailed) return false;
    // What this process added to the log meanwhile (nobody else can while
    // the mutex is held): read the log again past what was read, until it
    // stops growing.
    for (;;) {
        closeLog.run();
        if (!s.openLog(log)) return false;
        Undo closeAgain([&] { s.closeLog(); });
        HV_AUDITINFO skipped{};
        std::size_t seen = 0;
        while (seen < read && s.readRecord(skipped)) ++seen;
        if (seen < read) return false;  // the log shrank: someone else purged it; keep what is there
        const std::size_t before = read;
        if (copyRecords(s, config.copyPrograms, read) == CopyResult::WriteFailed) return false;
        if (read == before) {
            // 11: everything read was copied; purge while the mutex is
            // still held, so nothing can arrive uncopied in between.
            closeDb.run();
            closeAgain.run();
            if (!s.purgeLog()) return false;
            releaseMutex.run();
            closeMutex.run();
            s.reportPrimary();
            term.run();
            return true;
        }
    }
}

}  // namespace osv::helpers
