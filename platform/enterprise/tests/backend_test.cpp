/*
 * Checks that a store behaves the same on SQLite and on PostgreSQL, then checks the SQLite file
 * itself and the registry value that picks a backend. A parameterised case starts in SetUp, which
 * gets connection text from its table entry, skips when there is none, and creates the tables in a
 * fresh place. The case then opens that store in Existing mode, often on a new connection, so that
 * what it reads has to come from the stored data. The SQLite and settings cases build their own
 * temporary root and do not use the fixture.
 */
#include "platform/enterprise/backend.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/enterprise/backend_settings.h"
#include "platform/enterprise/postgresql_backend.h"
#include "platform/enterprise/sqlite_backend.h"
#include "platform/enterprise/tests/support/postgres_server.h"
#include "platform/win/registry.h"
#include "platform/win/testing/temp_root.h"

using namespace osv::enterprise;
namespace fs = std::filesystem;

namespace {

// Repeats one byte through the whole identifier, so two values differ exactly when their bytes do:
// idWith(1) and idWith(9) are different users.
Identifier idWith(std::uint8_t b) {
    Identifier id{};
    id.fill(b);
    return id;
}

// One fill byte serves the record and the identifier, so a test can work out what to expect: fill
// 9 gives forty bytes of 9 and idWith(9). A Refused entry has neither; its record is empty, its
// identifier is nullopt and fill is ignored.
UserEntry entry(std::string name, UserKind kind, std::uint8_t fill) {
    UserEntry u{std::move(name), kind, Bytes(kind == UserKind::Refused ? 0 : 40, fill), std::nullopt};
    if (kind != UserKind::Refused) u.identifier = idWith(fill);
    return u;
}

// One backend under test: how to make a fresh place for stores (its
// connection text; nullopt with the reason when the backend cannot be tested
// here) and how to open a store there.
struct BackendUnderTest {
    const char* name;
    // Only an engaged optional lets the case run. SetUp tests for nullopt, not for empty text, so
    // a backend that needs no connection text still returns a string.
    std::function<std::optional<std::string>(std::string* why)> prepare;
    std::function<std::unique_ptr<Backend>(const std::string& connection, const std::string& path, OpenMode)>
        open;
};

// The names also become test name suffixes, and gtest requires those to be unique and free of
// spaces and punctuation.
const BackendUnderTest kBackends[] = {
    {"SQLite", [](std::string*) { return std::optional<std::string>(""); },
     [](const std::string&, const std::string& path, OpenMode mode) {
         return openSqliteBackend(path, mode);
     }},
    {"PostgreSQL",
     [](std::string* why) -> std::optional<std::string> {
         // A null server leaves the reason in why, which SetUp prints as the skip message.
         auto* server = osv::enterprise::testing::PostgresServer::get(why);
         if (!server) return std::nullopt;
         return server->newDatabase();
     },
     openPostgresBackend},
};

class EnterpriseBackend : public ::testing::TestWithParam<BackendUnderTest> {
  protected:
    void SetUp() override {
        std::string why;
        const auto connection = GetParam().prepare(&why);
        // GTEST_SKIP returns from SetUp and gtest then leaves the test body out, so the
        // dereference below is reached only with a value.
        if (!connection) GTEST_SKIP() << why;
        connection_ = *connection;
        path_ = (root_.dir() / "THVDUSER.DB").string();
        // The backend is a temporary that is destroyed at the end of this statement, so the test
        // body starts with no connection left over from here.
        GetParam().open(connection_, path_, OpenMode::Create)->createTables();
    }
    // Each call makes a separate Backend owned by the caller. In a chain such as
    // open()->putUser(...) it is gone at the semicolon.
    std::unique_ptr<Backend> open() { return GetParam().open(connection_, path_, OpenMode::Existing); }
    std::unique_ptr<Backend> create() { return GetParam().open(connection_, path_, OpenMode::Create); }

    osv::testing::TempRoot root_;
    std::string connection_;
    std::string path_;
};

}  // namespace

