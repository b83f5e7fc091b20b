#include "platform/enterprise/postgresql_backend.h"

#include <libpq-fe.h>

#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/win/text.h"

namespace osv::enterprise {

namespace {

const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS osv_stores(
  store TEXT PRIMARY KEY);
CREATE TABLE IF NOT EXISTS osv_users(
  store TEXT NOT NULL,
  name TEXT NOT NULL,
  kind INTEGER NOT NULL,
  record BYTEA NOT NULL,
  identifier BYTEA,
  PRIMARY KEY(store, name));
CREATE TABLE IF NOT EXISTS osv_reported(
  store TEXT NOT NULL,
  name TEXT NOT NULL,
  record BYTEA NOT NULL,
  PRIMARY KEY(store, name));
CREATE TABLE IF NOT EXISTS osv_deleted_users(
  seq BIGSERIAL PRIMARY KEY,
  store TEXT NOT NULL,
  identifier BYTEA NOT NULL,
  name TEXT NOT NULL,
  UNIQUE(store, identifier));
CREATE TABLE IF NOT EXISTS osv_audit(
  seq BIGSERIAL PRIMARY KEY,
  store TEXT NOT NULL,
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
)sql";

// A parameter of a statement: text, or bytes sent as binary.
struct Param {
    std::string value;
    bool binary = false;
    bool null = false;

    static Param text(std::string_view v) { return Param{std::string(v), false, false}; }
    static Param number(std::int64_t v) { return Param{std::to_string(v), false, false}; }
    static Param bytes(const std::uint8_t* p, std::size_t n) {
        return Param{std::string(reinterpret_cast<const char*>(p), n), true, false};
    }
    static Param none() { return Param{{}, false, true}; }
};

class Result {
  public:
    explicit Result(PGresult* r) : r_(r) {}
    ~Result() { PQclear(r_); }
    Result(Result&& other) noexcept : r_(std::exchange(other.r_, nullptr)) {}
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    Result& operator=(Result&&) = delete;

    PGresult* get() const { return r_; }

    int rows() const { return PQntuples(r_); }
    bool isNull(int row, int col) const { return PQgetisnull(r_, row, col) != 0; }
    std::string text(int row, int col) const {
        return std::string(PQgetvalue(r_, row, col), PQgetlength(r_, row, col));
    }
    std::int64_t number(int row, int col) const { return std::stoll(text(row, col)); }
    Bytes bytes(int row, int col) const {
        std::size_t n = 0;
        unsigned char* p =
            PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(r_, row, col)), &n);
        if (!p) throw EnterpriseError("cannot read a stored value");
        Bytes out(p, p + n);
        PQfreemem(p);
        return out;
    }

  private:
    PGresult* r_;
};

// A failed statement, a lost connection or a timeout: an error with the
// server's words.
void check(const Result& r, const char* what) {
    const ExecStatusType status = r.get() ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
    const char* message = r.get() ? PQresultErrorMessage(r.get()) : "no result";
    throw EnterpriseError(std::string("enterprise database: ") + message + " (" +
                          std::string(what).substr(0, 40) + ")");
}

std::optional<Identifier> identifierFrom(const Result& r, int row, int col) {
    if (r.isNull(row, col)) return std::nullopt;
    const Bytes b = r.bytes(row, col);
    if (b.size() != Identifier().size()) return std::nullopt;
    Identifier id{};
    std::memcpy(id.data(), b.data(), id.size());
    return id;
}

// The connection text as given, refused when it holds a password.
void checkConnection(const std::string& connection) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connection.c_str(), &error);
    if (!options) {
        const std::string why = error ? error : "out of memory";
        PQfreemem(error);
        throw EnterpriseError("the connection setting cannot be read: " + why);
    }
    bool password = false;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val) password = true;
    }
    PQconninfoFree(options);
    if (password)
        throw EnterpriseError(
            "the connection setting holds a password; use the password file or peer or certificate "
            "authentication");
}

