/*
 * Works through the registry record of files that may be in plaintext, in one of three ways. The
 * recovery at start queues the files and deletes their entries itself; the requeue only queues
 * them; without a service, the files are protected directly and settled one by one. The last two
 * work on a copy of the list, taken under the record lock and used after it is released.
 */
#include "agent/crash_recovery.h"

#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "agent/crash_recovery_entries.h"
#include "agent/encrypt_request.h"
#include "platform/driver/records.h"
#include "platform/win/registry.h"
#include "security-library/protection/product_directory.h"

namespace osv::korvid {

// Turns an exception into false, so one entry that cannot be deleted does not end the caller's
// walk.
bool deleteVerifyEntry(const win::Registry& verify, const std::string& name) {
    try {
        return verify.deleteSubkeyTree(name);
    } catch (const std::exception&) {
        return false;
    }
}

int RecoverInterruptedFiles(const FileChecks& checks, const EntryDeleter& deleteEntry) {
    {
        // Reading the value and setting it to 1 happen under one lock; otherwise a 0 written in
        // between by noteFileDecrypting would be overwritten.
        std::lock_guard lock(recordMutex());
        try {
            if (std::optional<win::Registry> product =
                    win::Registry::open(win::RegRoot::LocalMachine, kvx::kProductKey)) {
                std::optional<std::uint32_t> shutdown = product->readDword(kShutdownValue);
                if (shutdown && *shutdown != 0) return 1;
                product->writeDword(kShutdownValue, 1);
            }
        } catch (const std::exception&) {
            // Without the value the entries are still worth a look.
        }
    }
    try {
        std::optional<win::Registry> verify = win::Registry::open(win::RegRoot::LocalMachine, kVerifyKey);
        if (!verify) return 0;
        // The names are taken once: each entry is looked at exactly once,
        // whether its deletion succeeds or not, and none is skipped when an
        // earlier one goes.
        const std::vector<std::string> names = verify->enumSubkeys();
        for (const std::string& name : names) {
            std::optional<win::Registry> entry;
            try {
                entry = verify->openSubkey(name);
            } catch (const std::exception&) {
            }
            if (!entry) continue;
            // Starts true so that an entry without a usable path goes as well; only a file
            // reported in use turns it false.
            bool remove = true;
            try {
                if (std::optional<std::string> path = entryFile(*entry)) {
                    bool inUse = false;
                    queueWhenUnprotected(checks, *path, &inUse);
                    remove = !inUse;
                }
            } catch (const std::exception&) {
            }
            if (remove) deleteEntry(*verify, name);
        }
    } catch (const std::exception&) {
    }
    return 0;
}

// The lock ends with this call. Callers go on to noteFileSettled, which takes the same
// non-recursive mutex and would deadlock if it were still held.
std::vector<std::string> listedFiles() {
    std::vector<std::string> files;
    std::lock_guard lock(recordMutex());
    try {
        std::optional<win::Registry> verify = win::Registry::open(win::RegRoot::LocalMachine, kVerifyKey);
        if (!verify) return files;
        for (const std::string& name : verify->enumSubkeys()) {
            try {
                std::optional<win::Registry> entry = verify->openSubkey(name);
                if (!entry) continue;
                if (std::optional<std::string> path = entryFile(*entry)) files.push_back(*path);
            } catch (const std::exception&) {
            }
        }
    } catch (const std::exception&) {
    }
    return files;
}

std::size_t requeueListedFiles(const FileChecks& checks) {
    std::size_t queued = 0;
    for (const std::string& path : listedFiles())
        if (queueWhenUnprotected(checks, path)) ++queued;
    return queued;
}

bool encryptFileNow(const std::string& path) {
    CKVXSecureFile file;
    driver::FileRequest request;
    request.firstPath = path;
    // Preset to a failure, so a status the handler leaves alone does not count as the end of the
    // plaintext state.
    request.status = driver::result::kEncryptFailed;
    handleEncryptRequest(file, request);
    return answerEndsPlaintext(request.status);
}

std::size_t protectListedFiles(const FileChecks& checks, const FileProtector& protect) {
    std::size_t left = 0;
    for (const std::string& path : listedFiles()) {
        // The tests run from left to right, so `protect` only gets a file that is neither exempt
        // nor protected already. With three listed files, one exempt, one protected here and one
        // failing, two entries are settled and the result is 1.
        const bool settled = checks.onNeverEncryptList(path) || checks.isProtected(path) || protect(path);
        if (settled)
            noteFileSettled(path);
        else
            ++left;
    }
    return left;
}

}  // namespace osv::korvid