TEST_P(EnterpriseBackend, KeepsUsersReportsAndDeletedUsers) {
    // Each step runs on a connection of its own, so every result comes from
    // the store, not from a connection's memory.
    struct Step {
        const char* what;
        std::function<void(Backend&)> act;
    };
    // The steps form one story and depend on their order: each finds the rows its predecessors
    // left, so inserting or moving a step changes the counts and names expected later.
    const Step steps[] = {
        {"an empty store",
         [](Backend& db) {
             EXPECT_FALSE(db.findUser("ALICE"));
             EXPECT_TRUE(db.users().empty());
             EXPECT_TRUE(db.reports().empty());
             EXPECT_TRUE(db.deletedUsers().empty());
         }},
        {"users of each kind",
         [](Backend& db) {
             db.putUser(entry("ALICE", UserKind::Exported, 1));
             db.putUser(entry("BOB", UserKind::Public, 2));
             db.putUser(entry("CAROL", UserKind::Refused, 0));
         }},
        {"they read back",
         [](Backend& db) {
             const auto a = db.findUser("ALICE");
             // An ASSERT inside a lambda returns from that lambda only. The remaining steps still
             // run, so one early failure can bring others after it.
             ASSERT_TRUE(a);
             EXPECT_EQ(a->kind, UserKind::Exported);
             EXPECT_EQ(a->record, Bytes(40, 1));
             EXPECT_EQ(a->identifier, idWith(1));
             const auto c = db.findUser("CAROL");
             ASSERT_TRUE(c);
             EXPECT_EQ(c->kind, UserKind::Refused);
             EXPECT_TRUE(c->record.empty());
             EXPECT_FALSE(c->identifier);
             // Names are keys as given: callers upper-case them.
             EXPECT_FALSE(db.findUser("alice"));
             ASSERT_EQ(db.users().size(), 3u);
             EXPECT_EQ(db.users()[1].name, "BOB");
         }},
        {"a user replaced by name", [](Backend& db) { db.putUser(entry("ALICE", UserKind::Public, 9)); }},
        {"only the new entry is left",
         [](Backend& db) {
             // Three users before and three after: putUser with a known name overwrites the row
             // instead of adding a fourth. The kind and the record must both be the new ones.
             EXPECT_EQ(db.users().size(), 3u);
             EXPECT_EQ(db.findUser("ALICE")->kind, UserKind::Public);
             EXPECT_EQ(db.findUser("ALICE")->record, Bytes(40, 9));
         }},
        {"reports, one replacing another",
         [](Backend& db) {
             // Reports are keyed by name and need no user entry; DAVE has none. The two ALICE
             // records differ in length as well as content, 10 bytes against 12, so a partial
             // overwrite would show.
             db.putReport({"ALICE", Bytes(10, 1)});
             db.putReport({"DAVE", Bytes(10, 4)});
             db.putReport({"ALICE", Bytes(12, 2)});
         }},
        {"the later report stays",
         [](Backend& db) {
             EXPECT_EQ(db.findReport("ALICE")->record, Bytes(12, 2));
             ASSERT_EQ(db.reports().size(), 2u);
             EXPECT_FALSE(db.findReport("EVE"));
         }},
        {"a user deleted", [](Backend& db) { db.deleteUser("ALICE", idWith(9)); }},
        {"entry and report gone, identifier listed",
         [](Backend& db) {
             EXPECT_FALSE(db.findUser("ALICE"));
             EXPECT_FALSE(db.findReport("ALICE"));
             EXPECT_TRUE(db.findReport("DAVE"));
             EXPECT_TRUE(db.isDeleted(idWith(9)));
             // idWith(1) was ALICE's identifier until she was replaced. Deletion lists the
             // identifier passed to it, not those the name had earlier.
             EXPECT_FALSE(db.isDeleted(idWith(1)));
         }},
        {"more deletions, one of them again",
         [](Backend& db) {
             // DAVE has only a report, ALICE2 brings an identifier that is listed already, and
             // NOBODY has neither entry nor report. All three calls must go through without an
             // exception.
             db.deleteUser("DAVE", idWith(4));
             db.deleteUser("ALICE2", idWith(9));
             db.deleteUser("NOBODY", idWith(7));
         }},
        {"listed once each, in order, under the first name",
         [](Backend& db) {
             const auto d = db.deletedUsers();
             // Four deletions used the identifiers 9, 4, 9 and 7, so three rows remain. The
             // identifier is the key of this list, and the second 9 neither adds a row nor renames
             // ALICE to ALICE2. Having 9 before 4 shows that rows come in order of deletion, not
             // of identifier.
             ASSERT_EQ(d.size(), 3u);
             EXPECT_EQ(d[0].name, "ALICE");
             EXPECT_EQ(d[0].identifier, idWith(9));
             EXPECT_EQ(d[1].name, "DAVE");
             EXPECT_EQ(d[2].name, "NOBODY");
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // The connection closes at the end of the loop body, before the next step opens its own.
        auto db = open();
        step.act(*db);
    }
}

TEST_P(EnterpriseBackend, TextsAreValuesNeverStatements) {
    // Quotes, statement ends, a parameter marker and LIKE wildcards: each would change the meaning
    // of a statement if the name were pasted into its text.
    const char* names[] = {"O'BRIEN", "X'); DROP TABLE users; --", "\"; DELETE FROM reported; --", "?1",
                           "%_*"};
    auto db = open();
    for (const char* n : names) {
        // The five users share the identifier idWith(3) and must still be kept apart, since
        // entries are keyed by name.
        db->putUser(entry(n, UserKind::Public, 3));
        db->putReport({n, Bytes(5, 3)});
    }
    for (const char* n : names) {
        EXPECT_TRUE(db->findUser(n)) << n;
        EXPECT_TRUE(db->findReport(n)) << n;
    }
    EXPECT_EQ(db->users().size(), std::size(names));
    // An equality lookup finds nothing here, while a LIKE comparison would match the stored names.
    EXPECT_FALSE(db->findUser("%"));
}

TEST_P(EnterpriseBackend, CreatingAgainKeepsWhatIsThere) {
    open()->putUser(entry("ALICE", UserKind::Exported, 1));
    // Create mode and createTables must both accept a store that has its tables and rows already.
    create()->createTables();
    EXPECT_TRUE(open()->findUser("ALICE"));
}

TEST_P(EnterpriseBackend, KeepsAuditRowsInCommitOrder) {
    auto db = open();
    db->checkAuditTable();
    EXPECT_TRUE(db->auditRows().empty());
    AuditRow r;
    r.userName = "O'BRIEN";
    r.code = 80;
    r.success = 1;
    r.yearByte = 255;  // stored as given
    r.month = 12;
    r.line1 = std::string(80, 'x');
    r.line2 = "";
    const std::int64_t first = db->appendAudit(r);
    r.code = 0;
    r.yearByte = 0;
    // Appended through a second connection, so the growing sequence has to come from the store and
    // not from a counter in one object.
    const std::int64_t second = open()->appendAudit(r);
    // Only growth is required; the numbers may have gaps.
    EXPECT_GT(second, first);
    const auto rows = open()->auditRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].sequence, first);
    EXPECT_EQ(rows[0].row.userName, "O'BRIEN");
    EXPECT_EQ(rows[0].row.code, 80);
    EXPECT_EQ(rows[0].row.yearByte, 255);
    EXPECT_EQ(rows[0].row.line1, std::string(80, 'x'));
    EXPECT_EQ(rows[1].row.code, 0);
    EXPECT_EQ(rows[1].row.yearByte, 0);

    // A batch is one transaction: all its rows, after the others, in order.
    std::vector<AuditRow> batch(3, r);
    // Codes 40, 41 and 42 mark the positions in the batch. Two rows exist already, so these are
    // expected at indexes 2, 3 and 4.
    for (int i = 0; i < 3; ++i) batch[i].code = 40 + i;
    open()->appendAuditBatch(batch);
    const auto all = open()->auditRows();
    ASSERT_EQ(all.size(), 5u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(all[2 + i].row.code, 40 + i);
    EXPECT_GT(all[2].sequence, second);
}

INSTANTIATE_TEST_SUITE_P(Backends, EnterpriseBackend, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EnterpriseSqlite, NewFilesArePrivateAndInWalMode) {
    osv::testing::TempRoot root;
    const std::string path = (root.dir() / "THVDUSER.DB").string();
    ::umask(0);
    // With a umask of 0 the system removes no permission bits, so the 0600 checked below must come
    // from the backend's own doing.
    openSqliteBackend(path, OpenMode::Create)->createTables();
    ::umask(022);
    auto db = openSqliteBackend(path, OpenMode::Existing);
    // A write on a connection that stays open gives the journal files a reason to exist while the
    // loop looks at them.
    db->putUser(entry("ALICE", UserKind::Public, 1));
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat st {};
        if (::stat((path + suffix).c_str(), &st) != 0) continue;  // journal files come and go
        EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
    }
    // WAL mode is recorded in the database file, so a plain SQLite connection that sets nothing
    // can report it.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA journal_mode", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal");
    // The statement must be finalized first; sqlite3_close refuses with SQLITE_BUSY while one is
    // outstanding.
    sqlite3_finalize(s);
    sqlite3_close(raw);
}

