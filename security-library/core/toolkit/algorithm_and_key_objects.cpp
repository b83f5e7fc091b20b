// Algorithm and key objects: creation, destruction, info and key values, and
// the walk over the chooser.
#include <utility>

#include "security-library/core/toolkit/holder_families.h"
#include "security-library/core/toolkit/object_model.h"

using namespace osv::kvx::toolkit;

namespace {

// Calls the info type, which is itself a function, to fetch its descriptor and kind. The
// descriptor is cleared first, so a null type gives -1 and a null descriptor, and callers test
// both before they use a hook.
int kindOf(CryptoInfoType type, const CryptoInfoDescriptor*& descriptor) {
    descriptor = nullptr;
    return type ? type(&descriptor) : -1;
}

}  // namespace

// The new record belongs to the caller until CryptoDestroyAlgorithmObject. Whatever *object held
// before is overwritten unread, so it must not be the last handle to a live object.
int CryptoCreateAlgorithmObject(CryptoAlgorithmObject* object) {
    if (!object) return kBadAlgorithmObject;
    return guarded([&] {
        *object = new CryptoAlgorithmObjectRecord;
        return kOk;
    });
}

void CryptoDestroyAlgorithmObject(CryptoAlgorithmObject* object) {
    // A null pointer or a handle that fails validObject is ignored without an error, as there is
    // no return value to carry one.
    if (!object || !validObject(*object)) return;
    delete *object;  // the record and its holder wipe themselves on the way out
    *object = nullptr;
}

int CryptoSetAlgorithmInfo(CryptoAlgorithmObject object, CryptoInfoType infoType, const void* parameter) {
    if (!validObject(object)) return kBadAlgorithmObject;
    const CryptoInfoDescriptor* descriptor;
    const int kind = kindOf(infoType, descriptor);
    if (kind == CryptoInfoDescriptor::kKey) return kKeyOperation;
    if (kind != CryptoInfoDescriptor::kAlgorithm || !descriptor || !descriptor->createHolder)
        return kNotOffered;
    // Algorithm info can be set once per object; a further call is refused and the first holder
    // stays.
    if (object->info) return kAlgorithmInfoSet;
    return guarded([&] {
        // The holder is built in a local and moved into the object only on success. A refused
        // parameter thus leaves info unset, and the caller may try again with the same object.
        std::unique_ptr<Holder> holder;
        const int rc = descriptor->createHolder(parameter, holder);
        if (rc != kOk) return rc;
        object->holder = std::move(holder);
        object->info = infoType;
        return kOk;
    });
}

int CryptoCreateKeyObject(CryptoKeyObject* key) {
    if (!key) return kBadKeyObject;
    return guarded([&] {
        *key = new CryptoKeyObjectRecord;
        return kOk;
    });
}

void CryptoDestroyKeyObject(CryptoKeyObject* key) {
    if (!key || !validKey(*key)) return;
    delete *key;
    *key = nullptr;
}

// Gives a key its first form. Later forms are not set by the caller but made from the key in
// CryptoKeyObjectRecord::get, so any form already present means that the key is set.
int CryptoSetKeyInfo(CryptoKeyObject key, CryptoInfoType infoType, const void* value) {
    if (!validKey(key)) return kBadKeyObject;
    const CryptoInfoDescriptor* descriptor;
    const int kind = kindOf(infoType, descriptor);
    if (kind != CryptoInfoDescriptor::kKey || !descriptor || !descriptor->setKey) return kNotOffered;
    if (!key->forms.empty()) return kKeyAlreadySet;
    return guarded([&] {
        std::unique_ptr<KeyForm> form;
        const int rc = descriptor->setKey(value, form);
        if (rc != kOk) return rc;  // a failed decode leaves the key unset
        key->forms.push_back(std::move(form));
        return kOk;
    });
}

int CryptoGetKeyInfo(void** value, CryptoKeyObject key, CryptoInfoType infoType) {
    if (!validKey(key)) return kBadKeyObject;
    const CryptoInfoDescriptor* descriptor;
    if (kindOf(infoType, descriptor) != CryptoInfoDescriptor::kKey) return kNotOffered;
    if (!value) return kOutputLength;
    return guarded([&] {
        // The key's own list owns the form that get returns, so it must not be deleted here.
        KeyForm* form = nullptr;
        const int rc = key->get(infoType, form);
        if (rc != kOk) return rc;
        *value = form->value();
        return kOk;
    });
}

