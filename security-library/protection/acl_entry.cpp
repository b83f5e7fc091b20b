/*
 * Turns one access-list entry into its fixed header and back, and moves the file key in and out of
 * it under RSA. WrapKey fills WrappedKey, which Encode appends to the header; reading takes two
 * steps, ParseImage for the header fields, then CKVXACLLIST::Decode for the key bytes. Both stored
 * lengths come from the size of WrappedKey, so the image must be built after the key is in place.
 */
#include "security-library/protection/acl_entry.h"

#include <cstring>

#include "platform/win/byte_order.h"
#include "security-library/core/status.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/key_ciphers.h"

namespace kvx = osv::kvx;
namespace win = osv::win;
using namespace osv::kvx::label;

CKVXACLENTRY::CKVXACLENTRY() {
    EntryType.Assign(kEntryUser);
    EncryptType.Assign(kEncryptTypeRsa);
}

void CKVXACLENTRY::BuildImage(std::uint8_t* out) const {
    // Bytes that no store below covers go out as zero; out needs room for the whole header.
    std::memset(out, 0, kEntryHeaderSize);
    win::storeU16(out + kEntryLengthAt, static_cast<std::uint16_t>(EntryLength()));
    Id.Get20(out + kEntryIdAt);
    kvx::writePublicDate(Date.Get(), out + kEntryDateAt);
    win::storeU16(out + kEntryTypeAt, EntryType.Get());
    win::storeU16(out + kEntryVersionMajorAt, static_cast<std::uint16_t>(Version.GetMajor()));
    win::storeU16(out + kEntryVersionMinorAt, static_cast<std::uint16_t>(Version.GetMinor()));
    win::storeU16(out + kEntryRightsAt, AccessRights);
    win::storeU16(out + kEntryEncryptTypeAt, EncryptType.Get());
    win::storeU16(out + kEntryWrappedLengthAt, WrappedLength());
}

void CKVXACLENTRY::Encode(std::vector<std::uint8_t>& out) const {
    const std::size_t at = out.size();
    out.resize(at + kEntryHeaderSize);
    // The address is taken after the resize, which may move the buffer. A 256-byte wrapped key
    // gives a 42-byte header with entry length 298.
    BuildImage(out.data() + at);
    out.insert(out.end(), WrappedKey.begin(), WrappedKey.end());
}

void CKVXACLENTRY::ParseImage(const std::uint8_t* in) {
    Id.Set20(in + kEntryIdAt);
    Date.Set(kvx::readPublicDate(in + kEntryDateAt));
    Version.Set(static_cast<std::int16_t>(win::loadU16(in + kEntryVersionMajorAt)),
                static_cast<std::int16_t>(win::loadU16(in + kEntryVersionMinorAt)));
    EntryType.Set(win::loadU16(in + kEntryTypeAt));
    AccessRights = win::loadU16(in + kEntryRightsAt);
    EncryptType.Set(win::loadU16(in + kEntryEncryptTypeAt));
}

void CKVXACLENTRY::WrapKey(CKVXKernel& kernel, const tdKVXUUID& id, const std::uint8_t* fileKey) {
    if (!kernel.UserDb) kvx::raise(kvx::kNotOpen);
    CKVXUSER user;
    user.Id.Set(id);
    tdKVXVALIDATE read{};
    if (!kernel.UserDb->GetUser(user, &read, 1)) kvx::raise(read.code, read.reason);
    osv::kvx::toolkit::KeyObject publicKey;
    kernel.PublicKeyFromValue(user.PublicKey, publicKey.slot());
    const CKVXBuffer wrapped = kvx::SealRsa(kernel, publicKey.get(), fileKey, kFileKeyLength, kRsaRoom);
    // Identifier and date change only after the user read and the sealing have succeeded, so a
    // failure there leaves the old entry whole.
    Id.Set(id);
    Date = user.KeyDate;
    WrappedKey.assign(wrapped.GetPointer(), wrapped.GetPointer() + wrapped.GetLength());
}

void CKVXACLENTRY::UnwrapKey(CKVXKernel& kernel, const tdKVXUUID& id, std::uint8_t* out) const {
    if (WrappedKey.empty()) kvx::raise(kvx::kNoArea);
    if (CKVXUUID(id) != kernel.CurrentUser.Id) kvx::raise(kvx::kNotCurrent);
    CKVXBuffer area;
    area.Set(WrappedKey.data(), WrappedLength());
    const kvx::SecureBytes key = kvx::OpenRsa(kernel, kernel.CurrentUser.PrivateKeyObject.get(), area);
    // Checked before the copy, so that the fixed-length memcpy neither overreads key nor touches
    // out on failure.
    if (key.size() != kFileKeyLength) kvx::raise(kvx::kBadSignature);
    std::memcpy(out, key.data(), kFileKeyLength);
}

void CKVXACLENTRY::DropKey() {
    // Clearing alone keeps the capacity, hence the shrink request; afterwards WrappedLength is 0
    // and UnwrapKey raises kNoArea.
    WrappedKey.clear();
    WrappedKey.shrink_to_fit();
}
