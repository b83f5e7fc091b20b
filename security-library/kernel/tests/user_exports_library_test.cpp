// The user and workstation exports at the shared library's boundary: each
// is in libkvx.so under its own name, and each refuses without a kernel.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/core/status.h"
#include "security-library/kernel/kernel_instance.h"
#include "security-library/kvx.h"

namespace osv::kvx::testing {
namespace {

// Names are compared as plain strings with the library's dynamic symbols, so an export that loses
// its C linkage fails here: its mangled name no longer equals the entry. The check runs one way
// only. Each name listed must be in the library, but a symbol the library exports and this table
// lacks is not reported, so a new export needs its own entry.
const char* const kExports[] = {
    "KVXUserGet",
    "KVXUserGetCurrent",
    "KVXUserGetCount",
    "KVXUserGetList",
    "KVXUserLastLog",
    "KVXUserIsPWValid",
    "KVXUserSet",
    "KVXUserPunchDosFat",
    "KVXWSMessageGet",
    "KVXWSMessageSet",
    "KVXIsOkToUninstall",
    "KVXIsOkToChangeBootLock",
    "KVXIsUuidDeleted",
    "KVXWSGetMiniUser",
    "KVXWSGroupAdd",
    "KVXWSGroupDelete",
    "KVXWSGroupGet",
    "KVXWSGroupGetCount",
    "KVXWSGroupGetList",
    "KVXWSGroupSet",
    "KVXWSProductAdd",
    "KVXWSProductDelete",
    "KVXWSProductGet",
    "KVXWSProductGetCount",
    "KVXWSProductGetList",
    "KVXQueryBootlockRemove",
    "KVXRequestBootlockRemove",
    "KVXCancelBootlockRemove",
    "KVXWSProductSet",
};

TEST(UserExportsLibrary, EveryFunctionIsExportedUnderItsOwnName) {
    // The dynamic table is what a program linking to the library sees. Symbols the library merely
    // imports are left out, so an undefined reference to one of these names cannot pass for an
    // export.
    const osv::testing::RunResult nm =
        osv::testing::run({"/usr/bin/nm", "-D", "--defined-only", OSV_KVX_LIBRARY});
    // Stops here if the tool fails. Otherwise its error text would be parsed as symbols and every
    // name reported missing, which hides the real cause.
    ASSERT_EQ(nm.status, 0) << nm.output;
    std::vector<std::string> defined;
    std::istringstream lines(nm.output);
    // The symbol name is the last column: "0000000000001234 T KVXUserGet" gives "KVXUserGet". On a
    // line without a space rfind returns npos, npos + 1 wraps to 0, and the whole line is kept.
    for (std::string line; std::getline(lines, line);) defined.push_back(line.substr(line.rfind(' ') + 1));
    for (const char* name : kExports)
        EXPECT_NE(std::find(defined.begin(), defined.end(), name), defined.end()) << name;
}

class UserExportsWithoutKernel : public ::testing::Test {
  protected:
    // The switch outlives a single test, so TearDown has to set it back. GoogleTest runs TearDown
    // after a failed assertion too, so later tests in the same program do not inherit a hidden
    // kernel.
    void SetUp() override { hideKernel(true); }
    void TearDown() override { hideKernel(false); }
    osv::testing::TempRoot root_;
};

TEST_F(UserExportsWithoutKernel, EveryExportWithAStatusBlockRefusesWithCode5) {
    tdKVXUSER user{};
    // Starts at a value other than 0, so the check after the loop shows that the refused call
    // itself cleared it.
    std::uint16_t count = 9;
    std::vector<char> names(100 * 4);
    char name[100] = "X";
    tdKVXWSMESSAGE message{};
    message.number = 1001;
    tdKVXLOGON logon{};
    std::uint16_t operation = 2;
    std::vector<std::uint8_t> buffer(8192);
    std::int32_t second = 0;
    // Each row wraps an export's own arguments so that the loop can call them all with just a
    // status block. The arguments are real storage, not null, so a refusal here comes from the
    // hidden kernel and not from the argument check tested further down. The lambdas hold
    // references to the locals above, which must outlive the table.
    const std::pair<const char*, std::function<int(tdKVXVALIDATE*)>> rows[] = {
        {"KVXUserGet", [&](tdKVXVALIDATE* s) { return KVXUserGet(&user, s); }},
        {"KVXUserGetCurrent", [&](tdKVXVALIDATE* s) { return KVXUserGetCurrent(&user, s); }},
        {"KVXUserGetCount", [&](tdKVXVALIDATE* s) { return KVXUserGetCount(&count, s); }},
        {"KVXUserGetList", [&](tdKVXVALIDATE* s) { return KVXUserGetList(names.data(), 4, s); }},
        {"KVXUserLastLog", [&](tdKVXVALIDATE* s) { return KVXUserLastLog(name, s); }},
        {"KVXUserSet", [&](tdKVXVALIDATE* s) { return KVXUserSet(&user, s); }},
        {"KVXUserPunchDosFat", [&](tdKVXVALIDATE* s) { return KVXUserPunchDosFat(s); }},
        {"KVXWSMessageGet", [&](tdKVXVALIDATE* s) { return KVXWSMessageGet(&message, s); }},
        {"KVXWSMessageSet", [&](tdKVXVALIDATE* s) { return KVXWSMessageSet(&message, s); }},
        {"KVXIsOkToUninstall", [&](tdKVXVALIDATE* s) { return KVXIsOkToUninstall(&logon, s); }},
        {"KVXIsOkToChangeBootLock",
         [&](tdKVXVALIDATE* s) { return KVXIsOkToChangeBootLock(&logon, &operation, s); }},
        {"KVXWSGetMiniUser", [&](tdKVXVALIDATE* s) { return KVXWSGetMiniUser(name, buffer.data(), s); }},
        {"KVXQueryBootlockRemove", [&](tdKVXVALIDATE* s) { return KVXQueryBootlockRemove(&second, s); }},
        {"KVXRequestBootlockRemove", [&](tdKVXVALIDATE* s) { return KVXRequestBootlockRemove(1, s); }},
    };
    for (const auto& [what, call] : rows) {
        SCOPED_TRACE(what);
        // A fresh block for each row, so a code left by the row before cannot make a silent export
        // pass.
        tdKVXVALIDATE status{};
        EXPECT_EQ(call(&status), 0);
        EXPECT_EQ(status.code, kMemory);
    }
    EXPECT_EQ(count, 0);
    // This export takes no status block, so the result 0 is all a caller gets when there is no
    // kernel.
    tdKVXUUID id{};
    EXPECT_EQ(KVXIsUuidDeleted(&id), 0);
    // These do nothing, with a kernel or without.
    EXPECT_EQ(KVXUserIsPWValid("x", nullptr), 1);
    EXPECT_EQ(KVXWSGroupAdd(), 1);
    EXPECT_EQ(KVXWSProductSet(), 1);
    EXPECT_EQ(KVXCancelBootlockRemove(nullptr), 1);
}

// The kernel is not hidden and nobody logs on in this test. Getting kBadArea rather than the logon
// refusal shows that the pointer is checked before the logon. The status block is valid in each
// row, because the code is reported through it.
TEST(UserExportsNullArguments, AMissingRecordIsRefusedWithCode7) {
    osv::testing::TempRoot root;
    // Where an export takes several pointers, the row passes null for all of them at once, so it
    // does not show which one was refused. KVXUserGetList still gets a count of 4, which leaves
    // the null buffer as the only thing wrong.
    const std::pair<const char*, std::function<int(tdKVXVALIDATE*)>> rows[] = {
        {"KVXUserGet", [](tdKVXVALIDATE* s) { return KVXUserGet(nullptr, s); }},
        {"KVXUserGetCurrent", [](tdKVXVALIDATE* s) { return KVXUserGetCurrent(nullptr, s); }},
        {"KVXUserGetCount", [](tdKVXVALIDATE* s) { return KVXUserGetCount(nullptr, s); }},
        {"KVXUserGetList", [](tdKVXVALIDATE* s) { return KVXUserGetList(nullptr, 4, s); }},
        {"KVXUserLastLog", [](tdKVXVALIDATE* s) { return KVXUserLastLog(nullptr, s); }},
        {"KVXUserSet", [](tdKVXVALIDATE* s) { return KVXUserSet(nullptr, s); }},
        {"KVXWSMessageGet", [](tdKVXVALIDATE* s) { return KVXWSMessageGet(nullptr, s); }},
        {"KVXWSMessageSet", [](tdKVXVALIDATE* s) { return KVXWSMessageSet(nullptr, s); }},
        {"KVXIsOkToUninstall", [](tdKVXVALIDATE* s) { return KVXIsOkToUninstall(nullptr, s); }},
        {"KVXIsOkToChangeBootLock",
         [](tdKVXVALIDATE* s) { return KVXIsOkToChangeBootLock(nullptr, nullptr, s); }},
        {"KVXWSGetMiniUser", [](tdKVXVALIDATE* s) { return KVXWSGetMiniUser(nullptr, nullptr, s); }},
    };
    for (const auto& [what, call] : rows) {
        SCOPED_TRACE(what);
        tdKVXVALIDATE status{};
        EXPECT_EQ(call(&status), 0);
        EXPECT_EQ(status.code, kBadArea);
    }
}

}  // namespace
}  // namespace osv::kvx::testing
