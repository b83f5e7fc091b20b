#pragma once
// What crash recovery and the verify pass ask about one file, and how they
// hand it to the driver for encryption. The agent uses the real calls; tests
// put their own in to see which files were queued.
#include <cstdint>
#include <functional>
#include <string>

namespace osv::korvid {

struct FileChecks {
    // The file is one the agent never encrypts.
    std::function<bool(const std::string& path)> onNeverEncryptList;
    // The driver's status word for the file (open, pending, being
    // encrypted); 0 when it is none of these or the driver cannot say.
    std::function<std::uint32_t(const std::string& path)> driverStatus;
    // The file is already protected (or is a self-decrypting program).
    std::function<bool(const std::string& path)> isProtected;
    // The file belongs to another account, so it is not the agent's to
    // protect. Optional: unset, every file counts as the user's.
    std::function<bool(const std::string& path)> isAnotherAccounts;
    // Queues the file for encryption by the driver.
    std::function<void(const std::string& path)> queue;
};

// The never-encrypt list, SKGetFileStatus, CKVXSecureFile::IsFileSecure and
// SKAddFileObject.
FileChecks realFileChecks();

// Queues the file when it is not on the never-encrypt list, the driver
// reports it in no state (status 0), it is the user's own and it is not
// protected. `inUse` is set
// when the driver reports a state.
bool queueWhenUnprotected(const FileChecks& checks, const std::string& path, bool* inUse = nullptr);

}  // namespace osv::korvid
