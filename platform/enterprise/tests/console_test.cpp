/*
 * Runs the store's console commands through runConsole, compares exit status and text, and then
 * opens the store directly to see what really changed. The fixture prepares an exported user ALICE
 * as a slot in memory and as a file, but no store, so a test begins with the create command.
 * Status 0 means done, 1 a command that failed, and 2 wrong usage. The last test starts the built
 * program to see that it gives the same statuses.
 */
#include "platform/enterprise/console.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "platform/enterprise/backend.h"
#include "platform/enterprise/tests/enterprise_fixture.h"
#include "platform/win/byte_order.h"
#include "platform/win/testing/child_process.h"

using namespace osv::enterprise;
using namespace osv::enterprise::testing;
using osv::kvx::testing::TestWorkstation;
namespace fs = std::filesystem;

namespace {

struct ConsoleRun {
    int status;
    std::string out;
    std::string err;
};

// Output and errors are captured apart, so a test can require that a failure is explained on the
// error stream.
ConsoleRun console(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = runConsole(args, out, err);
    return ConsoleRun{status, out.str(), err.str()};
}

class EnterpriseConsole : public ::testing::Test {
  protected:
    void SetUp() override {
        ws_.emplace();
        ws_->installSigner();
        db_ = (root_.dir() / "THVDUSER.DB").string();
        alice_ = exportedSlot(*ws_, "ALICE");
        aliceFile_ = (root_.dir() / "ALICE.DEU").string();
        // The file as the control center keeps it: the slot's allocated size.
        writeFile(aliceFile_, Bytes(alice_.begin(), alice_.begin() + osv::win::loadU32(alice_.data())));
    }
    // Opens in Existing mode, so it throws until a create command has run. Used as a temporary, it
    // closes again at the end of the statement.
    std::unique_ptr<Backend> store() { return openBackend(db_, OpenMode::Existing); }

    osv::testing::TempRoot root_;
    std::optional<TestWorkstation> ws_;
    std::string db_;
    // The full slot. Its first 32-bit number is the allocated size, and the file at aliceFile_
    // holds only that many bytes from the front.
    Bytes alice_;
    std::string aliceFile_;
};

}  // namespace

