// Key info types of byte-valued keys: byte items (RC4, RC5), DES keys stored
// with odd parity, and triple-DES keys.
#include "security-library/core/toolkit/object_model.h"

namespace osv::kvx::toolkit {
namespace {

// DES and triple-DES values arrive as bare pointers without a length, so the caller must supply at
// least this many bytes.
constexpr std::size_t kDesKeySize = 8;
constexpr std::size_t kTripleDesKeySize = 24;

bool oddParity(std::uint8_t b) {
    return __builtin_parity(b) == 1;
}

// Sets each byte's lowest bit so that the byte has an odd number of one bits.
std::uint8_t withOddParity(std::uint8_t b) {
    // 0x02 has one bit set and stays; 0x03 has two and becomes 0x02.
    return oddParity(b) ? b : static_cast<std::uint8_t>(b ^ 1);
}

// The cast is unchecked: it relies on the record holding a ByteKeyForm under the types asked for
// here. Callers test for null, which means no such form.
ByteKeyForm* heldBytes(CryptoKeyObjectRecord& key, CryptoInfoType type) {
    return static_cast<ByteKeyForm*>(key.find(type));
}

int setBytes(const void* value, std::unique_ptr<KeyForm>& out) {
    const auto* item = static_cast<const CryptoByteItem*>(value);
    // A null data pointer is accepted only with length 0.
    if (!item || (!item->data && item->len)) return kWrongKeyInfo;
    out = std::make_unique<ByteKeyForm>(KeyInfoBytes, item->data, item->len, false);
    return kOk;
}

int getBytes(CryptoKeyObjectRecord& key, std::unique_ptr<KeyForm>& out) {
    // A DES form is preferred when the record holds both.
    for (CryptoInfoType from : {KeyInfoDES, KeyInfoTripleDES}) {
        if (ByteKeyForm* held = heldBytes(key, from)) {
            out = std::make_unique<ByteKeyForm>(KeyInfoBytes, held->bytes.data(), held->bytes.size(), false);
            return kOk;
        }
    }
    return kWrongKeyInfo;
}

int setDes(const void* value, std::unique_ptr<KeyForm>& out) {
    const auto* bytes = static_cast<const std::uint8_t*>(value);
    if (!bytes) return kWrongKeyInfo;
    auto form = std::make_unique<ByteKeyForm>(KeyInfoDES, bytes, kDesKeySize, true);
    // Parity is corrected here instead of checked, so a key with wrong parity bits is accepted and
    // stored changed. getDes does the opposite and rejects it.
    for (auto& b : form->bytes) b = withOddParity(b);
    out = std::move(form);
    return kOk;
}

int getDes(CryptoKeyObjectRecord& key, std::unique_ptr<KeyForm>& out) {
    // Eight bytes given as a byte item are a DES key only if they already
    // carry odd parity.
    ByteKeyForm* held = heldBytes(key, KeyInfoBytes);
    if (!held || held->bytes.size() != kDesKeySize) return kWrongKeyInfo;
    auto form = std::make_unique<ByteKeyForm>(KeyInfoDES, held->bytes.data(), kDesKeySize, true);
    // Check before handing over, so that out is unchanged on failure.
    if (const int rc = form->verify()) return rc;
    out = std::move(form);
    return kOk;
}

// Unlike setDes, keeps the parity bits as given; verify tests only the length of such keys.
int setTripleDes(const void* value, std::unique_ptr<KeyForm>& out) {
    const auto* bytes = static_cast<const std::uint8_t*>(value);
    if (!bytes) return kWrongKeyInfo;
    out = std::make_unique<ByteKeyForm>(KeyInfoTripleDES, bytes, kTripleDesKeySize, true);
    return kOk;
}

int getTripleDes(CryptoKeyObjectRecord& key, std::unique_ptr<KeyForm>& out) {
    ByteKeyForm* held = heldBytes(key, KeyInfoBytes);
    if (!held || held->bytes.size() != kTripleDesKeySize) return kWrongKeyInfo;
    out = std::make_unique<ByteKeyForm>(KeyInfoTripleDES, held->bytes.data(), kTripleDesKeySize, true);
    return kOk;
}

}  // namespace

// A byte item has no rule to meet, so it passes with any length.
int ByteKeyForm::verify() const {
    if (type == KeyInfoDES) {
        if (bytes.size() != kDesKeySize) return kWrongKeyInfo;
        for (std::uint8_t b : bytes)
            if (!oddParity(b)) return kWrongKeyInfo;
    } else if (type == KeyInfoTripleDES) {
        if (bytes.size() != kTripleDesKeySize) return kWrongKeyInfo;
    }
    return kOk;
}

}  // namespace osv::kvx::toolkit

using namespace osv::kvx::toolkit;

// The function itself serves as the type's identity, compared in verify and passed to find. The
// descriptor is static, so the pointer stays valid after return; a null d just asks for the kind.
int KeyInfoBytes(const CryptoInfoDescriptor** d) {
    static constexpr CryptoInfoDescriptor kDescriptor{nullptr, setBytes, getBytes};
    if (d) *d = &kDescriptor;
    return CryptoInfoDescriptor::kKey;
}

int KeyInfoDES(const CryptoInfoDescriptor** d) {
    static constexpr CryptoInfoDescriptor kDescriptor{nullptr, setDes, getDes};
    if (d) *d = &kDescriptor;
    return CryptoInfoDescriptor::kKey;
}

int KeyInfoTripleDES(const CryptoInfoDescriptor** d) {
    static constexpr CryptoInfoDescriptor kDescriptor{nullptr, setTripleDes, getTripleDes};
    if (d) *d = &kDescriptor;
    return CryptoInfoDescriptor::kKey;
}
