/*
 * Connects the crypto services to the kernel's configuration and user databases. Reading the seed
 * falls back to a default record, while writing it or finding a user's key throws when the
 * database is not open.
 */
#include "security-library/kernel/kernel_seams.h"

#include <algorithm>
#include <cstring>

#include "platform/win/byte_order.h"
#include "security-library/core/status.h"
#include "security-library/kernel/kernel.h"

namespace osv::kvx {

SecureArray<kWorkstationConfigSize> ConfigSeedStore::ReadSeedRecord() {
    SecureArray<kWorkstationConfigSize> record;
    if (kernel_.ConfigDb) {
        tdKVXVALIDATE status{};
        if (kernel_.ConfigDb->GetRecord(static_cast<std::uint16_t>(kSeedRecordNumber), *record, &status, 1))
            return record;
        // Clears whatever the failed read left behind, so the default record holds nothing but its
        // number.
        record.wipe();
    }
    win::storeU16(record->data() + kConfigNumberAt, static_cast<std::uint16_t>(kSeedRecordNumber));
    return record;
}

void ConfigSeedStore::WriteSeedRecord(const std::uint8_t* seed, std::size_t length) {
    if (!kernel_.ConfigDb) raise(kNotOpen);
    std::array<std::uint8_t, kConfigRecordSize> record{};
    const std::size_t kept = std::min(length, kConfigTextField);
    // Stops at the first zero byte: a seed starting 7, 9, 0, 5 is stored as 7, 9.
    const std::uint8_t* end = std::find(seed, seed + kept, std::uint8_t{0});
    std::copy(seed, end, record.begin() + kConfigTextAt);
    win::storeU16(record.data() + kConfigNumberAt, static_cast<std::uint16_t>(kSeedRecordNumber));
    kernel_.ConfigDb->PutRecord(record);
}

CKVXPublicKey UserIndexKeyDirectory::PublicKeyOf(std::string_view userName) {
    if (!kernel_.UserDb) raise(kNotOpen);
    CKVXBuffer blob;
    // A user with an empty key counts as not found.
    if (!kernel_.UserDb->GetUserBlob(userName, blob) || blob.IsEmpty()) raise(kNotFound);
    CKVXPublicKey key;
    key.SetBytes(blob);
    return key;
}

}  // namespace osv::kvx
