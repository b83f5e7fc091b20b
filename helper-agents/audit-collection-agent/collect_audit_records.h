#pragma once
// ZELLIGAN's run: copies the workstation's audit log into the enterprise
// audit database, purges the log and reports the primary user.
//
// What survives a failure: the log is purged only after every record that
// reached it was copied, and only while the audit mutex is still held, so no
// record goes uncopied (while the mutex is held only this process can add to
// the log: what it gained after the read loop is copied too). A run that ends
// early keeps the whole log; the records it already wrote are written again
// by the next run.
#include <chrono>
#include <cstdint>
#include <string>

#include "audit-log-library/trelmark.h"
#include "platform/enterprise/thv_config.h"

namespace osv::helpers {

inline constexpr std::chrono::milliseconds kAuditMutexWait{100000};
inline constexpr const char* kAuditDbFileName = "OSTRIVAL.AUD";

// Everything the run touches outside itself, so that tests can play each part.
class CollectionSeams {
  public:
    virtual ~CollectionSeams() = default;

    virtual void flushAuditBuffer() = 0;

    // The audit mutex "QuenlarkTrelmarkMutex" (recursive; abandoned counts as
    // obtained).
    virtual bool openMutex() = 0;
    virtual bool waitMutex(std::chrono::milliseconds timeout) = 0;
    virtual void releaseMutex() = 0;
    virtual void closeMutex() = 0;

    // The audit log.
    virtual std::string logPath() = 0;
    virtual bool openLog(const std::string& path) = 0;
    virtual bool readRecord(HV_AUDITINFO& record) = 0;  // false at the end
    virtual void closeLog() = 0;
    virtual bool purgeLog() = 0;

    // The security library.
    virtual bool kernelInit() = 0;
    virtual void kernelTerm() = 0;
    virtual std::string auditDbDirectory() = 0;  // empty when not configured
    virtual void reportPrimary() = 0;

    // The enterprise side.
    virtual enterprise::ThvSettings readThvConfig(const std::string& directory) = 0;
    virtual bool openAuditDb(const std::string& path) = 0;
    virtual bool writeAuditRecord(const std::uint8_t* record) = 0;
    virtual void closeAuditDb() = 0;
};

// The audit database's path: the command line when it is not empty, else
// OSTRIVAL.AUD in the directory; empty when both are.
std::string auditDbPath(const std::string& commandLine, const std::string& directory);

// One run. True when it reached its end (copied, purged, reported); false
// when it stopped early, having closed everything it opened, with why in
// `why` when given.
bool CollectAuditRecords(CollectionSeams& seams, const std::string& commandLine, std::string* why = nullptr);

}  // namespace osv::helpers
