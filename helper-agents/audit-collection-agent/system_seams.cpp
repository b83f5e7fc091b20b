/*
 * Carries out the run's steps through the audit log, mutex, security and database libraries, and
 * turns their differing return codes into the bools the run tests. The log reader, the mutex and
 * the database area stay in members between calls, so an open has to succeed before the reads,
 * writes or unlock that depend on it.
 */
#include "helper-agents/audit-collection-agent/system_seams.h"

#include <cstring>

#include "platform/enterprise/pexdb32.h"
#include "security-library/kvx.h"

namespace osv::helpers {

namespace {

constexpr const char* kAuditMutexName = "QuenlarkTrelmarkMutex";

}  // namespace

SystemSeams::SystemSeams() : trelmark_(std::make_unique<CTrelmark>()) {}

SystemSeams::~SystemSeams() = default;

void SystemSeams::flushAuditBuffer() {
    FlushAuditBuffer();
}

bool SystemSeams::openMutex() {
    try {
        mutex_ = win::NamedMutex::openOrCreate(kAuditMutexName);
    } catch (const std::exception&) {
        return false;
    }
    return mutex_.valid();
}

bool SystemSeams::waitMutex(std::chrono::milliseconds timeout) {
    const win::LockResult r = mutex_.lock(timeout);
    // An abandoned mutex belongs to this caller now. Answering false for it would leave it locked,
    // since the run releases only what waitMutex said it got.
    return r == win::LockResult::Acquired || r == win::LockResult::Abandoned;
}

void SystemSeams::releaseMutex() {
    mutex_.unlock();
}

void SystemSeams::closeMutex() {
    mutex_ = win::NamedMutex();
}

std::string SystemSeams::logPath() {
    char path[TRELMARK_PATH_SIZE] = {};
    // A failed lookup becomes an empty path, which openLog refuses, so the run stops there.
    if (!ReturnTrelmarkPath(path)) return {};
    return path;
}

bool SystemSeams::openLog(const std::string& path) {
    return !path.empty() && trelmark_->OpenFile(path.c_str()) != 0;
}

bool SystemSeams::readRecord(HV_AUDITINFO& record) {
    return trelmark_->ReadAuditRecord(&record) != 0;
}

void SystemSeams::closeLog() {
    trelmark_->CloseFile();
}

bool SystemSeams::purgeLog() {
    return trelmark_->PurgeFile() != 0;
}

bool SystemSeams::kernelInit() {
    tdKVXVALIDATE status{};
    if (KVXIntlInit(1, &status) != 0) return true;
    tdKVXVALIDATE ignored{};
    KVXTerm(&ignored);
    return false;
}

void SystemSeams::kernelTerm() {
    tdKVXVALIDATE status{};
    KVXTerm(&status);
}

std::string SystemSeams::auditDbDirectory() {
    tdKVXWSCONFIG config;
    std::memset(&config, 0, sizeof config);
    tdKVXVALIDATE status{};
    if (!KVXWSConfigGet(&config, &status)) return {};
    // The length is bounded by the field, so a path that fills consolePath without a closing zero
    // is not read past its end.
    return std::string(config.consolePath, strnlen(config.consolePath, sizeof config.consolePath));
}

void SystemSeams::reportPrimary() {
    tdKVXVALIDATE status{};
    KVXReportPrimary(&status);
}

enterprise::ThvSettings SystemSeams::readThvConfig(const std::string& directory) {
    return enterprise::readThvConfig(directory, enterprise::thvConfigKey());
}

bool SystemSeams::openAuditDb(const std::string& path) {
    // Here 0 means success, while the log and KVX calls above report success with a nonzero value.
    return THVDB_OpenAudit(auditArea_.data(), path.c_str()) == 0;
}

bool SystemSeams::writeAuditRecord(const std::uint8_t* record) {
    return THVDB_WriteAuditRecord(auditArea_.data(), record) == 0;
}

void SystemSeams::closeAuditDb() {
    THVDB_CloseAudit(auditArea_.data());
}

}  // namespace osv::helpers
