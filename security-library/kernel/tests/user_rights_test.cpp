// Who may change whom: the rights a manager hands out, and the super user's
// record, which no manager of another class touches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/kernel/tests/support/logon_workstation.h"
#include "security-library/kvx.h"

namespace osv::kvx::testing {
namespace {

// Runs one user-management operation at a time through the exported KVX functions and checks who
// is refused. apply turns an Op into a call on a copy of the stored user, and Workstation supplies
// four users of classes 4001 to 4004 to act on. The table test logs a caller on, snapshots both
// database files, clears the audit and then applies the operation, so that a refusal can be shown
// to leave no trace. The two later tests follow the ways around the table: a user raising the own
// rights, and a super user made or replaced by adding or importing.
enum class Op { Rights, Disable, Describe, Delete, DeleteList, Password };

const char* opName(Op op) {
    switch (op) {
        case Op::Rights:
            return "rights";
        case Op::Disable:
            return "disable";
        case Op::Describe:
            return "description";
        case Op::Delete:
            return "delete";
        case Op::DeleteList:
            return "delete list";
        case Op::Password:
            return "password";
    }
    return "?";
}

// The operation on the stored user `target`, through the export a program
// calls; the result and the status.
std::pair<int, tdKVXVALIDATE> apply(CKVXKernel& kernel, Op op, std::string_view target) {
    // The change starts from the record as it is stored, so the field set below is the one
    // difference the kernel sees. A record filled by hand could be refused for some other field.
    tdKVXUSER record = publicOf(storedUser(kernel, target));
    tdKVXVALIDATE status{};
    int result = 0;
    switch (op) {
        case Op::Rights:
            // The new value has to differ from the stored one, or there would be no change of
            // rights to refuse. A stored 0x20 becomes 0xFF, and a stored 0xFF becomes 0x01.
            record.rights = record.rights == 0xFF ? 0x01 : 0xFF;
            result = KVXUserSet(&record, &status);
            break;
        case Op::Disable:
            record.disabled = 1;
            result = KVXUserSet(&record, &status);
            break;
        case Op::Describe:
            std::memcpy(record.description, "changed", 7);
            result = KVXUserSet(&record, &status);
            break;
        case Op::Delete:
            result = KVXUserDelete(&record, &status);
            break;
        case Op::DeleteList:
            result = KVXUserAddDeleteList(&record.id, &status);
            break;
        case Op::Password: {
            tdKVXPWCHANGE change{};
            // Eleven characters go into a zeroed structure, so the password ends in a zero. The
            // new password is the one field of the change that is filled in.
            std::memcpy(change.newPassword, "Taken-Over1", 11);
            result = KVXPasswordUserSet(&record, &change, &status);
            break;
        }
    }
    return {result, status};
}

// Each case on a workstation of its own: a super and a primary user, both
// with the user-management right, a secondary user and a guest.
class Workstation {
  public:
    // Both managers hold 0x20, so a difference between their results comes from the class and not
    // from a missing right. Each user has a key pair number of its own.
    Workstation() {
        ws_.addUser({.name = "root", .password = "Root-Pass1", .userClass = 4001, .keys = 1, .rights = 0x20});
        ws_.addUser({.name = "prim", .password = "Prim-Pass1", .userClass = 4002, .keys = 2, .rights = 0x20});
        ws_.addUser({.name = "sec", .password = "Sec-Pass1", .userClass = 4003, .keys = 3});
        ws_.addUser({.name = "visitor", .password = "Guest-Pass1", .userClass = 4004, .keys = 4});
    }
    LogonWorkstation& ws() { return ws_; }

