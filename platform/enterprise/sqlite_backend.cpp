/*
 * Keeps users, reported records, audit rows and deleted identifiers in four tables of one SQLite
 * file, and hands the store out as a Backend. Reads prepare a Statement, step through it and copy
 * the columns out; writes do the same inside a WriteTransaction, which rolls back unless commit()
 * succeeded. SQLite failures become EnterpriseError. One connection serves the whole object and is
 * opened without SQLite's own mutex, so two threads must not use one object at the same time. A
 * new store needs createTables() before its rows can be read or written.
 */
#include "platform/enterprise/sqlite_backend.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace osv::enterprise {

namespace {

// A statement that meets another connection's lock may keep retrying for 30000 ms, that is 30 s,
// before it fails as busy.
constexpr int kBusyTimeoutMs = 30000;

// AUTOINCREMENT keeps a sequence number from being given out again even after the highest row is
// gone, so a reader may resume after the last number it saw. The UNIQUE identifier in
// deleted_users is what lets deleteUser ignore a repeat. IF NOT EXISTS leaves stored rows alone
// when the schema runs again.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users(
  name TEXT PRIMARY KEY NOT NULL,
  kind INTEGER NOT NULL,
  record BLOB NOT NULL,
  identifier BLOB);
CREATE TABLE IF NOT EXISTS reported(
  name TEXT PRIMARY KEY NOT NULL,
  record BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS audit(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  user_name TEXT NOT NULL,
  code INTEGER NOT NULL,
  success INTEGER NOT NULL,
  year_byte INTEGER NOT NULL,
  month INTEGER NOT NULL,
  day INTEGER NOT NULL,
  hour INTEGER NOT NULL,
  minute INTEGER NOT NULL,
  second INTEGER NOT NULL,
  line1 TEXT NOT NULL,
  line2 TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS deleted_users(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  identifier BLOB NOT NULL UNIQUE,
  name TEXT NOT NULL);
)sql";

// sqlite3_errmsg speaks of the connection's latest call, so this must come before any other SQLite
// call on db.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw EnterpriseError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

// One prepared statement, finalized when it goes.
class Statement {
  public:
    // When the prepare fails, the constructor throws and the destructor does not run; SQLite
    // leaves stmt_ null in that case, so there is nothing to finalize.
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail(db, "prepare");
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameter indexes start at 1, while the column indexes of the readers below start at 0.
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's text need not live
    // until step().
    Statement& bind(int index, std::string_view text) {
        check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int index, const std::uint8_t* data, std::size_t size) {
        // A zero-length blob still binds as a blob, not as NULL.
        static const std::uint8_t kNone = 0;
        // An empty vector's data() may be null, and SQLite binds a null pointer as NULL, which the
        // NOT NULL record columns would refuse.
        check(
            sqlite3_bind_blob(stmt_, index, size ? data : &kNone, static_cast<int>(size), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int index, std::int64_t value) {
        check(sqlite3_bind_int64(stmt_, index, value));
        return *this;
    }
    Statement& bindNull(int index) {
        check(sqlite3_bind_null(stmt_, index));
        return *this;
    }

    // true while a row is there.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        // Any other code, such as a broken constraint or a lock wait that ran out, ends in an
        // exception; fail() does not return.
        fail(db_, "statement");
    }
    // Binding alone changes nothing in the database: an insert or delete takes effect when it is
    // stepped. Rows that come back are discarded.
    void run() {
        while (step()) {
        }
    }

    std::string text(int column) const {
        // The pointer is fetched before the byte count, because a conversion to UTF-8 can change
        // the length. Using the count keeps embedded zero bytes. NULL reads as an empty string.
        const auto* p = sqlite3_column_text(stmt_, column);
        return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt_, column))
                 : std::string();
    }
    Bytes blob(int column) const {
        // SQLite gives a null pointer for an empty blob as well as for NULL, so both read as empty
        // Bytes; isNull() tells them apart. The copy is needed because the pointer is only good
        // until the next step().
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
        const int n = sqlite3_column_bytes(stmt_, column);
        return p ? Bytes(p, p + n) : Bytes();
    }
    bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }

  private:
    void check(int rc) {
        if (rc != SQLITE_OK) fail(db_, "bind");
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// An immediate write transaction: committed by commit(), rolled back when it
// goes otherwise.
class WriteTransaction {
  public:
    // IMMEDIATE takes the write lock at the start, so the wait for another writer happens here and
    // not halfway through the work. If it throws, the destructor does not run and no rollback is
    // tried.
    explicit WriteTransaction(sqlite3* db) : db_(db) { exec("BEGIN IMMEDIATE"); }
    ~WriteTransaction() {
        // The result is ignored: an exception may already be on its way, and SQLite may have
        // rolled back by itself.
        if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
        exec("COMMIT");
        // Reached only when COMMIT succeeded; after a failed one done_ is still false and the
        // destructor rolls back.
        done_ = true;
    }

  private:
    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db_, sql);
    }
    sqlite3* db_;
    bool done_ = false;
};

