/*
 * Moves RSA keys between stored DER bytes and toolkit key objects, with one template serving the
 * public and the private form.
 */
#include "security-library/core/key_values.h"

#include "security-library/core/key_object_lock.h"
#include "security-library/core/status.h"

namespace osv::kvx {

template <CryptoInfoType kForm>
void KeyValue<kForm>::SetFromItem(const CryptoByteItem& item) {
    bytes_.SetFromItem(item);
}

template <CryptoInfoType kForm>
void KeyValue<kForm>::GetKeyObject(CryptoKeyObject* handle) const {
    if (bytes_.IsEmpty()) return;
    // The toolkit reads from a copy of its own, wiped whatever happens.
    SecureBytes copy(bytes_.GetPointer(), bytes_.GetPointer() + bytes_.GetLength());
    CryptoByteItem item{copy.data(), static_cast<unsigned int>(copy.size())};
    // The old object goes before the new one is built, so after a toolkit error the old key is
    // gone.
    CryptoDestroyKeyObject(handle);
    toolkit::check(CryptoCreateKeyObject(handle));
    toolkit::check(CryptoSetKeyInfo(*handle, kForm, &item));
}

template <CryptoInfoType kForm>
void KeyValue<kForm>::SetFromKeyObject(CryptoKeyObject key) {
    bytes_.Free();
    // Held until the bytes are copied, since the item belongs to the key object.
    std::lock_guard lock(sharedKeyObjectLock());
    void* value = nullptr;
    toolkit::check(CryptoGetKeyInfo(&value, key, kForm));
    SetFromItem(*static_cast<const CryptoByteItem*>(value));
}

// The header declares these instantiations extern, so another key form needs a line in both
// places.
template class KeyValue<KeyInfoPublicBER>;
template class KeyValue<KeyInfoPrivateBER>;

}  // namespace osv::kvx

osv::kvx::SecureBytes CKVXPrivateKey::GetKeyBytes() const {
    if (bytes_.IsEmpty()) osv::kvx::raise(osv::kvx::kNoPlainText);
    return osv::kvx::SecureBytes(bytes_.GetPointer(), bytes_.GetPointer() + bytes_.GetLength());
}
