// An exported user file ("*.DEU") as anyone may hand it to KVXUserImport.
// The first input byte is the request: bit 0 accept unsigned, bits 1-3 the
// class to give (0, 4001-4006, 4007), bit 4 rights 0x2F instead of 0, bit 5
// a record converter registered (it copies the record and marks it 1.7, or
// fails when the record's byte 20 is odd). The rest is the record, in a
// buffer exactly as long as the record's own prefix says it is (or the input,
// when that is longer), so that reading past the record shows.
//
// What must hold: the caller's record is never written; a refused import
// leaves the user and mini files as they were; an accepted one stores a user
// that reads back with its signature checked, imported, with a mini record
// exactly when it may log on.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/win/byte_order.h"
#include "platform/win/testing/temp_root.h"
#include "platform/win/text.h"
#include "security-library/core/status.h"
#include "security-library/kernel/plugins.h"
#include "security-library/kernel/tests/support/test_workstation.h"

using namespace osv::kvx;
using namespace osv::kvx::testing;

namespace {

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Converter : RecordConverter {
    int ConvertUser(const std::uint8_t* in, std::uint32_t inSize, std::uint8_t* out,
                    std::uint32_t outRoom) override {
        OSV_FUZZ_CHECK(inSize == 8192 && outRoom == 8192);
        if (in[20] & 1) return -1;
        std::memcpy(out, in, inSize);
        osv::win::storeU16(out + 14, 1);
        osv::win::storeU16(out + 16, 7);
        return 0;
    }
};

struct Setup {
    Setup() : ws(std::make_unique<TestWorkstation>()) {
        ws->installSigner();
        ws->logOn("KVX_KERNEL", 0, 4001, 0xFF);
        std::uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        ws->kernel().WorkstationKey.Set(key);
        TestWorkstation::giveKeys(ws->kernel().KernelUser, 0);
    }
    osv::testing::TempRoot root;
    std::unique_ptr<TestWorkstation> ws;
};

Setup& setup() {
    static Setup s;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 9000) return 0;
    Setup& s = setup();
    TestWorkstation& ws = *s.ws;
    const std::uint8_t flags = data[0];
    const std::uint16_t classes[] = {0, 4001, 4002, 4003, 4004, 4005, 4006, 4007};
    tdKVXUSERTRANSFER request{};
    request.acceptUnsigned = flags & 1;
    request.userClass = classes[(flags >> 1) & 7];
    request.rights = (flags & 0x10) ? 0x2F : 0;
    if (flags & 0x20)
        registerRecordConverter([] { return std::make_unique<Converter>(); });
    else
        registerRecordConverter({});

    // The record: as long as its prefix says (when that is a size a record
    // can have), at least as long as the input. A record whose own length
    // (its first word) is below a prefix's 28 bytes comes in a buffer of
    // exactly that length (no less than the word itself).
    Bytes record(data + 1, data + size);
    if (record.size() < 4) record.resize(4, 0);
    const std::uint32_t length = osv::win::loadU32(record.data());
    if (length < 28) {
        record.resize(std::max<std::uint32_t>(length, 4), 0);
    } else {
        if (record.size() < 28) record.resize(28, 0);
        // The used size is read after the padding: a short input's zeros are part of it.
        const std::uint32_t used = osv::win::loadU32(record.data() + 4);
        if (used >= 28 && used <= 8192 && used > record.size()) record.resize(used, 0);
    }
    const Bytes sent = record;

    const std::string usersPath = ws.users().FileName(), miniPath = ws.mini().FileName();
    const Bytes usersBefore = readFile(usersPath), miniBefore = readFile(miniPath);
    tdKVXVALIDATE status{};
    const int result = KVXUserImport(&request, record.data(), &status);
    OSV_FUZZ_CHECK(record == sent);
    OSV_FUZZ_CHECK((result == 1) == (status.code == 0));
    if (result != 1) {
        OSV_FUZZ_CHECK(status.code != kUnknown && status.code != kMemory);
        OSV_FUZZ_CHECK(readFile(usersPath) == usersBefore);
        OSV_FUZZ_CHECK(readFile(miniPath) == miniBefore);
        return 0;
    }
    // Accepted: the name is the one in the record's data.
    CKVXUSER user;
    user.Name.Set(osv::win::readField(std::span<const std::uint8_t>(record).subspan(28, 100)));
    tdKVXVALIDATE read{};
    OSV_FUZZ_CHECK(ws.users().GetUser(user, &read, 1) == 1);
    OSV_FUZZ_CHECK(user.Origin.Get() == 3502);
    const std::uint16_t c = user.UserClass.Get();
    OSV_FUZZ_CHECK(c >= 4001 && c <= 4006);
    OSV_FUZZ_CHECK(request.userClass == 0 || c == request.userClass || c == 4005);
    CKVXUSER mini;
    mini.Name.Set(user.Name.Get());
    const bool hasMini = ws.mini().GetMini(mini, &read, 1) == 1;
    OSV_FUZZ_CHECK(hasMini == (c != 4005 && user.Loggable.IsSet()));
    // Leave the workstation as it was for the next input.
    ws.users().DeleteByName(user.Name.Get());
    ws.mini().DeleteByName(user.Name.Get());
    return 0;
}
