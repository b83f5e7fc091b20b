#include "helper-agents/audit-collection-agent/collect_audit_records.h"

#include <array>
#include <cstring>
#include <string>

#include "helper-agents/audit-collection-agent/audit_db_conversion.h"
#include "platform/q32/q32krnld.h"
#include "platform/win/machine_root.h"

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

bool CollectAuditRecords(CollectionSeams& s, const std::string& commandLine, std::string* why) {
    const auto stop = [why](std::string text) {
        if (why) *why = std::move(text);
        return false;
    };
    // 1
    s.flushAuditBuffer();
    // A machine root that cannot be written fails the steps below: said as
    // what is wrong.
    const auto failed = [&stop](const std::string& text) {
        const std::string problem = win::MachineRoot::current().writeProblem();
        return stop(problem.empty() ? text : text + ": " + problem);
    };
    // 2
    if (!s.openMutex()) return failed("the audit log's mutex cannot be made");
    Undo closeMutex([&] { s.closeMutex(); });
    // 3
    const std::string log = s.logPath();
    if (!s.waitMutex(kAuditMutexWait))
        return stop("the audit log stayed busy (its mutex was not free in time)");
    Undo releaseMutex([&] { s.releaseMutex(); });
    // 4
    if (!s.openLog(log)) return failed("the audit log " + log + " cannot be opened");
    Undo closeLog([&] { s.closeLog(); });
    // 5
    if (!s.kernelInit()) {
        const std::string problem = win::MachineRoot::current().writeProblem();
        return stop(problem.empty()
                        ? "the security library does not start (the workstation is not installed, "
                          "or nobody is logged on)"
                        : problem);
    }
    Undo term([&] { s.kernelTerm(); });
    // 6
    const std::string directory = s.auditDbDirectory();
    const std::string path = auditDbPath(commandLine, directory);
    if (path.empty())
        return stop(
            "no enterprise folder: the workstation's configuration names no directory of enterprise "
            "databases, and no database was given");
    // 7: THV.CFG is looked for in the configured directory only; without
    // one there is no file to read.
    const enterprise::ThvSettings config = s.readThvConfig(directory);
    // 8
    if (!config.collect) return stop("collection is off (THV.CFG in " + directory + ")");
    // 9
    if (!s.openAuditDb(path)) return stop("the audit database " + path + " cannot be opened");
    Undo closeDb([&] { s.closeAuditDb(); });
    // 10
    std::size_t read = 0;
    if (copyRecords(s, config.copyPrograms, read) == CopyResult::WriteFailed)
        return stop("a record cannot be written to " + path + "; the log is kept");
    // What this process added to the log meanwhile (nobody else can while
    // the mutex is held): read the log again past what was read, until it
    // stops growing.
    for (;;) {
        closeLog.run();
        if (!s.openLog(log)) return stop("the audit log " + log + " cannot be opened again");
        Undo closeAgain([&] { s.closeLog(); });
        HV_AUDITINFO skipped{};
        std::size_t seen = 0;
        while (seen < read && s.readRecord(skipped)) ++seen;
        // The log shrank: someone else purged it; keep what is there.
        if (seen < read) return stop("the audit log was purged meanwhile by another program; it is kept");
        const std::size_t before = read;
        if (copyRecords(s, config.copyPrograms, read) == CopyResult::WriteFailed)
            return stop("a record cannot be written to " + path + "; the log is kept");
        if (read == before) {
            // 11: everything read was copied; purge while the mutex is
            // still held, so nothing can arrive uncopied in between.
            closeDb.run();
            closeAgain.run();
            if (!s.purgeLog()) return stop("the audit log cannot be purged; its records were copied");
            releaseMutex.run();
            closeMutex.run();
            s.reportPrimary();
            term.run();
            return true;
        }
    }
}

}  // namespace osv::helpers
