#pragma once
// Inside the toolkit: what algorithm and key objects hold, the holders that
// algorithm info types create, the key forms that key info types decode and
// produce, and the method descriptors of the chooser.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/win/secure_memory.h"
#include "security-library/core/toolkit/toolkit.h"

namespace osv::kvx::toolkit {

class Md5Random;

// Algorithm types that method descriptors implement. The triple-DES and RC5
// types exist for their info types only: no descriptor has them.
enum class AlgorithmType {
    kMd5,
    kMd5Random,
    kRsaKeyGen,
    kRsaPublic,
    kRc4,
    kRsaPrivateCrt,
    kDesCbc,
    kTripleDesCbc,
    kRc5Cbc
};

// Direction a descriptor serves: encrypt, sign or generate; decrypt or
// verify; or none (digest, random, key generation).
enum Direction : int { kDirectionNone = -1, kDirectionDecrypt = 0, kDirectionEncrypt = 1 };

// One form of a key: the value that CryptoGetKeyInfo hands out lives here.
class KeyForm : public SecureHeapObject {
  public:
    explicit KeyForm(CryptoInfoType t) : type(t) {}
    virtual void* value() = 0;
    // Checks a held value before it is handed out again.
    virtual int verify() const { return 0; }
    const CryptoInfoType type;
};

// What an algorithm info type builds: one holder per purpose family.
class Holder : public SecureHeapObject {};

// A method's running context, made by a descriptor's initialiser.
class MethodContext : public SecureHeapObject {};

}  // namespace osv::kvx::toolkit

struct CryptoInfoDescriptor {
    enum Kind : int { kAlgorithm = 0, kKey = 1 };
    // Algorithm info: copies the parameter and builds the holder.
    int (*createHolder)(const void* parameter, std::unique_ptr<osv::kvx::toolkit::Holder>& out);
    // Key info: decodes a value into a form; produces this form from the
    // forms a key holds.
    int (*setKey)(const void* value, std::unique_ptr<osv::kvx::toolkit::KeyForm>& out);
    int (*getKey)(CryptoKeyObjectRecord& key, std::unique_ptr<osv::kvx::toolkit::KeyForm>& out);
};

struct CryptoMethodDescriptor {
    osv::kvx::toolkit::AlgorithmType type;
    int direction;
    CryptoInfoType keyForm;  // null: the method takes no key
    // Checks the key and parameter and makes the context.
    int (*create)(osv::kvx::toolkit::KeyForm* key, const void* parameter, int direction,
                  const CryptoSurrender* surrender, std::unique_ptr<osv::kvx::toolkit::MethodContext>& out);
};

// The records are plain (not polymorphic) so that the check word is the first
// thing in memory; their storage is wiped when they are deleted.
struct CryptoAlgorithmObjectRecord {
    static constexpr std::uint32_t kCheck = 0x41474f42;  // "AGOB"
    static void operator delete(void* p, std::size_t n) noexcept {
        osv::kvx::secureWipe(p, n);
        ::operator delete(p);
    }
    std::uint32_t check = kCheck;
    CryptoAlgorithmObjectRecord* self = this;
    CryptoInfoType info = nullptr;
    std::unique_ptr<osv::kvx::toolkit::Holder> holder;
    bool initialised = false;
};

struct CryptoKeyObjectRecord {
    static constexpr std::uint32_t kCheck = 0x4b594f42;  // "KYOB"
    static void operator delete(void* p, std::size_t n) noexcept {
        osv::kvx::secureWipe(p, n);
        ::operator delete(p);
    }
    std::uint32_t check = kCheck;
    CryptoKeyObjectRecord* self = this;
    // The first form is the key as it was set; the others are conversions.
    std::vector<std::unique_ptr<osv::kvx::toolkit::KeyForm>> forms;

    osv::kvx::toolkit::KeyForm* find(CryptoInfoType type) const;
    // The key in the given form, converted and recorded when not yet held.
    int get(CryptoInfoType type, osv::kvx::toolkit::KeyForm*& out);
};

namespace osv::kvx::toolkit {

// A handle is checked by its leading check word (read as raw bytes, since
// the handle may point at anything) and then by its self pointer.
template <class Record>
inline bool validRecord(const Record* r) {
    if (!r) return false;
    std::uint32_t check;
    std::memcpy(&check, static_cast<const void*>(r), sizeof check);
    return check == Record::kCheck && r->self == r;
}
inline bool validObject(CryptoAlgorithmObject o) {
    return validRecord(o);
}
inline bool validKey(CryptoKeyObject k) {
    return validRecord(k);
}

// Walks the chooser for the first descriptor of this type and direction whose
// key form the key can give and whose initialiser accepts key and parameter.
int chooseMethod(CryptoChooserList chooser, AlgorithmType type, int direction, CryptoKeyObject key,
                 const void* parameter, const CryptoSurrender* surrender,
                 std::unique_ptr<MethodContext>& out);

// The generator behind a random object given to a later call: null stays
// null; a bad handle is 539, one not initialised 538.
int randomGenerator(CryptoAlgorithmObject random, Md5Random*& out);

// Runs a toolkit call body, turning allocation failures into 518 and any
// other escaping exception into 520.
template <class Body>
int guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    } catch (...) {
        return kInternal;
    }
}

// Key forms made of bytes (byte items, DES and triple-DES keys, DER).
class ByteKeyForm final : public KeyForm {
  public:
    ByteKeyForm(CryptoInfoType t, const std::uint8_t* data, std::size_t length, bool pointerValue)
        : KeyForm(t), bytes(data, data + length), pointerValue_(pointerValue) {
        item_.data = bytes.data();
        item_.len = static_cast<unsigned int>(bytes.size());
    }
    ~ByteKeyForm() override { secureWipeObject(item_); }
    // Byte items hand out a CryptoByteItem*, fixed-size keys the bytes.
    void* value() override { return pointerValue_ ? static_cast<void*>(bytes.data()) : &item_; }
    int verify() const override;

    SecureBytes bytes;

  private:
    CryptoByteItem item_{};
    bool pointerValue_;
};

}  // namespace osv::kvx::toolkit