TEST_F(EnterpriseConsole, CommandsChangeTheStoreAsTheySay) {
    const std::string out = (root_.dir() / "OUT.DEU").string();
    const std::string bad = (root_.dir() / "BAD.DEU").string();
    writeFile(bad, Bytes(300, 0x41));
    const std::string big = (root_.dir() / "BIG.DEU").string();
    Bytes bigSlot = alice_;
    // One byte more than the full slot, to meet the length check with contents that are otherwise
    // good.
    bigSlot.push_back(0);
    writeFile(big, bigSlot);
    const std::string damaged = (root_.dir() / "DAMAGED.DEU").string();
    Bytes damagedSlot = alice_;
    // The user record's area lengths no longer add up to its data.
    osv::win::storeU16(damagedSlot.data() + 28 + 320, 0x7FFF);
    writeFile(damaged, damagedSlot);

    struct Step {
        std::vector<std::string> args;
        int status;
        std::string outHas;  // a part of the output, or of the error text on failure
    };
    // Order matters, as the commands share one store: list fails before create, and the second
    // create must change nothing. create makes one missing folder, "new", but not two levels,
    // "no/such". Names are upper-cased on the way in, so "bob" is stored as BOB and "alice"
    // deletes ALICE. CAROL cannot be deleted because a refused entry carries no identifier.
    const Step steps[] = {
        {{"list", db_}, 1, "cannot open"},
        {{"create", db_}, 0, "created"},
        {{"create", db_}, 1, "exists already; nothing was changed"},
        {{"create", (root_.dir() / "new" / "THVDUSER.DB").string()}, 0, "created"},
        {{"create", (root_.dir() / "no" / "such" / "THVDUSER.DB").string()},
         1,
         "no such folder: " + (root_.dir() / "no").string()},
        {{"add-user", db_, aliceFile_}, 0, "added ALICE"},
        {{"add-user", db_, bad}, 1, "does not hold an exported user"},
        {{"add-user", db_, big}, 1, "longer than a user record"},
        {{"add-user", db_, damaged}, 1, "does not hold a whole user record"},
        {{"add-user", db_, (root_.dir() / "NONE.DEU").string()}, 1, "cannot read"},
        {{"add-public", db_, "bob"}, 0, "added BOB"},
        {{"add-public", db_, std::string(101, 'x')}, 1, "not a user name"},
        {{"refuse", db_, "Carol"}, 0, "refused CAROL"},
        {{"reported", db_, "ALICE", out}, 1, "no workstation reported ALICE"},
        {{"delete-user", db_, "carol"}, 1, "no identifier is known for CAROL"},
        {{"delete-user", db_, "alice"}, 0, "deleted ALICE"},
        {{"delete-user", db_, "nobody"}, 1, "no identifier"},
        {{"list", db_}, 0, "user\tBOB\tpublic\t"},
        {{"list", db_}, 0, "user\tCAROL\trefused\t-\n"},
        {{"list", db_}, 0, "deleted\tALICE\t"},
        {{"deleted", db_}, 0, "\tALICE\t"},
        {{"deleted", (root_.dir() / "NONE.DB").string()}, 1, ""},
        {{"deleted"}, 2, "usage"},
        {{"frobnicate", db_}, 2, "usage"},
        {{"add-user", db_}, 2, "usage"},
        {{}, 2, "usage"},
    };
    for (const auto& s : steps) {
        const ConsoleRun r = console(s.args);
        // The last step passes no arguments at all, so there is no first one to name in the
        // message.
        const std::string where = s.args.empty() ? "(nothing)" : s.args[0];
        EXPECT_EQ(r.status, s.status) << where << ": " << r.err;
        // On success the expected part must be in the output, on failure in the error text.
        EXPECT_NE((s.status == 0 ? r.out : r.err).find(s.outHas), std::string::npos)
            << where << " gave: " << r.out << r.err;
    }
    auto db = store();
    EXPECT_FALSE(db->findUser("ALICE"));
    EXPECT_TRUE(db->isDeleted(identifierOf("ALICE")));
    // BOB and CAROL remain; ALICE was added and deleted, and the rejected files left no entry
    // behind.
    EXPECT_EQ(db->users().size(), 2u);
    // The failed reported command must not leave even an empty file at its target.
    EXPECT_FALSE(fs::exists(out));
    // The enterprise's users are nobody else's to read.
    EXPECT_EQ(fs::status(root_.dir() / "new").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(EnterpriseConsole, AddedUserIsWhatTheLibraryHandsOut) {
    ASSERT_EQ(console({"create", db_}).status, 0);
    ASSERT_EQ(console({"add-user", db_, aliceFile_}).status, 0);
    const auto user = store()->findUser("ALICE");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->kind, UserKind::Exported);
    // The record is the file's bytes unchanged, at the allocated size and not padded out to the
    // full slot.
    EXPECT_EQ(user->record, readFile(aliceFile_));
    EXPECT_EQ(user->identifier, identifierOf("ALICE"));
}

TEST_F(EnterpriseConsole, WritesAReportedUserAsAPrivateFile) {
    ASSERT_EQ(console({"create", db_}).status, 0);
    const Bytes report(alice_.begin(), alice_.begin() + osv::win::loadU32(alice_.data()));
    // Put in directly, since no console command in these tests files a report.
    store()->putReport({"ALICE", report});
    const std::string out = (root_.dir() / "ALICE-REPORTED.DEU").string();
    const ConsoleRun r = console({"reported", db_, "alice", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(out), report);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The written file goes back in as an offered user.
    EXPECT_EQ(console({"add-user", db_, out}).status, 0);
    // A folder that is not there: an error, no file.
    EXPECT_EQ(console({"reported", db_, "ALICE", (root_.dir() / "no" / "x.DEU").string()}).status, 1);
    // A user deleted by the console can still be named by its report alone.
    store()->putReport({"DAVE", exportedSlot(*ws_, "DAVE")});
    // DAVE has no user entry, so the identifier can only be taken from the reported record. The
    // same command then removes that report.
    EXPECT_EQ(console({"delete-user", db_, "dave"}).status, 0);
    EXPECT_TRUE(store()->isDeleted(identifierOf("DAVE")));
    EXPECT_FALSE(store()->findReport("DAVE"));
}

TEST_F(EnterpriseConsole, DeletedListsTheTableInWalkOrderAcrossPages) {
    ASSERT_EQ(console({"create", db_}).status, 0);
    constexpr int kUsers = 600;  // more than two of the listing's pages
    {
        auto db = store();
        for (int n = 0; n < kUsers; ++n) {
            // The number is spread over two bytes because one would repeat after 256 and a
            // repeated identifier adds no row. For n = 599, which is 0x257, the bytes are 0x57 and
            // 0x02. U0 and U256 share their first byte, so a listing sorted by identifier would
            // not come out in the order expected below.
            Identifier id{};
            id[0] = static_cast<std::uint8_t>(n);
            id[1] = static_cast<std::uint8_t>(n >> 8);
            db->deleteUser("U" + std::to_string(n), id);
        }
    }
    const ConsoleRun r = console({"deleted", db_});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        const auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        // Takes the second field, the text between the first and second tab, and compares it with
        // the name due at this position.
        EXPECT_EQ(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1), "U" + std::to_string(n)) << line;
        ++n;
    }
    // The loop checks only the lines that came; this catches a listing that stops early, for
    // instance at a page end.
    EXPECT_EQ(n, kUsers);
}

TEST_F(EnterpriseConsole, TheProgramRunsTheSameCommands) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // The cases share one store, so create and add-user must come before the list that is expected
    // to show ALICE.
    const Case cases[] = {
        {{"create", db_}, 0},
        {{"add-user", db_, aliceFile_}, 0},
        {{"list", db_}, 0},
        {{"list"}, 2},
        {{"list", (root_.dir() / "NONE.DB").string()}, 1},
    };
    for (const auto& c : cases) {
        // The program's own path goes first, as argv[0], followed by the command and its
        // arguments.
        std::vector<std::string> argv{OSV_HVADB_CONSOLE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = osv::testing::run(argv);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        if (c.args[0] == "list" && c.status == 0) {
            EXPECT_NE(r.output.find("user\tALICE\texported"), std::string::npos);
        }
    }
}
