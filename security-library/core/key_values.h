#pragma once
// RSA keys as records keep them: the key's date and its DER bytes (the
// SubjectPublicKeyInfo of a public key, the PKCS #8 PrivateKeyInfo of a
// private one). They turn into toolkit key objects and back.
#include <cstdint>

#include "platform/win/secure_memory.h"
#include "security-library/core/buffer.h"
#include "security-library/core/date.h"
#include "security-library/core/toolkit/toolkit.h"

namespace osv::kvx {

template <CryptoInfoType kForm>
class KeyValue {
  public:
    // Date now, no bytes.
    KeyValue() = default;
    KeyValue(const KeyValue&) = default;
    // The other key's date (its time; see CKVXDATE) and a copy of its bytes.
    KeyValue& operator=(const KeyValue& other) {
        date_ = other.date_;
        bytes_ = other.bytes_;
        return *this;
    }

    CKVXDATE& Date() { return date_; }
    const CKVXDATE& Date() const { return date_; }
    void SetBytes(const CKVXBuffer& bytes) { bytes_ = bytes; }
    const CKVXBuffer& GetBytes() const { return bytes_; }
    bool IsEmpty() const { return bytes_.IsEmpty(); }

    // Takes the DER bytes of a toolkit byte item (after key generation). An
    // item longer than an area can hold is refused with code 7.
    void SetFromItem(const CryptoByteItem& item);

    // Replaces the object in *handle by a new key object holding the stored
    // key. Does nothing when no bytes are stored. Toolkit error: code 3.
    void GetKeyObject(CryptoKeyObject* handle) const;

    // Stores the DER bytes of the key object. Toolkit error: code 3.
    void SetFromKeyObject(CryptoKeyObject key);

  protected:
    CKVXDATE date_;
    CKVXBuffer bytes_;
};

extern template class KeyValue<KeyInfoPublicBER>;
extern template class KeyValue<KeyInfoPrivateBER>;

}  // namespace osv::kvx

class CKVXPublicKey : public osv::kvx::KeyValue<KeyInfoPublicBER> {};

class CKVXPrivateKey : public osv::kvx::KeyValue<KeyInfoPrivateBER> {
  public:
    // A copy of the key bytes, wiped when it goes; code 12 when none are
    // stored.
    osv::kvx::SecureBytes GetKeyBytes() const;
    // Releases the stored bytes.
    void Clear() { bytes_.Free(); }
};
