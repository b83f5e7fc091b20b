// Key info types of RSA keys: the integers (public, and private with the CRT
// values) and their DER encodings. A key is held in the form it was set in;
// the other forms are made from it when asked for and kept.
#include "security-library/core/toolkit/der.h"
#include "security-library/core/toolkit/object_model.h"
#include "security-library/core/toolkit/rsa.h"

namespace osv::kvx::toolkit {
namespace {

// A DER encoding with the key it decodes to.
class RsaDerForm final : public KeyForm {
public:
    // item_ points into the bytes member, not the moved-from parameter, so the bytes must stay
    // unchanged while the form lives.
    RsaDerForm(CryptoInfoType t, SecureBytes der) : KeyForm(t), bytes(std::move(der)) {
        item_ = {bytes.data(), static_cast<unsigned int>(bytes.size())};
    }
    void* value() override { return &item_; }

    SecureBytes bytes;
    // One of the two keys is set, to match the info type: publicKey for KeyInfoPublicBER,
    // privateKey for KeyInfoPrivateBER. The get functions read the matching one without a null
    // test, so whoever makes a form must fill it.
    std::shared_ptr<const RsaPublicKey> publicKey;
    std::shared_ptr<const RsaPrivateKey> privateKey;

private:
    CryptoByteItem item_{};
};

// An item without data becomes zero, which RsaPrivateKey::make takes as a missing modulus or
// exponent to compute.
BigInt integer(const CryptoByteItem& item) { return item.data ? BigInt::fromBytes(item.data, item.len) : BigInt(); }
BigInt integer(const SecureBytes& bytes) { return BigInt::fromBytes(bytes.data(), bytes.size()); }

const CryptoByteItem* byteItem(const void* value) {
    const auto* item = static_cast<const CryptoByteItem*>(value);
    // Null data is accepted only with length 0; such an empty item goes on to the decoder.
    return item && (item->data || !item->len) ? item : nullptr;
}

int decodePublic(const std::uint8_t* data, std::size_t length, std::shared_ptr<const RsaPublicKey>& out) {
    der::PublicKeyIntegers integers;
    if (int rc = der::decodePublicKey(data, length, integers)) return rc;
    // Success means that the encoding could be read. A modulus the operations cannot use still
    // gives a key, and is refused when a method is created for it.
    out = RsaPublicKey::make(integer(integers.modulus), integer(integers.exponent));
    return kOk;
}

int decodePrivate(const std::uint8_t* data, std::size_t length, std::shared_ptr<const RsaPrivateKey>& out) {
    der::PrivateKeyIntegers v;
    if (int rc = der::decodePrivateKey(data, length, v)) return rc;
    // Zero integers in the encoding are completed or refused by the same rules as a key set from
    // its integers.
    return RsaPrivateKey::make(integer(v.modulus), integer(v.publicExponent), integer(v.privateExponent),
                               integer(v.prime1), integer(v.prime2), integer(v.exponent1), integer(v.exponent2),
                               integer(v.coefficient), out);
}

int setRsaPublic(const void* value, std::unique_ptr<KeyForm>& out) {
    const auto* key = static_cast<const CryptoRSAPublicKey*>(value);
    if (!key) return kWrongKeyInfo;
    out = std::make_unique<RsaPublicForm>(RsaPublicKey::make(integer(key->modulus), integer(key->exponent)));
    return kOk;
}

int getRsaPublic(CryptoKeyObjectRecord& key, std::unique_ptr<KeyForm>& out) {
    // The decoded key beside the DER bytes is shared, so nothing is decoded again.
    if (auto* der = static_cast<RsaDerForm*>(key.find(KeyInfoPublicBER))) {
        out = std::make_unique<RsaPublicForm>(der->publicKey);
        return kOk;
    }
    // A private key gives its public half.
    KeyForm* privateForm = key.find(KeyInfoRSAPrivate);
    if (!privateForm && key.find(KeyInfoPrivateBER)) {
        // A key held only as private DER is first asked for its private integers, from which the
        // public half is then made.
        if (int rc = key.get(KeyInfoRSAPrivate, privateForm)) return rc;
    }
    if (!privateForm) return kWrongKeyInfo;
    out = std::make_unique<RsaPublicForm>(static_cast<RsaPrivateForm*>(privateForm)->key->publicKey());
    return kOk;
}

int setRsaPrivate(const void* value, std::unique_ptr<KeyForm>& out) {
    const auto* v = static_cast<const CryptoRSAPrivateKey*>(value);
    if (!v) return kWrongKeyInfo;
    std::shared_ptr<const RsaPrivateKey> key;
    // out is assigned only after make succeeds, so a refused key leaves no form behind.
    if (int rc = RsaPrivateKey::make(integer(v->modulus), integer(v->publicExponent), integer(v->privateExponent),
                                     integer(v->prime[0]), integer(v->prime[1]), integer(v->primeExponent[0]),
                                     integer(v->primeExponent[1]), integer(v->coefficient), key))
        return rc;
    out = std::make_unique<RsaPrivateForm>(std::move(key));
    return kOk;
}

int getRsaPrivate(CryptoKeyObjectRecord& key, std::unique_ptr<KeyForm>& out) {
    // Private DER is the one source for this form; a key that holds only public forms ends with
    // kWrongKeyInfo.
    auto* der = static_cast<RsaDerForm*>(key.find(KeyInfoPrivateBER));
    if (!der) return kWrongKeyInfo;
    out = std::make_unique<RsaPrivateForm>(der->privateKey);
    return kOk;
}

int setPublicBer(const void* value, std::unique_ptr<KeyForm>& out) {
    const CryptoByteItem* item = byteItem(value);
    if (!item) return kInputData;
    std::shared_ptr<const RsaPublicKey> key;
    // Decoding comes first, so bytes that cannot be decoded never become a form.
    if (int rc = decodePublic(item->data, item->len, key)) return rc;
    // The form holds its own copy of the bytes as they were given, not a new encoding of the
    // decoded integers.
    auto form = std::make_unique<RsaDerForm>(KeyInfoPublicBER, SecureBytes(item->data, item->data + item->len));
    form->publicKey = std::move(key);
    out = std::move(form);
    return kOk;
}

int getPublicBer(CryptoKeyObjectRecord& key, std::unique_ptr<KeyForm>& out) {
    KeyForm* publicForm;
    // Asking for the public integers lets getRsaPublic do the search, so public DER can also be
    // made for a key that was set as a private one. publicForm has no value until this call
    // succeeds.
    if (int rc = key.get(KeyInfoRSAPublic, publicForm)) return rc;
    const auto& k = static_cast<RsaPublicForm*>(publicForm)->key;
    SecureBytes encoded;
    if (int rc = der::encodePublicKey({k->n.toBytes(), k->e.toBytes()}, encoded)) return rc;
    auto form = std::make_unique<RsaDerForm>(KeyInfoPublicBER, std::move(encoded));
    // The new form shares the key of the integer form, so its bytes need not be decoded.
    form->publicKey = k;
    out = std::move(form);
    return kOk;
}

int setPrivateBer(const void* value, std::unique_ptr<KeyForm>& out) {
    const CryptoByteItem* item = byteItem(value);
    if (!item) return kInputData;
    std::shared_ptr<const RsaPrivateKey> key;
    // The result of RsaPrivateKey::make comes back through here too, so a well-formed encoding can
    // still be refused for its values.
    if (int rc = decodePrivate(item->data, item->len, key)) return rc;
    auto form = std::make_unique<RsaDerForm>(KeyInfoPrivateBER, SecureBytes(item->data, item->data + item->len));
    form->privateKey = std::move(key);
    out = std::move(form);
    return kOk;
}

int getPrivateBer(CryptoKeyObjectRecord& key, std::unique_ptr<KeyForm>& out) {
    // A lookup is enough: the only other private form is the DER encoding that is being made here.
    auto* privateForm = static_cast<RsaPrivateForm*>(key.find(KeyInfoRSAPrivate));
    if (!privateForm) return kWrongKeyInfo;
    const RsaPrivateKey& k = *privateForm->key;
    SecureBytes encoded;
    // The integers go in the order in which decodePrivate reads them. Values that make computed
    // are written as well, so a key set from its primes and CRT values alone still gives a full
    // encoding.
    if (int rc = der::encodePrivateKey({k.n.toBytes(), k.e.toBytes(), k.d.toBytes(), k.p.toBytes(), k.q.toBytes(),
                                        k.dp.toBytes(), k.dq.toBytes(), k.qinv.toBytes()},
                                       encoded))
        return rc;
    auto form = std::make_unique<RsaDerForm>(KeyInfoPrivateBER, std::move(encoded));
    form->privateKey = privateForm->key;
    out = std::move(form);
    return kOk;
}

template <int (*Set)(const void*, std::unique_ptr<KeyForm>&), int (*Get)(CryptoKeyObjectRecord&, std::unique_ptr<KeyForm>&)>
int keyInfo(const CryptoInfoDescriptor** descriptor) {
    // The two functions are template arguments, so each key info type has a static descriptor of
    // its own, and the pointer handed out stays valid after the call.
    static constexpr CryptoInfoDescriptor kDescriptor{nullptr, Set, Get};
    // A caller that wants only the kind may pass null.
    if (descriptor) *descriptor = &kDescriptor;
    return CryptoInfoDescriptor::kKey;
}

}  // namespace
}  // namespace osv::kvx::toolkit

using namespace osv::kvx::toolkit;

// The address of each of these functions is itself the info type: it is what forms are labelled
// with and what key.find and key.get are given.
int KeyInfoRSAPublic(const CryptoInfoDescriptor** d) { return keyInfo<setRsaPublic, getRsaPublic>(d); }
int KeyInfoRSAPrivate(const CryptoInfoDescriptor** d) { return keyInfo<setRsaPrivate, getRsaPrivate>(d); }
int KeyInfoPublicBER(const CryptoInfoDescriptor** d) { return keyInfo<setPublicBer, getPublicBer>(d); }
int KeyInfoPrivateBER(const CryptoInfoDescriptor** d) { return keyInfo<setPrivateBer, getPrivateBer>(d); }