TEST(EnterpriseSqlite, OpeningNeverMakesAStoreOrTakesAnotherFile) {
    osv::testing::TempRoot root;
    const fs::path missing = root.dir() / "MISSING.DB";
    EXPECT_THROW(openSqliteBackend(missing.string(), OpenMode::Existing), EnterpriseError);
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_THROW(openSqliteBackend("", OpenMode::Existing), EnterpriseError);
    const fs::path text = root.dir() / "TEXT.DB";
    // The temporary stream closes at the end of the statement, so all 4096 bytes are on disk
    // before the file is opened as a database.
    std::ofstream(text) << std::string(4096, 'x');
    EXPECT_THROW(openSqliteBackend(text.string(), OpenMode::Existing), EnterpriseError);
    // Create mode must refuse a foreign file too, instead of writing a store over it.
    EXPECT_THROW(openSqliteBackend(text.string(), OpenMode::Create), EnterpriseError);
    // A database without the tables fails at its first call, not silently.
    const fs::path bare = root.dir() / "BARE.DB";
    // Opening in Create mode makes the database but no tables; those come only from createTables.
    openSqliteBackend(bare.string(), OpenMode::Create);
    EXPECT_THROW(openSqliteBackend(bare.string(), OpenMode::Existing)->findUser("X"), EnterpriseError);
}