class PostgresBackend final : public Backend {
  public:
    PostgresBackend(const std::string& connection, const std::string& path, OpenMode mode)
        : store_(postgresStoreKey(path)) {
        if (store_.empty()) throw EnterpriseError("no database path");
        checkConnection(connection);
        // The caller's text comes last, so it may set its own timeout; the
        // statements' bound is ours.
        const char* keys[] = {"connect_timeout", "options", "dbname", nullptr};
        const char* values[] = {"30", "-c statement_timeout=30000 -c lock_timeout=30000", connection.c_str(),
                                nullptr};
        conn_ = PQconnectdbParams(keys, values, 1);
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
            const std::string why = conn_ ? PQerrorMessage(conn_) : "out of memory";
            PQfinish(conn_);
            conn_ = nullptr;
            throw EnterpriseError("cannot reach the enterprise database server: " + why);
        }
        // The server's notices ("already exists, skipping") are not errors and
        // would only clutter the programs' output.
        PQsetNoticeProcessor(
            conn_, [](void*, const char*) {}, nullptr);
        if (mode == OpenMode::Existing) {
            Result r = query("SELECT 1 FROM osv_stores WHERE store = $1", {Param::text(store_)});
            if (r.rows() == 0) throw EnterpriseError("the enterprise database has no store " + store_);
        }
    }
    ~PostgresBackend() override { PQfinish(conn_); }

    void createTables() override {
        exec("BEGIN");
        try {
            // Several consoles creating at once: one at a time.
            exec("SELECT pg_advisory_xact_lock(7253001)");
            exec(kSchema);
            query("INSERT INTO osv_stores(store) VALUES($1) ON CONFLICT DO NOTHING", {Param::text(store_)});
            exec("COMMIT");
        } catch (...) {
            rollback();
            throw;
        }
    }

    std::optional<UserEntry> findUser(std::string_view name) override {
        Result r =
            query("SELECT name, kind, record, identifier FROM osv_users WHERE store = $1 AND name = $2",
                  {Param::text(store_), Param::text(name)});
        if (r.rows() == 0) return std::nullopt;
        return userFrom(r, 0);
    }

    void putUser(const UserEntry& u) override {
        query(
            "INSERT INTO osv_users(store, name, kind, record, identifier) VALUES($1, $2, $3, $4, $5) "
            "ON CONFLICT(store, name) DO UPDATE SET kind = EXCLUDED.kind, record = EXCLUDED.record, "
            "identifier = EXCLUDED.identifier",
            {Param::text(store_), Param::text(u.name), Param::number(static_cast<int>(u.kind)),
             Param::bytes(u.record.data(), u.record.size()),
             u.identifier ? Param::bytes(u.identifier->data(), u.identifier->size()) : Param::none()});
    }

    std::vector<UserEntry> users() override {
        Result r = query(
            "SELECT name, kind, record, identifier FROM osv_users WHERE store = $1 ORDER BY name COLLATE "
            "\"C\"",
            {Param::text(store_)});
        std::vector<UserEntry> out;
        for (int i = 0; i < r.rows(); ++i) out.push_back(userFrom(r, i));
        return out;
    }

    void putReport(const ReportedUser& report) override {
        query(
            "INSERT INTO osv_reported(store, name, record) VALUES($1, $2, $3) "
            "ON CONFLICT(store, name) DO UPDATE SET record = EXCLUDED.record",
            {Param::text(store_), Param::text(report.name),
             Param::bytes(report.record.data(), report.record.size())});
    }

    std::optional<ReportedUser> findReport(std::string_view name) override {
        Result r = query("SELECT name, record FROM osv_reported WHERE store = $1 AND name = $2",
                         {Param::text(store_), Param::text(name)});
        if (r.rows() == 0) return std::nullopt;
        return ReportedUser{r.text(0, 0), r.bytes(0, 1)};
    }

    std::vector<ReportedUser> reports() override {
        Result r = query("SELECT name, record FROM osv_reported WHERE store = $1 ORDER BY name COLLATE \"C\"",
                         {Param::text(store_)});
        std::vector<ReportedUser> out;
        for (int i = 0; i < r.rows(); ++i) out.push_back(ReportedUser{r.text(i, 0), r.bytes(i, 1)});
        return out;
    }

    void deleteUser(std::string_view name, const Identifier& identifier) override {
        exec("BEGIN");
        try {
            query("DELETE FROM osv_users WHERE store = $1 AND name = $2",
                  {Param::text(store_), Param::text(name)});
            query("DELETE FROM osv_reported WHERE store = $1 AND name = $2",
                  {Param::text(store_), Param::text(name)});
            query(
                "INSERT INTO osv_deleted_users(store, identifier, name) VALUES($1, $2, $3) "
                "ON CONFLICT(store, identifier) DO NOTHING",
                {Param::text(store_), Param::bytes(identifier.data(), identifier.size()), Param::text(name)});
            exec("COMMIT");
        } catch (...) {
            rollback();
            throw;
        }
    }

    bool isDeleted(const Identifier& identifier) override {
        Result r = query("SELECT 1 FROM osv_deleted_users WHERE store = $1 AND identifier = $2",
                         {Param::text(store_), Param::bytes(identifier.data(), identifier.size())});
        return r.rows() > 0;
    }

    std::vector<DeletedUser> deletedUsers() override {
        Result r = query("SELECT identifier, name FROM osv_deleted_users WHERE store = $1 ORDER BY seq",
                         {Param::text(store_)});
        std::vector<DeletedUser> out;
        for (int i = 0; i < r.rows(); ++i) {
            const auto id = identifierFrom(r, i, 0);
            if (id) out.push_back(DeletedUser{*id, r.text(i, 1)});
        }
        return out;
    }

    std::vector<ListedDeletedUser> deletedUsersAfter(std::int64_t afterSequence, std::size_t limit) override {
        Result r = query(
            "SELECT seq, identifier, name FROM osv_deleted_users WHERE store = $1 AND seq > $2 ORDER BY seq "
            "LIMIT $3",
            {Param::text(store_), Param::number(afterSequence),
             Param::number(static_cast<std::int64_t>(limit))});
        std::vector<ListedDeletedUser> out;
        for (int i = 0; i < r.rows(); ++i) {
            const auto id = identifierFrom(r, i, 1);
            if (id) out.push_back(ListedDeletedUser{r.number(i, 0), DeletedUser{*id, r.text(i, 2)}});
        }
        return out;
    }

    void checkAuditTable() override { query("SELECT seq FROM osv_audit LIMIT 0", {}); }

    std::int64_t appendAudit(const AuditRow& a) override {
        Result r = query(
            "INSERT INTO osv_audit(store, user_name, code, success, year_byte, month, day, hour, minute, "
            "second, "
            "line1, line2) VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) RETURNING seq",
            {Param::text(store_), Param::text(a.userName), Param::number(a.code), Param::number(a.success),
             Param::number(a.yearByte), Param::number(a.month), Param::number(a.day), Param::number(a.hour),
             Param::number(a.minute), Param::number(a.second), Param::text(a.line1), Param::text(a.line2)});
        return r.number(0, 0);
    }

    void appendAuditBatch(const std::vector<AuditRow>& rows) override {
        exec("BEGIN");
        try {
            for (const auto& r : rows) appendAudit(r);
            exec("COMMIT");
        } catch (...) {
            rollback();
            throw;
        }
    }

    std::vector<StoredAuditRow> auditRows() override {
        Result r = query(
            "SELECT seq, user_name, code, success, year_byte, month, day, hour, minute, second, line1, line2 "
            "FROM osv_audit WHERE store = $1 ORDER BY seq",
            {Param::text(store_)});
        std::vector<StoredAuditRow> out;
        for (int i = 0; i < r.rows(); ++i) {
            StoredAuditRow s;
            s.sequence = r.number(i, 0);
            s.row.userName = r.text(i, 1);
            s.row.code = static_cast<std::int32_t>(r.number(i, 2));
            s.row.success = static_cast<std::int32_t>(r.number(i, 3));
            s.row.yearByte = static_cast<std::uint8_t>(r.number(i, 4));
            s.row.month = static_cast<std::uint8_t>(r.number(i, 5));
            s.row.day = static_cast<std::uint8_t>(r.number(i, 6));
            s.row.hour = static_cast<std::uint8_t>(r.number(i, 7));
            s.row.minute = static_cast<std::uint8_t>(r.number(i, 8));
            s.row.second = static_cast<std::uint8_t>(r.number(i, 9));
            s.row.line1 = r.text(i, 10);
            s.row.line2 = r.text(i, 11);
            out.push_back(std::move(s));
        }
        return out;
    }

  private:
    UserEntry userFrom(const Result& r, int row) {
        UserEntry u;
        u.name = r.text(row, 0);
        u.kind = static_cast<UserKind>(r.number(row, 1));
        u.record = r.bytes(row, 2);
        u.identifier = identifierFrom(r, row, 3);
        return u;
    }

    // A statement without parameters (several allowed).
    void exec(const char* sql) {
        Result r(PQexec(conn_, sql));
        check(r, sql);
    }

    void rollback() { PQclear(PQexec(conn_, "ROLLBACK")); }

    Result query(const char* sql, const std::vector<Param>& params) {
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        for (const auto& p : params) {
            values.push_back(p.null ? nullptr : p.value.data());
            lengths.push_back(static_cast<int>(p.value.size()));
            formats.push_back(p.binary ? 1 : 0);
        }
        Result r(PQexecParams(conn_, sql, static_cast<int>(params.size()), nullptr, values.data(),
                              lengths.data(), formats.data(), 0));
        check(r, sql);
        return r;
    }

    std::string store_;
    PGconn* conn_ = nullptr;
};

}  // namespace

std::string postgresStoreKey(const std::string& path) {
    std::string name = path;
    for (char& c : name)
        if (c == '\\') c = '/';
    const auto slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    return win::toUpper(name);
}

std::unique_ptr<Backend> openPostgresBackend(const std::string& connection, const std::string& path,
                                             OpenMode mode) {
    return std::make_unique<PostgresBackend>(connection, path, mode);
}

}  // namespace osv::enterprise
