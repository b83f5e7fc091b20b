// The deleted-users table as a workstation walks it: opened by libhvadb32.so,
// walked by libt32db7.so, each row converted into the caller's record buffer.
// Every case runs on both backends.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "platform/enterprise/backend.h"
#include "platform/enterprise/backend_settings.h"
#include "platform/enterprise/hvadb32.h"
#include "platform/enterprise/t32db7.h"
#include "platform/enterprise/tests/support/postgres_server.h"
#include "platform/win/library.h"
#include "platform/win/registry.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"

using namespace osv::enterprise;
namespace fs = std::filesystem;

namespace {

using OpenFn = int16_t(THVDB_DELUSERS*, const char*);
using BlockFn = int16_t(THVDB_DELUSERS*);
using SkipFn = int16_t(void*, int32_t, int16_t);
using ReadFn = int16_t(void*);

// Byte i is byte i % 4 of n plus i, cut to eight bits. The first four bytes carry the whole of n,
// so different numbers give different identifiers. For n = 7 the bytes begin 7, 1, 2, 3, 11;
// adding i keeps the four groups from looking alike, so a shifted copy shows.
Identifier identifierNumber(int n) {
    Identifier id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>((n >> (8 * (i % 4))) + i);
    return id;
}

// Loads both libraries and calls them through their exported names, as a workstation would. The
// store itself is made and filled through openBackend, which reads the registry, so the settings
// must be in place before the first open.
class DeletedUsersWalk : public ::testing::TestWithParam<BackendType> {
  protected:
    void SetUp() override {
        if (GetParam() == BackendType::PostgreSQL) {
            std::string why;
            auto* server = osv::enterprise::testing::PostgresServer::get(&why);
            if (!server) GTEST_SKIP() << why;
            connection_ = server->newDatabase();
            // Has to come before openBackend below, or the tables would be created in the default
            // SQLite store instead of this database.
            configureRoot();
        }
        hvadb_ = osv::win::Library::load(fs::path(OSV_HVADB32).parent_path(), "HVADB32.DLL");
        t32_ = osv::win::Library::load(fs::path(OSV_T32DB7).parent_path(), "T32DB7.DLL");
        // Checked before the pointers are used; the lookups below would otherwise go through a
        // null library.
        ASSERT_TRUE(hvadb_ && t32_);
        // The names follow the 32-bit stdcall form, where the number after @ is the size of the
        // arguments in bytes: 8 for the two of this call, 12 for the three of the skip.
        open_ = hvadb_->function<OpenFn>("_THVDB_OpenDelUsers@8");
        convert_ = hvadb_->function<BlockFn>("_THVDB_KVXToDelUserData@4");
        close_ = hvadb_->function<BlockFn>("_THVDB_CloseDelUsers@4");
        skip_ = t32_->function<SkipFn>("_TDBRecordSkip@12");
        read_ = t32_->function<ReadFn>("_TDBRecordRead@4");
        ASSERT_TRUE(open_ && convert_ && close_ && skip_ && read_);
        path_ = (root_.dir() / "THVDUSER.DB").string();
        openBackend(path_, OpenMode::Create)->createTables();
    }

    // Points the current machine root's settings at the test's store.
    void configureRoot() const {
        // Only the PostgreSQL case sets connection_. For SQLite nothing is written, and a missing
        // Backend value already selects it.
        if (connection_.empty()) return;
        auto key = osv::win::Registry::create(osv::win::RegRoot::LocalMachine, kEnterpriseKey);
        key.writeString("Backend", "PostgreSQL");
        key.writeString("Connection", connection_);
    }

    // Adds the numbers from first up to first + count - 1 on a connection of its own, so it can be
    // called in the middle of a walk.
    void addDeleted(int first, int count) {
        auto db = openBackend(path_, OpenMode::Existing);
        for (int n = first; n < first + count; ++n)
            db->deleteUser("USER" + std::to_string(n), identifierNumber(n));
    }

