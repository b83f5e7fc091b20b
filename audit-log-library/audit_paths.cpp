/*
 * Finds the folder of the log files and hands out full paths in it, to C++ callers as strings and
 * to C callers through a buffer they supply. The folder is worked out afresh on each call,
 * registry first, boot drive second. The C functions all end in ReturnAuditPath, which turns a
 * failure into an empty string and 0.
 */
#include "audit-log-library/audit_paths.h"

#include <cstring>
#include <stdexcept>

#include "audit-log-library/trelmark.h"
#include "platform/win/machine_root.h"
#include "platform/win/registry.h"

namespace osv::trelmark {

std::optional<std::string> installedRoot() {
    try {
        const auto key = win::Registry::open(win::RegRoot::LocalMachine, kLibraryKey);
        if (!key) return std::nullopt;
        return key->readString("Root");
    } catch (const std::exception&) {
        return std::nullopt;  // an unreadable registry counts as a missing value
    }
}

std::string auditFolder() {
    std::string folder;
    if (auto root = installedRoot(); root && !root->empty())
        folder = *root;
    else
        folder = win::MachineRoot::current().bootDir().string();
    if (folder.back() != '/') folder += '/';
    return folder;
}

std::string auditPath(const std::string& fileName) {
    std::string path = auditFolder() + fileName;
    if (path.size() >= TRELMARK_PATH_SIZE) return {};
    return path;
}

}  // namespace osv::trelmark

extern "C" {

int ReturnAuditPath(const char* fileName, char* path) {
    if (!path) return 0;
    std::string full;
    try {
        full = osv::trelmark::auditPath(fileName ? fileName : "");
    } catch (const std::exception&) {
        full.clear();  // no machine root: no path
    }
    // auditPath keeps text and NUL within TRELMARK_PATH_SIZE bytes, so the caller's buffer must be
    // that large; on failure just the NUL is written.
    std::memcpy(path, full.c_str(), full.size() + 1);
    return full.empty() ? 0 : 1;
}

int ReturnTrelmarkPath(char* path) {
    return ReturnAuditPath(osv::trelmark::kLogFileName, path);
}

int ReturnBootAuditPath(char* path) {
    return ReturnAuditPath(osv::trelmark::kBootLogFileName, path);
}

}  // extern "C"
