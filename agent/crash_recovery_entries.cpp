/*
 * Keeps the registry entries and the "Shutdown" value in step as files are decrypted and settled.
 * Noting a file finds or makes its entry and writes 0; settling it deletes its entries and writes
 * 1 once no entry is left. Both hold the record lock throughout and commit only at the end, so an
 * exception on the way skips the commit.
 */
#include "agent/crash_recovery_entries.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <exception>

#include "platform/driver/records.h"
#include "platform/win/registry.h"
#include "security-library/protection/product_directory.h"
#include "security-library/protection/secure_file.h"

namespace osv::korvid {
namespace {

// An entry's name: the path's 64-bit FNV-1a hash in hex, stepped on while
// another path holds the name. Any name would do; this one is stable.
std::string entryName(const std::string& path, std::uint64_t step) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : path) hash = (hash ^ c) * 0x100000001b3ULL;
    // Sixteen hex digits and the terminating zero.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash + step));
    return text;
}

void writeShutdown(std::uint32_t value) {
    win::Registry::create(win::RegRoot::LocalMachine, kvx::kProductKey).writeDword(kShutdownValue, value);
}

}  // namespace

bool answerEndsPlaintext(std::uint16_t answer) {
    namespace result = driver::result;
    return answer == result::kSuccess || answer == result::kNotFound || answer == result::kEmptyFile ||
           answer == result::kSelfDecrypting || answer == result::kNotMember || answer == result::kNoLabel;
}

std::mutex& recordMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::string> entryFile(const win::Registry& entry) {
    std::optional<win::RegValue> value = entry.readValue(kVerifyFileValue);
    if (!value || value->type != win::RegType::String) return std::nullopt;
    // The system's path buffers hold 261 bytes.
    if (value->data.size() > 260) return std::nullopt;
    return std::string(value->data.begin(), value->data.end());
}

void noteFileDecrypting(const std::string& path) {
    std::lock_guard lock(recordMutex());
    try {
        win::RegistryTransaction transaction;
        const win::Registry verify = win::Registry::create(win::RegRoot::LocalMachine, kVerifyKey);
        // A free name is taken, a name already holding this path ends the search, and any other
        // entry, even one without a usable path, moves it on by one. If another file holds the
        // name ending in 3c, this one tries 3d.
        for (std::uint64_t step = 0;; ++step) {
            const std::string name = entryName(path, step);
            std::optional<win::Registry> entry = verify.openSubkey(name);
            if (!entry) {
                verify.createSubkey(name).writeString(kVerifyFileValue, path);
                break;
            }
            if (entryFile(*entry) == path) break;
        }
        // Written even when the entry was there already: recovery sets the value to 1 while
        // entries of files in use remain.
        writeShutdown(0);
        transaction.commit();
    } catch (const std::exception&) {
    }
}

bool fileLeftPlaintext(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    CKVXSecureFile file;
    tdKVXVALIDATE status{};
    // Only the return value decides; the status is not looked at.
    return file.IsFileSecure(path.c_str(), &status) == 0;
}

void noteFileSettled(const std::string& path) {
    std::lock_guard lock(recordMutex());
    try {
        win::RegistryTransaction transaction;
        std::optional<win::Registry> verify = win::Registry::open(win::RegRoot::LocalMachine, kVerifyKey);
        if (!verify) return;
        bool deleted = false;
        // Every entry is compared instead of looking the name up by hash, because a path can have
        // two. If A holds the first name and B the next, and A is settled, noting B again finds
        // the first name free and adds a second entry there.
        for (const std::string& name : verify->enumSubkeys()) {
            std::optional<win::Registry> entry = verify->openSubkey(name);
            // The deletion stands before the `||`, so it runs for each match even after an earlier
            // one succeeded.
            if (entry && entryFile(*entry) == path) deleted = verify->deleteSubkeyTree(name) || deleted;
        }
        // Settling a file that was not listed leaves "Shutdown" as it was.
        if (!deleted) return;
        if (verify->enumSubkeys().empty()) writeShutdown(1);
        transaction.commit();
    } catch (const std::exception&) {
    }
}

}  // namespace osv::korvid