    // One walk as the agent makes it; `eachRow` runs after each row is read.
    std::vector<std::pair<std::string, Identifier>> walk(const std::function<void()>& eachRow = {}) {
        std::vector<std::pair<std::string, Identifier>> seen;
        // Zero-filled, so the path copied in below is followed by its terminator.
        std::vector<char> workArea(kThvdbWorkAreaSize, 0);
        std::copy(path_.begin(), path_.end(), workArea.begin() + kThvdbWorkAreaPathOffset);
        std::vector<std::uint8_t> record(kThvdbDelUserRecordSize);
        // The table field has two uses: before the open it points to the work area, and after a
        // successful open it holds the table handle that the skip and read calls take.
        THVDB_DELUSERS block{workArea.data(), record.data()};
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot
        // be used in a function that returns one.
        EXPECT_EQ(open_(&block, workArea.data() + kThvdbWorkAreaPathOffset), 0);
        int16_t positioned = skip_(block.table, 1, kTdbSkipFirst);
        while (positioned == 0) {
            // A failed read ends the walk early, so the callers notice it as missing rows.
            if (read_(block.table) != 0) break;
            EXPECT_EQ(convert_(&block), 0);
            // Moves on before the record is used. The buffer must keep the converted row across
            // the skip, and eachRow runs when the table already stands on the following row, or at
            // the end.
            positioned = skip_(block.table, 1, kTdbSkipNext);
            Identifier id{};
            std::copy_n(record.begin() + kThvdbDelUserIdOffset, id.size(), id.begin());
            seen.emplace_back(reinterpret_cast<const char*>(record.data()), id);
            if (eachRow) eachRow();
        }
        EXPECT_EQ(close_(&block), 0);
        EXPECT_EQ(block.table, nullptr);
        return seen;
    }

    osv::testing::TempRoot root_;
    // These own the loaded libraries, and the function pointers below are usable only as long as
    // they stay loaded.
    std::unique_ptr<osv::win::Library> hvadb_, t32_;
    OpenFn* open_ = nullptr;
    BlockFn* convert_ = nullptr;
    BlockFn* close_ = nullptr;
    SkipFn* skip_ = nullptr;
    ReadFn* read_ = nullptr;
    std::string path_;
    std::string connection_;
};

TEST_P(DeletedUsersWalk, EmptyTableHasNoFirstRecord) {
    EXPECT_TRUE(walk().empty());
}

TEST_P(DeletedUsersWalk, RowsComeInTableOrderAcrossPages) {
    // More rows than one page holds, and a count that ends mid-page.
    addDeleted(0, 2 * kTdbPageRows + 7);
    const auto seen = walk();
    // Asserted before the loop so that a short or overlong walk is reported as such and not as a
    // row of wrong names.
    ASSERT_EQ(seen.size(), 2u * kTdbPageRows + 7);
    for (std::size_t n = 0; n < seen.size(); ++n) {
        EXPECT_EQ(seen[n].first, "USER" + std::to_string(n));
        EXPECT_EQ(seen[n].second, identifierNumber(static_cast<int>(n)));
    }
}

TEST_P(DeletedUsersWalk, RecordBufferHoldsNameAndIdentifierOnly) {
    {
        auto db = openBackend(path_, OpenMode::Existing);
        // A name of 100 characters is the longest case tried here, and it must come through whole,
        // with its terminator.
        db->deleteUser(std::string(100, 'N'), identifierNumber(7));
    }
    // Guard bytes on both sides of the buffer stay as they were.
    std::vector<std::uint8_t> area(kThvdbDelUserRecordSize + 64, 0xAB);
    // The buffer sits in the middle, with 32 guard bytes before it and 32 after it.
    std::uint8_t* record = area.data() + 32;
    THVDB_DELUSERS block{nullptr, record};
    ASSERT_EQ(open_(&block, path_.c_str()), 0);
    ASSERT_EQ(skip_(block.table, 1, kTdbSkipFirst), 0);
    // Nothing read yet: nothing to convert.
    EXPECT_EQ(convert_(&block), 1);
    ASSERT_EQ(read_(block.table), 0);
    // A missing buffer must fail without using up the row that was read: once the pointer is back,
    // the same row still converts.
    block.recordBuffer = nullptr;
    EXPECT_EQ(convert_(&block), 1);
    block.recordBuffer = record;
    ASSERT_EQ(convert_(&block), 0);
    for (std::size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(area[i], 0xAB);
        EXPECT_EQ(area[32 + kThvdbDelUserRecordSize + i], 0xAB);
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record)), std::string(100, 'N'));
    const Identifier id = identifierNumber(7);
    // Checks the whole record: the name, the 16 identifier bytes at their offset, and zero
    // elsewhere. The area was filled with 0xAB, so those zeros must be written by the conversion;
    // leaving the gaps untouched would fail.
    for (int i = 0; i < kThvdbDelUserRecordSize; ++i) {
        std::uint8_t expected = 0;
        if (i < 100) expected = 'N';
        if (i >= kThvdbDelUserIdOffset && i < kThvdbDelUserIdOffset + 16)
            expected = id[i - kThvdbDelUserIdOffset];
        ASSERT_EQ(record[i], expected) << "offset " << i;
    }
    EXPECT_EQ(close_(&block), 0);
}