KeyForm* CryptoKeyObjectRecord::find(CryptoInfoType type) const {
    for (const auto& form : forms)
        if (form->type == type) return form.get();
    return nullptr;
}

// Returns the key in the wanted form, making it on first use and keeping it for later calls. The
// pointer handed out stays owned by the record.
int CryptoKeyObjectRecord::get(CryptoInfoType type, KeyForm*& out) {
    out = nullptr;
    if (forms.empty()) return kKeyNotSet;
    const CryptoInfoDescriptor* descriptor;
    if (kindOf(type, descriptor) != CryptoInfoDescriptor::kKey || !descriptor) return kNotOffered;
    if (KeyForm* held = find(type)) {
        // A form that is held is checked again (a DES key must still have odd
        // parity) and handed out.
        const int rc = held->verify();
        if (rc == kOk) out = held;
        return rc;
    }
    std::unique_ptr<KeyForm> made;
    // A form that is not held must be made from those that are; a descriptor without getKey cannot
    // do that, whatever the key holds.
    if (!descriptor->getKey) return kWrongKeyInfo;
    const int rc = descriptor->getKey(*this, made);
    if (rc != kOk) return rc;
    if (!made) return kWrongKeyInfo;
    // The pointer is taken before the move, which leaves made null. The list holds pointers, so
    // forms handed out earlier stay where they are when it grows.
    out = made.get();
    forms.push_back(std::move(made));
    return kOk;
}

namespace osv::kvx::toolkit {

// Walks the null-terminated chooser and stops at the first method with the right type and
// direction that can be created, so the order of entries sets the preference. If all candidates
// fail, the last one's error is returned; if none matches, kNoMethod.
int chooseMethod(CryptoChooserList chooser, AlgorithmType type, int direction, CryptoKeyObject key,
                 const void* parameter, const CryptoSurrender* surrender,
                 std::unique_ptr<MethodContext>& out) {
    out.reset();
    if (!chooser) return kNoMethod;
    int last = kNoMethod;
    for (CryptoChooserList entry = chooser; *entry; ++entry) {
        const CryptoMethodDescriptor& method = **entry;
        if (method.type != type || method.direction != direction) continue;
        KeyForm* form = nullptr;
        // A method without a key form gets a null form, and the key handle is not looked at, so it
        // may be null.
        if (method.keyForm) {
            const int rc = validKey(key) ? key->get(method.keyForm, form) : kBadKeyObject;
            // These three codes end the walk at once. Going on could hide a cancellation or a
            // failed device behind the success or the error of a later entry.
            if (rc == kNoMemory || rc == kCancelled || rc == kHardware) return rc;
            if (rc != kOk) {
                last = rc;
                continue;
            }
        }
        const int rc = method.create(form, parameter, method.direction, surrender, out);
        if (rc == kOk) return kOk;
        // Drops anything a failed create left behind, so out holds a context only when kOk is
        // returned.
        out.reset();
        if (rc == kNoMemory || rc == kCancelled || rc == kHardware) return rc;
        last = rc;
    }
    return last;
}

int randomGenerator(CryptoAlgorithmObject random, Md5Random*& out) {
    out = nullptr;
    // No random object is not an error: the result is kOk with a null generator, so callers must
    // test out as well as the return code.
    if (!random) return kOk;
    if (!validObject(random)) return kBadRandomObject;
    // The cast yields null both for an object without a holder and for one set up with some other
    // algorithm; either is refused as a bad random object.
    auto* holder = dynamic_cast<RandomHolder*>(random->holder.get());
    if (!holder) return kBadRandomObject;
    if (!random->initialised) return kRandomNotInitialised;
    // The generator lives inside the holder, so the pointer is good only as long as the random
    // object keeps it.
    out = &holder->generator();
    return kOk;
}

}  // namespace osv::kvx::toolkit