  private:
    // Declared before ws_, so the temporary root is there before the workstation is built and goes
    // away after it.
    osv::testing::TempRoot root_;
    LogonWorkstation ws_;
};

TEST(UserRights, WhoMayChangeWhatTable) {
    struct Row {
        const char* caller;
        const char* target;
        Op op;
        // The expected status code. 0 stands for success, from which the test derives a result of
        // 1 and a changed user database.
        int code;
    };
    const Row rows[] = {
        // Rights: the super user gives them to the users below him, nobody
        // to the own record.
        {"root", "prim", Op::Rights, 0},
        {"root", "sec", Op::Rights, 0},
        {"root", "visitor", Op::Rights, 0},
        {"root", "root", Op::Rights, 31},
        {"prim", "prim", Op::Rights, 31},
        {"prim", "sec", Op::Rights, 31},
        {"prim", "visitor", Op::Rights, 31},
        {"prim", "root", Op::Rights, 31},
        // The super user's record is the super user's.
        {"prim", "root", Op::Disable, 31},
        {"prim", "root", Op::Describe, 31},
        {"prim", "root", Op::Delete, 31},
        {"prim", "root", Op::DeleteList, 31},
        {"prim", "root", Op::Password, 31},
        {"root", "root", Op::Describe, 0},
        // What managing users always was.
        {"prim", "sec", Op::Disable, 0},
        {"prim", "sec", Op::Describe, 0},
        {"prim", "sec", Op::Delete, 0},
        {"prim", "sec", Op::Password, 0},
        {"prim", "prim", Op::Describe, 0},
        {"root", "prim", Op::Disable, 0},
        {"root", "prim", Op::Password, 0},
        {"root", "prim", Op::Delete, 0},
    };
    // Holds the callers, not the targets. A row with a new caller needs an entry here, since at()
    // throws for a name it does not find.
    const std::map<std::string, std::string> passwords = {{"root", "Root-Pass1"}, {"prim", "Prim-Pass1"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.caller) + " -> " + row.target + ": " + opName(row.op));
        // A new station for every row, because rows that delete or disable a user would otherwise
        // change what later rows find.
        Workstation station;
        LogonWorkstation& ws = station.ws();
        ASSERT_EQ(ws.logOn(row.caller, passwords.at(row.caller)).first, 1);
        CKVXKernel& kernel = ws.kernel();
        // Taken after the logon, so that whatever the logon itself writes is not counted as the
        // operation's doing.
        const Bytes usersBefore = fileBytes(kernel.UserDb->FileName());
        const Bytes miniBefore = fileBytes(kernel.MiniDb->FileName());
        ws.audit().clear();

        const auto [result, status] = apply(kernel, row.op, row.target);
        EXPECT_EQ(result, row.code == 0 ? 1 : 0);
        EXPECT_EQ(codeOf(status), std::make_pair(row.code, 0));
        if (row.code != 0) {
            EXPECT_EQ(fileBytes(kernel.UserDb->FileName()), usersBefore);
            EXPECT_EQ(fileBytes(kernel.MiniDb->FileName()), miniBefore);
            EXPECT_TRUE(ws.audit().empty());
        } else {
            // The user database alone is compared on success. A permitted change need not reach
            // the mini database: disabling a primary user, for one, leaves that file as it was.
            EXPECT_NE(fileBytes(kernel.UserDb->FileName()), usersBefore);
        }
    }
}

// A primary user whose rights the super user cut raises them again on the
// own record, and the next process hands him the workstation key.
TEST(UserRights, APrimaryUserCannotGiveHimselfTheUninstallRight) {
    Workstation station;
    LogonWorkstation& ws = station.ws();
    ASSERT_EQ(ws.logOn("prim", "Prim-Pass1").first, 1);
    tdKVXUSER self{};
    tdKVXVALIDATE status{};
    ASSERT_EQ(KVXUserGetCurrent(&self, &status), 1);
    // The record comes from KVXUserGetCurrent and goes back with nothing but the rights changed,
    // as a program run by the user himself could do it.
    self.rights = 0xFF;
    EXPECT_EQ(KVXUserSet(&self, &status), 0);
    EXPECT_EQ(codeOf(status), std::make_pair(31, 0));

    ws.newProcess();
    tdKVXLOGON request{};
    std::memcpy(request.name, "prim", 4);
    // Ten characters in a zeroed field. The check at the end looks at 16 bytes, so it covers the
    // whole password and the zeros behind it.
    std::memcpy(request.password, "Prim-Pass1", 10);
    status = {};
    // The name and password are right, so the refusal rests on the rights in the store. It also
    // shows that the refused change above did not get there.
    EXPECT_EQ(KVXIsOkToUninstall(&request, &status), 0);
    EXPECT_TRUE(std::all_of(std::begin(request.password), std::begin(request.password) + 16,
                            [](char c) { return c == 0; }));
}

// Nor does a manager of another class make a super user, by adding or
// importing one, or replace the super user by importing over his name.
TEST(UserRights, OnlyTheSuperUserMakesOrReplacesASuperUser) {
    Workstation station;
    LogonWorkstation& ws = station.ws();
    ASSERT_EQ(ws.logOn("prim", "Prim-Pass1").first, 1);
    CKVXKernel& kernel = ws.kernel();
    tdKVXUSERTRANSFER exportRequest{};
    std::memcpy(exportRequest.name, "SEC", 3);
    exportRequest.fullRecord = 1;
    Bytes exported(8192, 0);
    tdKVXVALIDATE status{};
    ASSERT_EQ(KVXUserExport(&exportRequest, exported.data(), 8192, &status), 1) << status.code;
    // Gives the exported record another name. The data begins at offset 28 with the name, and 100
    // bytes are cleared first, so that no tail of the old name stays. The name is part of the
    // signed bytes, so the signature no longer fits.
    const auto renamed = [&](std::string_view name) {
        Bytes record = exported;
        std::memset(record.data() + 28, 0, 100);
        std::memcpy(record.data() + 28, name.data(), name.size());
        return record;
    };
    const auto import = [](Bytes record, std::uint16_t userClass) {
        // The callable owns its copy of the record, and mutable is needed because the import takes
        // a pointer to bytes that are not const.
        return [record, userClass](tdKVXVALIDATE* s) mutable {
            tdKVXUSERTRANSFER request{};
            // Without this the renamed records would fail on their signature, and the refusal
            // would say nothing about classes.
            request.acceptUnsigned = 1;
            request.userClass = userClass;
            return KVXUserImport(&request, record.data(), s);
        };
    };
    const Bytes usersBefore = fileBytes(kernel.UserDb->FileName());
    const Bytes miniBefore = fileBytes(kernel.MiniDb->FileName());
    struct Case {
        const char* what;
        std::function<int(tdKVXVALIDATE*)> call;
    };
    const Case cases[] = {
        {"add a super user",
         [](tdKVXVALIDATE* s) {
             tdKVXUSER record{};
             std::memcpy(record.name, "NEWSUPER", 8);
             record.userClass = 4001;
             record.origin = 3501;
             record.loggable = 1;
             tdKVXPWCHANGE password{};
             std::memcpy(password.newPassword, "New-Pass1", 9);
             return KVXUserAdd(&record, password.newPassword, s);
         }},
        {"import a super user", import(renamed("NEWSUPER"), 4001)},
        {"import over the super user", import(renamed("ROOT"), 4003)},
    };
    // The cases share one station and one snapshot. That holds as long as every case is refused; a
    // case that succeeds has to come after the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tdKVXVALIDATE refused{};
        EXPECT_EQ(c.call(&refused), 0);
        EXPECT_EQ(codeOf(refused), std::make_pair(31, 0));
        EXPECT_EQ(fileBytes(kernel.UserDb->FileName()), usersBefore);
        EXPECT_EQ(fileBytes(kernel.MiniDb->FileName()), miniBefore);
    }
    // Over a secondary user the import goes as before.
    tdKVXVALIDATE replaced{};
    // The counterpart to the last case: the same renamed record and the same class 4003, with
    // VISITOR in place of ROOT. That it succeeds shows that the refusal above was for the name and
    // not for the altered record.
    EXPECT_EQ(import(renamed("VISITOR"), 4003)(&replaced), 1) << replaced.code;
}

}  // namespace
}  // namespace osv::kvx::testing