TEST_P(DeletedUsersWalk, BadCallsFailAndHarmNothing) {
    addDeleted(0, 2);
    std::vector<std::uint8_t> record(kThvdbDelUserRecordSize);
    const std::string missing = (root_.dir() / "NONE.DB").string();
    THVDB_DELUSERS block{nullptr, record.data()};
    EXPECT_EQ(open_(&block, missing.c_str()), 1);
    EXPECT_EQ(block.table, nullptr);
    EXPECT_EQ(close_(&block), 0);  // after a failed open
    EXPECT_EQ(open_(nullptr, path_.c_str()), 1);
    EXPECT_EQ(open_(&block, nullptr), 1);  // no path given nor in a work area
    // A work area whose path has no end is refused.
    std::vector<char> unterminated(kThvdbWorkAreaSize, 'x');
    // With no path argument the open takes the path from the work area that the table field points
    // to. This one has no terminator anywhere, so the search has to stop at the end of the area.
    block.table = unterminated.data();
    EXPECT_EQ(open_(&block, nullptr), 1);
    EXPECT_EQ(block.table, nullptr);
    // Handles the libraries did not make.
    std::vector<std::uint8_t> junk(sizeof(TDB_TABLE), 0x5A);
    EXPECT_NE(skip_(nullptr, 1, kTdbSkipFirst), 0);
    // The junk is as large as a real table structure, so a check that reads its fields stays
    // within the vector.
    EXPECT_NE(skip_(junk.data(), 1, kTdbSkipFirst), 0);
    EXPECT_NE(read_(junk.data()), 0);
    block.table = junk.data();
    EXPECT_EQ(convert_(&block), 1);
    // Closing a foreign handle reports success but must not free it, because the memory belongs to
    // the vector.
    EXPECT_EQ(close_(&block), 0);

    ASSERT_EQ(open_(&block, path_.c_str()), 0);
    EXPECT_NE(read_(block.table), 0);                   // not positioned yet
    EXPECT_NE(skip_(block.table, 1, kTdbSkipNext), 0);  // nor here
    // Modes other than first and next are refused with their own code, and the table stays usable,
    // as the next call shows.
    for (int16_t mode : {0, 1, 3, 5, -1}) EXPECT_EQ(skip_(block.table, 1, mode), kTdbBadMode) << mode;
    ASSERT_EQ(skip_(block.table, 1, kTdbSkipFirst), 0);
    // A count of 0 is refused and must not move the position: the next skip still reaches the
    // second of the two rows, and only the one after it finds no record.
    EXPECT_EQ(skip_(block.table, 0, kTdbSkipNext), kTdbBadMode);
    EXPECT_EQ(skip_(block.table, 1, kTdbSkipNext), 0);
    EXPECT_EQ(skip_(block.table, 1, kTdbSkipNext), kTdbNoRecord);
    EXPECT_NE(read_(block.table), 0);  // past the end
    EXPECT_EQ(close_(&block), 0);
    // The first close cleared the table field, so the second has nothing left to release and still
    // returns 0.
    EXPECT_EQ(close_(&block), 0);  // twice
}

TEST_P(DeletedUsersWalk, RowAddedDuringWalkIsSeenAtMostOnce) {
    // Three rows more than a page, so a page boundary is crossed while rows are being added.
    addDeleted(0, kTdbPageRows + 3);
    int next = 1000;
    const auto seen = walk([&] {
        // One addition for each row read, up to two pages' worth. Without that limit a walk that
        // sees its own additions might not end.
        if (next < 1000 + 2 * kTdbPageRows) addDeleted(next++, 1);
    });
    std::set<Identifier> ids;
    for (const auto& [name, id] : seen) EXPECT_TRUE(ids.insert(id).second) << name;
    // The rows there at the start are all seen.
    for (int n = 0; n < kTdbPageRows + 3; ++n) EXPECT_TRUE(ids.count(identifierNumber(n))) << n;
    // A new walk sees the starting rows and all the additions; next - 1000 is the number really
    // added. During the first walk an added row could be seen or missed, but not seen twice.
    EXPECT_EQ(walk().size(), static_cast<std::size_t>(kTdbPageRows + 3 + (next - 1000)));
}