TEST(EnterpriseSqlite, AWriterWaitsForAnotherWriter) {
    osv::testing::TempRoot root;
    const std::string path = (root.dir() / "THVDUSER.DB").string();
    openSqliteBackend(path, OpenMode::Create)->createTables();
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, before anything is written, so the other
    // connection meets a writer without any race over timing.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto db = openSqliteBackend(path, OpenMode::Existing);
    // Readers are not held up by a writer (WAL).
    EXPECT_FALSE(db->findUser("ALICE"));
    // The lock has to be released from another thread because this one is blocked inside putUser.
    // The main thread leaves holder alone until the join.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    });
    db->putUser(entry("ALICE", UserKind::Public, 1));  // waits, then goes through
    release.join();
    sqlite3_close(holder);
    EXPECT_TRUE(db->findUser("ALICE"));
}

TEST(EnterpriseSettings, BackendTypeFromTheRegistry) {
    struct Case {
        std::optional<std::string> value;
        BackendType type;
    };
    // A missing value means SQLite. Case is ignored but the rest must match exactly: "sqlite" is
    // accepted, while "SQLite " with its trailing space is Unknown.
    const Case cases[] = {
        {std::nullopt, BackendType::SQLite},     {"", BackendType::SQLite},
        {"SQLite", BackendType::SQLite},         {"sqlite", BackendType::SQLite},
        {"PostgreSQL", BackendType::PostgreSQL}, {"POSTGRESQL", BackendType::PostgreSQL},
        {"Oracle", BackendType::Unknown},        {"SQLite ", BackendType::Unknown},
    };
    for (const auto& c : cases) {
        // A new root for each case keeps a value written for one from being read by the next.
        osv::testing::TempRoot root;
        if (c.value)
            osv::win::Registry::create(osv::win::RegRoot::LocalMachine, kEnterpriseKey)
                .writeString("Backend", *c.value);
        EXPECT_EQ(readBackendSettings().type, c.type) << c.value.value_or("(none)");
    }
}

TEST(EnterpriseSettings, AnUnknownBackendIsAnErrorNotAnotherStore) {
    osv::testing::TempRoot root;
    const std::string path = (root.dir() / "THVDUSER.DB").string();
    // A good SQLite store lies at the path, so the exception below can only come from the setting
    // and not from a missing file.
    openSqliteBackend(path, OpenMode::Create)->createTables();
    osv::win::Registry::create(osv::win::RegRoot::LocalMachine, kEnterpriseKey)
        .writeString("Backend", "Oracle");
    EXPECT_THROW(openBackend(path, OpenMode::Existing), EnterpriseError);
}
