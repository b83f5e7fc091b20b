#include "agent/crash_recovery.h"

#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "agent/crash_recovery_entries.h"
#include "platform/win/registry.h"
#include "security-library/protection/product_directory.h"

namespace osv::korvid {

bool deleteVerifyEntry(const win::Registry& verify, const std::string& name) {
    try {
        return verify.deleteSubkeyTree(name);
    } catch (const std::exception&) {
        return false;
    }
}

int RecoverInterruptedFiles(const FileChecks& checks, const EntryDeleter& deleteEntry) {
    {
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

}  // namespace osv::korvid
