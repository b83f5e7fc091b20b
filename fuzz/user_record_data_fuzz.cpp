// The data of user, mini and delete-list records as a file or another
// workstation may hold them. The first input byte picks the kind (0 user,
// 1 mini, 2 delete list); the rest is the data, in a buffer of exactly its
// length. A reader must refuse (code 7, or 2 for a bad value) or take it
// without reading outside the data; what it takes must write out again, and
// the written data must read back to the same user.
#include <vector>

#include "fuzz/fuzz_support.h"
#include "security-library/core/status.h"
#include "security-library/kernel/user_public_record.h"
#include "security-library/kernel/user_records.h"

using namespace osv::kvx;

namespace {

std::vector<std::uint8_t> bytesOf(const CKVXBuffer& b) {
    return std::vector<std::uint8_t>(b.GetPointer(), b.GetPointer() + b.GetLength());
}

std::vector<std::uint8_t> publicOf(const CKVXUSER& u) {
    std::vector<std::uint8_t> r(kUserPublicSize, 0);
    u.UserToPublic(r.data());
    return r;
}

bool sameAreas(const CKVXUSER& a, const CKVXUSER& b) {
    for (auto area : {&CKVXUSER::PrivateKeyUnderOwnKey, &CKVXUSER::ReservedArea, &CKVXUSER::KeyCheckValue,
                      &CKVXUSER::OwnKeyUnderPassword, &CKVXUSER::HolderCopy, &CKVXUSER::OwnKeyUnderKernelKey,
                      &CKVXUSER::KeyCopy, &CKVXUSER::OtpKeyUnderPublicKey, &CKVXUSER::OtpKeyForHolder,
                      &CKVXUSER::WorkstationKeyArea, &CKVXUSER::KernelKeyArea,
                      &CKVXUSER::SecondKeyUnderPassword, &CKVXUSER::SecondKeyUnderPublicKey})
        if (bytesOf(a.*area) != bytesOf(b.*area)) return false;
    return bytesOf(a.PublicKey.GetBytes()) == bytesOf(b.PublicKey.GetBytes()) &&
           bytesOf(a.KeyProvider.Data()) == bytesOf(b.KeyProvider.Data());
}

// Runs a reader; true when it took the data, false when it refused it with
// one of the codes a bad record gives.
template <class Read>
bool takes(Read&& read) {
    try {
        read();
        return true;
    } catch (const CKVXException& e) {
        OSV_FUZZ_CHECK(e.code == kBadArea || e.code == kValidate || e.code == kRsa);
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 9000) return 0;
    const std::vector<std::uint8_t> record(data + 1, data + size);
    const std::span<const std::uint8_t> view(record);
    switch (data[0] % 3) {
        case 0: {
            CKVXUSER user;
            if (!takes([&] { ReadUserRecord(user, view); })) return 0;
            OSV_FUZZ_CHECK(user.PrivateKey.IsEmpty() && !user.PrivateKeyObject);
            const SecureBytes written = WriteUserRecord(user);
            CKVXUSER again;
            ReadUserRecord(again, written);
            OSV_FUZZ_CHECK(publicOf(again) == publicOf(user));
            OSV_FUZZ_CHECK(sameAreas(again, user));
            OSV_FUZZ_CHECK(WriteUserRecord(again) == written);
            break;
        }
        case 1: {
            CKVXUSER user;
            if (!takes([&] { ReadMiniRecord(user, view); })) return 0;
            const SecureBytes written = WriteMiniRecord(user);
            CKVXUSER again;
            ReadMiniRecord(again, written);
            OSV_FUZZ_CHECK(again.Name.Get() == user.Name.Get() && again.Id == user.Id);
            OSV_FUZZ_CHECK(sameAreas(again, user));
            OSV_FUZZ_CHECK(WriteMiniRecord(again) == written);
            break;
        }
        case 2:
            if (takes([&] { checkDeleteListRecordData(view); })) OSV_FUZZ_CHECK(record.size() == 136);
            break;
    }
    return 0;
}
