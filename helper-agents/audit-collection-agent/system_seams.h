#pragma once
// The run's seams bound to the system: the audit log library, the audit
// mutex through the platform, the security library, THV.CFG and the
// enterprise audit database's library.
#include <array>
#include <memory>

#include "audit-log-library/trelmark.h"
#include "helper-agents/audit-collection-agent/collect_audit_records.h"
#include "platform/win/named_mutex.h"

namespace osv::helpers {

class SystemSeams final : public CollectionSeams {
  public:
    SystemSeams();
    ~SystemSeams() override;

    void flushAuditBuffer() override;
    bool openMutex() override;
    bool waitMutex(std::chrono::milliseconds timeout) override;
    void releaseMutex() override;
    void closeMutex() override;
    std::string logPath() override;
    bool openLog(const std::string& path) override;
    bool readRecord(HV_AUDITINFO& record) override;
    void closeLog() override;
    bool purgeLog() override;
    // A start that could not open a database still owes its stop: it is
    // stopped here, and the run sees a failed start.
    bool kernelInit() override;
    void kernelTerm() override;
    std::string auditDbDirectory() override;
    void reportPrimary() override;
    enterprise::ThvSettings readThvConfig(const std::string& directory) override;
    bool openAuditDb(const std::string& path) override;
    bool writeAuditRecord(const std::uint8_t* record) override;
    void closeAuditDb() override;

  private:
    std::unique_ptr<CTrelmark> trelmark_;
    win::NamedMutex mutex_;
    std::array<std::uint8_t, 32> auditArea_{};
};

}  // namespace osv::helpers
