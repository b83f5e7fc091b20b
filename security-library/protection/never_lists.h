#pragma once
// The process's never-encrypt list and never-decrypt table.
//
// The never-encrypt list is built from the built-in patterns, the two names
// of the folder rule file and NEVERENC.DAT; lookups ask the driver first
// whether the list files changed (its reload flag, taken as set when the
// driver does not answer) and rebuild the list then. The never-decrypt table
// holds the first 10 programs of NEVERDEC.DAT and goes to the driver at
// every build.
//
// The agent looks files up from several threads while a reload may free and
// rebuild the list, so one lock is held for each whole lookup, build and
// shutdown.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/driver/records.h"
#include "security-library/protection/never_encrypt_entry.h"

namespace osv::kvx {

inline constexpr std::uint16_t kNeverListBuilt = 1;
inline constexpr std::uint16_t kNeverListFailed = 2;
inline constexpr std::uint32_t kRuleFileNameString = 608;
inline constexpr std::uint32_t kRuleFileAliasString = 609;

class NeverLists {
  public:
    // The one object of the process.
    static NeverLists& instance();

    NeverLists() = default;
    NeverLists(const NeverLists&) = delete;
    NeverLists& operator=(const NeverLists&) = delete;

    // A new list in place of the old one: kNeverListBuilt, or kNeverListFailed
    // with the entries added before the failure kept (the built-ins come
    // first, so they always answer).
    std::uint16_t build();
    // Whether the path matches an entry; reloads first as described above.
    bool contains(std::string_view path);
    // Forgets the list.
    void shutdown();

    // What the lookups see: the entries in the order they are tried (newest
    // first); nothing when there is no list.
    std::optional<std::vector<NeverEncryptEntry>> entries() const;
    // The table last read from NEVERDEC.DAT.
    driver::NeverDecryptTable neverDecryptTable() const;

  private:
    std::uint16_t buildLocked();
    bool add(std::string_view pattern);
    bool readNeverEncrypt(const std::string& directory);
    std::uint16_t readNeverDecrypt(const std::string& directory);

    mutable std::mutex mutex_;
    // Oldest first; lookups walk it from the back.
    std::optional<std::vector<NeverEncryptEntry>> list_;
    driver::NeverDecryptTable neverDecrypt_;
};

}  // namespace osv::kvx
