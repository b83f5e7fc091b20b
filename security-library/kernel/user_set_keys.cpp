// KVXUserSetKeys: a user's public key and the keys of its outside key
// provider, for a caller that encrypts for the user.
#include <algorithm>
#include <cstring>
#include <span>

#include "platform/win/byte_order.h"
#include "platform/win/text.h"
#include "security-library/core/status.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/kernel_export.h"
#include "security-library/kernel/kernel_instance.h"
#include "security-library/kernel/logon.h"

namespace osv::kvx {
namespace {

// The fields lie end to end: four 16-bit words up to 8, the first key from 8 to 136, the second
// from 136 to 264, the public key from 264 to 528. A key longer than its room would run into the
// next field or past the record.
constexpr std::size_t kKeysRecordSize = 528;
constexpr std::size_t kPublicKeyLengthAt = 2;
constexpr std::size_t kFirstLengthAt = 4;
constexpr std::size_t kSecondLengthAt = 6;
constexpr std::size_t kFirstKeyAt = 8;
constexpr std::size_t kSecondKeyAt = 136;
constexpr std::size_t kPublicKeyAt = 264;
constexpr std::size_t kProviderKeyRoom = 128;
constexpr std::size_t kPublicKeyRoom = 264;

struct ProviderKeys {
    std::uint16_t firstLength = 0;
    std::uint16_t secondLength = 0;
    SecureArray<KeyProviderInterface::kKeyBlockSize> block;
};

// Asks the user's key provider for its two keys; code 1 when there is no
// provider (reason 0) or it fails (the low 16 bits of its result), 7 when a
// key would not fit its field.
void askProvider(const CKVXUSER& user, ProviderKeys& keys) {
    const std::shared_ptr<KeyProviderInterface> provider = createKeyProvider(user.KeyProvider.ClassId());
    if (!provider) raise(kUnknown, 0);
    const CKVXBuffer& data = user.KeyProvider.Data();
    const std::int32_t result =
        provider->GetUserKeys(data.GetPointer(), keys.block->data(), data.GetLength());
    // A failure is a negative result, of which only the low half is kept: 0x80070005 gives reason
    // 5.
    if (result < 0) raise(kUnknown, static_cast<std::int16_t>(static_cast<std::uint16_t>(result & 0xFFFF)));
    keys.firstLength = win::loadU16(keys.block->data());
    keys.secondLength = win::loadU16(keys.block->data() + 2);
    // SetUserKeys copies as many bytes as these lengths say, and they come from the provider, so
    // they are bounded here: 128 passes, 129 raises.
    if (keys.firstLength > kProviderKeyRoom || keys.secondLength > kProviderKeyRoom) raise(kBadArea);
}

}  // namespace

// Takes only the name and the identifier from the caller's record; the keys come from the stored
// user that GetUser reads.
int SetUserKeys(CKVXKernel& kernel, const tdKVXUSER& record, tdKVXUSERKEYS& keys, tdKVXVALIDATE* status) {
    return guardExport(status, [&] {
        if (!kernel.LoggedOn) raise(kNoIandA);
        auto* out = reinterpret_cast<std::uint8_t*>(&keys);
        // The size word goes in ahead of the lookup, so it is set even when a later step raises.
        win::storeU16(out, static_cast<std::uint16_t>(kKeysRecordSize));

        const auto* in = reinterpret_cast<const std::uint8_t*>(&record);
        CKVXUSER user;
        user.Name.Set(win::readField(std::span<const std::uint8_t>(in, 100)));
        user.Id.Set20(in + kUserRecordIdAt);
        if (!kernel.UserDb) raise(kNotOpen);
        tdKVXVALIDATE read{};
        if (!kernel.UserDb->GetUser(user, &read, 1)) raise(read.code, read.reason);

        const CKVXBuffer& publicKey = user.PublicKey.GetBytes();
        // A key of 264 bytes ends exactly at the record's end, 528.
        if (publicKey.GetLength() > kPublicKeyRoom) raise(kBadArea);
        ProviderKeys provider;
        // A user without provider data is no error and gets the public key alone. With provider
        // data, a provider that is missing or fails ends the whole call, before the public key is
        // written.
        const bool hasProvider = !user.KeyProvider.Data().IsEmpty();
        if (hasProvider) askProvider(user, provider);

        // Everything is known and fits: only now is the record written.
        win::storeU16(out + kPublicKeyLengthAt, publicKey.GetLength());
        publicKey.CopyOut(out + kPublicKeyAt);
        if (hasProvider) {
            const std::uint8_t* block = provider.block->data();
            win::storeU16(out + kFirstLengthAt, provider.firstLength);
            win::storeU16(out + kSecondLengthAt, provider.secondLength);
            // Each key starts at its fixed place however short it is; the length word tells how
            // many of the 128 bytes count.
            std::memcpy(out + kFirstKeyAt, block + KeyProviderInterface::kFirstKeyAt, provider.firstLength);
            std::memcpy(out + kSecondKeyAt, block + KeyProviderInterface::kSecondKeyAt,
                        provider.secondLength);
        }
        return 1;
    });
}

}  // namespace osv::kvx

extern "C" KVX_API int32_t KVXUserSetKeys(tdKVXUSER* user, tdKVXUSERKEYS* keys, tdKVXVALIDATE* status) {
    return osv::kvx::kernelExport(status, [&](CKVXKernel& kernel) {
        // Both pointers are tested before they become references, and ahead of the logon test in
        // SetUserKeys, so a null one gives kBadArea even with nobody logged on.
        if (!user || !keys) {
            osv::kvx::setStatus(status, osv::kvx::kBadArea, 0);
            return 0;
        }
        return osv::kvx::SetUserKeys(kernel, *user, *keys, status);
    });
}
