// A user record as any program may hand it to KVXUserSet, and a logon text
// as it may hand it to KVXWSMessageSet, with a user manager logged on.
// The first input byte picks the stored user whose identifier the record
// carries (bits 0-1: ALPHA, BETA or GAMMA; 3 keeps the input's own); the next 318 bytes
// are the record, the 260 after them the message (both zero-padded).
//
// What must hold: a refused change leaves the user and mini files as they
// were; an accepted one keeps the class, leaves one user under the
// identifier, under the record's name, reading back with its signature
// checked, with a mini record only when it had one (under the new name when
// it was renamed and may log on at the boot lock), and nothing under a name
// it left. A text is stored only under the six logon numbers, within
// 254 bytes and its terminator, and reads back the same; a refused one leaves
// the configuration file as it was.
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/win/testing/temp_root.h"
#include "platform/win/text.h"
#include "security-library/core/status.h"
#include "security-library/kernel/tests/support/logon_workstation.h"

using namespace osv::kvx;
using namespace osv::kvx::testing;

namespace {

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct StoredUser {
    const char* name;
    std::uint16_t userClass;
    bool mini;
};
constexpr StoredUser kUsers[] = {{"ALPHA", 4003, true}, {"BETA", 4004, true}, {"GAMMA", 4005, false}};

// A workstation with the three users built as user creation builds them and
// a primary user who may manage users and the logon texts logged on; the users' records as
// stored, to put back after an accepted change.
struct Setup {
    Setup() : ws(std::make_unique<LogonWorkstation>()) {
        ws->addUser({.name = "boss", .password = "Boss-1", .userClass = 4002, .rights = 0x22});
        for (const StoredUser& u : kUsers) {
            const CKVXUSER user =
                ws->addUser({.name = u.name, .password = "Pass-1", .userClass = u.userClass});
            ids.push_back(user.Id.Get());
        }
        if (ws->logOn("boss", "Boss-1").first != 1) std::abort();
        for (const StoredUser& u : kUsers) {
            tdKVXVALIDATE status{};
            userRecords.emplace_back();
            miniRecords.emplace_back();
            if (!ws->kernel().UserDb->GetUserRecord(u.name, nullptr, userRecords.back(), &status, 1))
                std::abort();
            if (u.mini && !ws->kernel().MiniDb->getMiniRecord(u.name, miniRecords.back(), &status, 1))
                std::abort();
        }
    }
    osv::testing::TempRoot root;
    std::unique_ptr<LogonWorkstation> ws;
    std::vector<tdKVXUUID> ids;
    std::vector<SecureBytes> userRecords, miniRecords;
};

Setup& setup() {
    static Setup s;
    return s;
}

// Puts the stored user back as the setup made it.
void restore(Setup& s, int which, const std::string& name) {
    CKVXKernel& kernel = s.ws->kernel();
    kernel.UserDb->DeleteByName(name);
    kernel.MiniDb->DeleteByName(name);
    kernel.UserDb->PutUserRecord(s.userRecords[which]);
    if (kUsers[which].mini) kernel.MiniDb->putMiniRecord(s.miniRecords[which]);
}

void checkUserSet(Setup& s, std::uint8_t pick, const std::uint8_t* bytes) {
    CKVXKernel& kernel = s.ws->kernel();
    CKVXDBUser& users = *kernel.UserDb;
    CKVXDBMini& mini = *kernel.MiniDb;
    tdKVXUSER record{};
    std::memcpy(&record, bytes, sizeof record);
    const int which = pick & 3;
    if (which < 3) record.id = s.ids[which];
    const std::string usersPath = users.FileName(), miniPath = mini.FileName();
    const Bytes usersBefore = readFile(usersPath), miniBefore = readFile(miniPath);
    tdKVXVALIDATE status{};
    const int result = KVXUserSet(&record, &status);
    OSV_FUZZ_CHECK((result == 1) == (status.code == 0));
    if (result != 1) {
        OSV_FUZZ_CHECK(status.code != kUnknown && status.code != kMemory);
        OSV_FUZZ_CHECK(readFile(usersPath) == usersBefore);
        OSV_FUZZ_CHECK(readFile(miniPath) == miniBefore);
        return;
    }
    OSV_FUZZ_CHECK(which < 3);
    const StoredUser& u = kUsers[which];
    const std::string name = osv::win::readField(std::span<const char>(record.name));
    OSV_FUZZ_CHECK(!name.empty());
    OSV_FUZZ_CHECK(users.NameById(record.id.id) == name);
    CKVXUSER user;
    user.Name.Set(name);
    tdKVXVALIDATE read{};
    OSV_FUZZ_CHECK(users.GetUser(user, &read, 1) == 1);
    OSV_FUZZ_CHECK(user.UserClass.Get() == u.userClass);
    // A mini record only for a user who had one; it follows a rename unless
    // the user no longer may log on at the boot lock.
    std::uint32_t offset = 0;
    const bool bootLock = u.mini && user.Loggable.IsSet();
    if (mini.FindByName(name, offset)) OSV_FUZZ_CHECK(u.mini);
    if (name != u.name && bootLock) OSV_FUZZ_CHECK(mini.FindByName(name, offset));
    if (name != u.name) {
        OSV_FUZZ_CHECK(!users.FindByName(u.name, offset));
        OSV_FUZZ_CHECK(!mini.FindByName(u.name, offset));
    }
    restore(s, which, name);
}

void checkMessageSet(Setup& s, const std::uint8_t* bytes) {
    tdKVXWSMESSAGE message{};
    std::memcpy(&message, bytes, sizeof message);
    const tdKVXWSMESSAGE sent = message;
    const std::string configPath = s.ws->kernel().ConfigDb->FileName();
    const Bytes configBefore = readFile(configPath);
    tdKVXVALIDATE status{};
    const int result = KVXWSMessageSet(&message, &status);
    OSV_FUZZ_CHECK(std::memcmp(&message, &sent, sizeof message) == 0);
    const std::size_t length = strnlen(sent.text, sizeof sent.text);
    const bool acceptable = sent.number >= 1001 && sent.number <= 1006 && length <= 254;
    OSV_FUZZ_CHECK(result == (acceptable ? 1 : 0));
    if (!acceptable) {
        OSV_FUZZ_CHECK(status.code == kBadArea);
        OSV_FUZZ_CHECK(readFile(configPath) == configBefore);
        return;
    }
    tdKVXWSMESSAGE back{};
    back.number = sent.number;
    OSV_FUZZ_CHECK(KVXWSMessageGet(&back, &status) == 1);
    OSV_FUZZ_CHECK(back.length == static_cast<std::int16_t>(length));
    OSV_FUZZ_CHECK(std::memcmp(back.text, sent.text, length) == 0 && back.text[length] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 1 + sizeof(tdKVXUSER) + sizeof(tdKVXWSMESSAGE)) return 0;
    Setup& s = setup();
    Bytes input(1 + sizeof(tdKVXUSER) + sizeof(tdKVXWSMESSAGE), 0);
    std::memcpy(input.data(), data, size);
    s.ws->audit().clear();
    checkUserSet(s, input[0], input.data() + 1);
    checkMessageSet(s, input.data() + 1 + sizeof(tdKVXUSER));
    return 0;
}