// Accepts a blob of exactly the Identifier's size. NULL and any other length give nullopt, so the
// memcpy neither reads too far nor leaves an identifier partly filled.
std::optional<Identifier> identifierOf(const Statement& s, int column) {
    if (s.isNull(column)) return std::nullopt;
    const Bytes b = s.blob(column);
    if (b.size() != Identifier().size()) return std::nullopt;
    Identifier id{};
    std::memcpy(id.data(), b.data(), id.size());
    return id;
}

// Relies on the column order name, kind, record, identifier, which findUser and users both select;
// change all three together.
UserEntry userFrom(const Statement& s) {
    UserEntry u;
    u.name = s.text(0);
    u.kind = static_cast<UserKind>(s.integer(1));
    u.record = s.blob(2);
    u.identifier = identifierOf(s, 3);
    return u;
}

class SqliteBackend final : public Backend {
  public:
    SqliteBackend(const std::string& path, OpenMode mode) {
        // SQLITE_OPEN_CREATE is absent in both modes, so SQLite itself never makes the file: in
        // OpenMode::Existing a missing path fails.
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
        if (mode == OpenMode::Create) {
            // The file is made here, so that it is 0600 from its first byte
            // (SQLite gives its journal files the database file's mode).
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            // An existing file is no error here: without O_EXCL and O_TRUNC it keeps its contents,
            // and also its mode.
            if (fd < 0) throw EnterpriseError("cannot create " + path + ": " + std::strerror(errno));
            ::close(fd);
        }
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            // A failed open usually still yields a handle; its message has to be copied before the
            // handle is closed.
            const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            db_ = nullptr;
            throw EnterpriseError("cannot open " + path + ": " + why);
        }
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        sqlite3_extended_result_codes(db_, 1);
        // This setting belongs to the connection and is not stored in the file, so it is made at
        // every open. In WAL mode FULL syncs the log at each commit.
        exec("PRAGMA synchronous=FULL");
        exec("PRAGMA foreign_keys=ON");
        if (mode == OpenMode::Create) {
            // WAL mode is kept in the file, so every later opener has it.
            Statement wal(db_, "PRAGMA journal_mode=WAL");
            if (!wal.step() || wal.text(0) != "wal") throw EnterpriseError("cannot use WAL mode on " + path);
        } else {
            // Opening does not read the file; make a file that is not a
            // database fail here rather than at the first statement.
            exec("SELECT count(*) FROM sqlite_schema");
        }
    }
    ~SqliteBackend() override { sqlite3_close_v2(db_); }

    // One transaction covers the whole schema, so a failure leaves none of the new tables behind.
    void createTables() override {
        WriteTransaction t(db_);
        exec(kSchema);
        t.commit();
    }

    // The comparison is by bytes, so case counts: a user stored as ALICE is not found as alice.
    std::optional<UserEntry> findUser(std::string_view name) override {
        Statement s(db_, "SELECT name, kind, record, identifier FROM users WHERE name = ?1");
        s.bind(1, name);
        if (!s.step()) return std::nullopt;
        return userFrom(s);
    }

    void putUser(const UserEntry& user) override {
        WriteTransaction t(db_);
        // OR REPLACE drops the old row of that name and inserts a new one, so a user without an
        // identifier also clears one stored earlier. Being declared after t, the statement is
        // finalized before any rollback.
        Statement s(db_,
                    "INSERT OR REPLACE INTO users(name, kind, record, identifier) VALUES(?1, ?2, ?3, ?4)");
        s.bind(1, user.name).bind(2, static_cast<std::int64_t>(user.kind));
        s.bind(3, user.record.data(), user.record.size());
        if (user.identifier)
            s.bind(4, user.identifier->data(), user.identifier->size());
        else
            s.bindNull(4);
        s.run();
        t.commit();
    }

    std::vector<UserEntry> users() override {
        Statement s(db_, "SELECT name, kind, record, identifier FROM users ORDER BY name");
        std::vector<UserEntry> out;
        while (s.step()) out.push_back(userFrom(s));
        return out;
    }

    void putReport(const ReportedUser& report) override {
        WriteTransaction t(db_);
        Statement s(db_, "INSERT OR REPLACE INTO reported(name, record) VALUES(?1, ?2)");
        s.bind(1, report.name).bind(2, report.record.data(), report.record.size());
        s.run();
        t.commit();
    }

    std::optional<ReportedUser> findReport(std::string_view name) override {
        Statement s(db_, "SELECT name, record FROM reported WHERE name = ?1");
        s.bind(1, name);
        if (!s.step()) return std::nullopt;
        return ReportedUser{s.text(0), s.blob(1)};
    }

    std::vector<ReportedUser> reports() override {
        Statement s(db_, "SELECT name, record FROM reported ORDER BY name");
        std::vector<ReportedUser> out;
        while (s.step()) out.push_back(ReportedUser{s.text(0), s.blob(1)});
        return out;
    }

    // All three changes share one transaction, so no reader sees the user gone while the
    // identifier is not yet listed. A name that has no rows deletes nothing, and the identifier is
    // still listed.
    void deleteUser(std::string_view name, const Identifier& identifier) override {
        WriteTransaction t(db_);
        Statement(db_, "DELETE FROM users WHERE name = ?1").bind(1, name).run();
        Statement(db_, "DELETE FROM reported WHERE name = ?1").bind(1, name).run();
        // A repeated identifier keeps its first row, with the old sequence and name, and the call
        // still succeeds.
        Statement(db_, "INSERT OR IGNORE INTO deleted_users(identifier, name) VALUES(?1, ?2)")
            .bind(1, identifier.data(), identifier.size())
            .bind(2, name)
            .run();
        t.commit();
    }

    bool isDeleted(const Identifier& identifier) override {
        Statement s(db_, "SELECT 1 FROM deleted_users WHERE identifier = ?1");
        s.bind(1, identifier.data(), identifier.size());
        return s.step();
    }

    std::vector<DeletedUser> deletedUsers() override {
        Statement s(db_, "SELECT identifier, name FROM deleted_users ORDER BY seq");
        std::vector<DeletedUser> out;
        while (s.step()) {
            const auto id = identifierOf(s, 0);
            // A blob of the wrong size is left out rather than failing the whole list.
            if (!id) continue;
            out.push_back(DeletedUser{*id, s.text(1)});
        }
        return out;
    }

    // Reads onward from a sequence number that is itself excluded; 0 starts at the beginning, as
    // the numbers start at 1. With rows 1, 2 and 5 and a limit of 2, a call after 0 gives 1 and 2,
    // and a call after 2 gives 5.
    std::vector<ListedDeletedUser> deletedUsersAfter(std::int64_t afterSequence, std::size_t limit) override {
        Statement s(db_,
                    "SELECT seq, identifier, name FROM deleted_users WHERE seq > ?1 ORDER BY seq LIMIT ?2");
        s.bind(1, afterSequence).bind(2, static_cast<std::int64_t>(limit));
        std::vector<ListedDeletedUser> out;
        while (s.step()) {
            const auto id = identifierOf(s, 1);
            if (!id) continue;
            out.push_back(ListedDeletedUser{s.integer(0), DeletedUser{*id, s.text(2)}});
        }
        return out;
    }

    // LIMIT 0 returns no row; the test is the prepare, which throws when the table or its seq
    // column is missing.
    void checkAuditTable() override { Statement(db_, "SELECT seq FROM audit LIMIT 0").run(); }

    std::int64_t appendAudit(const AuditRow& r) override {
        WriteTransaction t(db_);
        insertAudit(r);
        // seq is an INTEGER PRIMARY KEY and so is the rowid itself. SQLite keeps this value per
        // connection, so other writers cannot change it.
        const std::int64_t sequence = sqlite3_last_insert_rowid(db_);
        t.commit();
        return sequence;
    }

    // All rows are stored or none: a failure midway rolls back those already inserted. The batch
    // also costs one commit instead of one per row.
    void appendAuditBatch(const std::vector<AuditRow>& rows) override {
        WriteTransaction t(db_);
        for (const auto& r : rows) insertAudit(r);
        t.commit();
    }

    std::vector<StoredAuditRow> auditRows() override {
        Statement s(
            db_,
            "SELECT seq, user_name, code, success, year_byte, month, day, hour, minute, second, line1, line2"
            " FROM audit ORDER BY seq");
        std::vector<StoredAuditRow> out;
        while (s.step()) {
            StoredAuditRow r;
            r.sequence = s.integer(0);
            r.row.userName = s.text(1);
            // The casts undo the widening done in insertAudit, and the indexes follow the order of
            // the SELECT list.
            r.row.code = static_cast<std::int32_t>(s.integer(2));
            r.row.success = static_cast<std::int32_t>(s.integer(3));
            r.row.yearByte = static_cast<std::uint8_t>(s.integer(4));
            r.row.month = static_cast<std::uint8_t>(s.integer(5));
            r.row.day = static_cast<std::uint8_t>(s.integer(6));
            r.row.hour = static_cast<std::uint8_t>(s.integer(7));
            r.row.minute = static_cast<std::uint8_t>(s.integer(8));
            r.row.second = static_cast<std::uint8_t>(s.integer(9));
            r.row.line1 = s.text(10);
            r.row.line2 = s.text(11);
            out.push_back(std::move(r));
        }
        return out;
    }

  private:
    // Starts no transaction itself; appendAudit and appendAuditBatch each hold one around it. seq
    // is not in the column list, so SQLite assigns it.
    void insertAudit(const AuditRow& r) {
        Statement s(db_,
                    "INSERT INTO audit(user_name, code, success, year_byte, month, day, hour, minute, second,"
                    " line1, line2) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
        s.bind(1, r.userName).bind(2, std::int64_t{r.code}).bind(3, std::int64_t{r.success});
        s.bind(4, std::int64_t{r.yearByte}).bind(5, std::int64_t{r.month}).bind(6, std::int64_t{r.day});
        s.bind(7, std::int64_t{r.hour}).bind(8, std::int64_t{r.minute}).bind(9, std::int64_t{r.second});
        s.bind(10, r.line1).bind(11, r.line2);
        s.run();
    }

    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db_, sql);
    }

    sqlite3* db_ = nullptr;
};

}  // namespace

std::unique_ptr<Backend> openSqliteBackend(const std::string& path, OpenMode mode) {
    // SQLite would take an empty name as a private temporary database that vanishes on closing.
    if (path.empty()) throw EnterpriseError("no database path");
    return std::make_unique<SqliteBackend>(path, mode);
}

}  // namespace osv::enterprise
