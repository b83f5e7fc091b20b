/*
 * Seals what a user's second key protects, and the second key itself, into areas of the user
 * object, and measures the size of a user's public key. Each area is built in a local buffer by
 * one kernel cipher call, cut to the bytes produced and then moved over the old area, so a cipher
 * that throws leaves that old area in place. The second key, workstation key and public-key object
 * must be set beforehand, since nothing here makes them.
 */
#include "security-library/kernel/key_areas.h"

#include <mutex>

#include "security-library/core/key_object_lock.h"
#include "security-library/core/status.h"
#include "security-library/kernel/kernel.h"

namespace osv::kvx {
namespace {

// The room an RSA seal may take.
constexpr std::uint16_t kRsaAreaRoom = 8192;
// Blowfish appends one padding block.
constexpr std::uint16_t kBlowfishPadding = 8;

// The request only points at the key, input and output, so all three buffers must live until the
// cipher call has returned.
tdKVXCRYPT symmetricRequest(CKVXSYMKEY& key, const CKVXBuffer& in, std::uint8_t* out, std::uint16_t room) {
    tdKVXCRYPT rq{};
    rq.key = key.GetBytes();
    rq.keyLength = key.GetLength();
    rq.input = in.GetPointer();
    rq.inputLength = in.GetLength();
    rq.output = out;
    rq.outputRoom = room;
    return rq;
}

}  // namespace

void BuildSecondKeyAreas(CKVXKernel& kernel, CKVXUSER& user) {
    // Kernel key area.
    if (user.IsClass(kSuperUserClass) || user.IsClass(kPrimaryUserClass)) {
        const CKVXBuffer& kernelKey = kernel.KernelUser.PrivateKey.GetBytes();
        CKVXBuffer area;
        std::uint8_t* out = area.Allocate(kernelKey.GetLength());
        // With no kernel key held the cipher is skipped and the area ends up empty, which
        // UnsealKernelPrivateKey later refuses.
        if (kernelKey.GetLength()) {
            tdKVXCRYPT rq = symmetricRequest(user.SecondKey, kernelKey, out, kernelKey.GetLength());
            kernel.EncryptRC4(&rq);
            area.SetLength(rq.outputProduced);
        }
        user.KernelKeyArea = std::move(area);
    } else {
        // A user moved out of the two classes must not keep a kernel key area from an earlier
        // build.
        user.KernelKeyArea.Free();
    }

    // Workstation key area.
    CKVXBuffer workstationKey;
    workstationKey.Set(user.WorkstationKey.GetBytes(), user.WorkstationKey.GetLength());
    if (user.MustChange.IsSet()) {
        // UnsealWorkstationKey tests the same flag, so a change of MustChange calls for a rebuild
        // of this area; otherwise sealed bytes are taken for the key, or the reverse.
        user.WorkstationKeyArea = workstationKey;
    } else {
        // The padding block needs its own room: a 16-byte key gets 24 bytes.
        const auto room = static_cast<std::uint16_t>(workstationKey.GetLength() + kBlowfishPadding);
        CKVXBuffer area;
        tdKVXCRYPT rq = symmetricRequest(user.SecondKey, workstationKey, area.Allocate(room), room);
        kernel.EncryptBlowfish(&rq);
        area.SetLength(rq.outputProduced);
        user.WorkstationKeyArea = std::move(area);
    }

    // Second key under the user's own public key.
    CKVXBuffer secondKey;
    secondKey.Set(user.SecondKey.GetBytes(), user.SecondKey.GetLength());
    CKVXBuffer area;
    tdKVXCRYPT rq{};
    rq.input = secondKey.GetPointer();
    rq.inputLength = secondKey.GetLength();
    rq.output = area.Allocate(kRsaAreaRoom);
    rq.outputRoom = kRsaAreaRoom;
    CryptoKeyObject key = user.PublicKeyObject.get();
    tdKVXVALIDATE status{};
    if (!kernel.EncryptPublic(&rq, &key, &status)) raise(status.code, status.reason);
    area.SetLength(rq.outputProduced);
    user.SecondKeyUnderPublicKey = std::move(area);
}

std::uint32_t PublicKeyBits(const CKVXUSER& user) {
    if (!user.PublicKeyObject) return 0;
    // The lock is held to the end because the modulus is read through the pointer the toolkit
    // hands out.
    std::lock_guard lock(sharedKeyObjectLock());
    void* value = nullptr;
    toolkit::check(CryptoGetKeyInfo(&value, user.PublicKeyObject.get(), KeyInfoRSAPublic));
    const auto* key = static_cast<const CryptoRSAPublicKey*>(value);
    const std::uint8_t* m = key->modulus.data;
    unsigned n = key->modulus.len;
    // Leading zero bytes are no part of the size; counting them would make it too large.
    while (n > 0 && *m == 0) {
        ++m;
        --n;
    }
    if (n == 0) return 0;
    // Whole bytes below the top one count 8 bits, the top one only up to its highest set bit. A
    // modulus of 257 bytes, 00 then 80, leaves n = 256: 8 * 255 = 2040, plus 8 for 0x80, gives
    // 2048.
    std::uint32_t bits = 8 * (n - 1);
    for (std::uint8_t top = *m; top; top >>= 1) ++bits;
    return bits;
}

}  // namespace osv::kvx