TEST_P(DeletedUsersWalk, WalksWhileTheConsoleAdds) {
    constexpr int kAdded = 1000;
    // Written by the console thread and read by five walkers, so it must be atomic.
    std::atomic<bool> done{false};
    std::thread console([&] {
        auto db = openBackend(path_, OpenMode::Existing);
        for (int n = 0; n < kAdded; ++n) db->deleteUser("USER" + std::to_string(n), identifierNumber(n));
        done = true;
    });
    std::vector<std::thread> walkers;
    std::atomic<int> repeated{0};
    for (int w = 0; w < 5; ++w) {
        walkers.emplace_back([&] {
            while (!done) {
                // A new set for each walk, since only a repeat within one walk counts; later walks
                // see the same rows again by design.
                std::set<Identifier> ids;
                for (const auto& row : walk())
                    if (!ids.insert(row.second).second) ++repeated;
            }
        });
    }
    // The console is joined first because the walkers loop until it has set done.
    console.join();
    for (auto& t : walkers) t.join();
    EXPECT_EQ(repeated, 0);
    EXPECT_EQ(walk().size(), static_cast<std::size_t>(kAdded));
}

TEST_P(DeletedUsersWalk, FiveRootsWalkInTheirOwnProcessesWhileTheConsoleAdds) {
    constexpr int kRoots = 5;
    constexpr int kAdded = 1000;
    // The test creates this file to tell the walkers that no more rows will come.
    const fs::path stop = root_.dir() / "stop";
    std::vector<std::unique_ptr<osv::testing::ChildProcess>> walkers;
    for (int i = 0; i < kRoots; ++i) {
        const fs::path ws = root_.dir() / ("ws" + std::to_string(i));
        fs::create_directories(ws);
        ::setenv("OSTRIVAL_ROOT", ws.c_str(), 1);
        // Settings belong to a root, so each walker's root needs its own copy. It must be written
        // after OSTRIVAL_ROOT points there and before the child starts, as the child inherits that
        // variable at its start.
        configureRoot();
        walkers.push_back(std::make_unique<osv::testing::ChildProcess>(std::vector<std::string>{
            OSV_WALK_CHILD, fs::path(OSV_HVADB32).parent_path().string(), path_, stop.string()}));
    }
    ::setenv("OSTRIVAL_ROOT", root_.dir().c_str(), 1);
    // Every walker is under way before the console adds.
    for (auto& w : walkers) ASSERT_EQ(w->readLine(std::chrono::seconds(60)), "first 0");
    // The walkers have each reported a first walk of 0 rows by now, so the additions really
    // overlap with their walking.
    addDeleted(0, kAdded);
    // Made only after the last addition, so the walk a child makes after seeing it can find all
    // 1000 rows.
    std::ofstream(stop).put('\n');
    long total = 0;
    for (int i = 0; i < kRoots; ++i) {
        SCOPED_TRACE("root " + std::to_string(i));
        ASSERT_EQ(walkers[i]->wait(std::chrono::seconds(120)), 0) << walkers[i]->output();
        // Starting at -1 keeps a value that was not parsed from passing as a good result.
        long walks = -1, repeated = -1, last = -1;
        ASSERT_EQ(std::sscanf(walkers[i]->output().c_str(), "walks %ld repeated %ld last %ld", &walks,
                              &repeated, &last),
                  3)
            << walkers[i]->output();
        EXPECT_EQ(repeated, 0);
        // The final walk of each child must have seen the full table, however many rows the
        // earlier ones found.
        EXPECT_EQ(last, kAdded);
        // The number of walks depends on timing, so it is printed below and not checked.
        total += walks;
    }
    std::printf("five roots: %ld walks while %d deletions were added\n", total, kAdded);
}

// The readable names replace gtest's numeric suffixes, so a failure shows which backend it
// happened on.
INSTANTIATE_TEST_SUITE_P(Backends, DeletedUsersWalk,
                         ::testing::Values(BackendType::SQLite, BackendType::PostgreSQL),
                         [](const auto& info) {
                             return info.param == BackendType::SQLite ? "SQLite" : "PostgreSQL";
                         });

}  // namespace
