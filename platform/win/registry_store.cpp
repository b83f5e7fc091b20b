#include "platform/win/registry_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/win/machine_root.h"
#include "platform/win/text.h"

namespace osv::win::detail {
namespace {

// How long an operation waits for another process that holds the store.
constexpr int kBusyTimeoutMs = 30000;
// Connections one thread keeps open at once (one per machine root it used).
constexpr std::size_t kMaxStoresPerThread = 8;
constexpr int kSchemaVersion = 1;

constexpr const char* kSchema = R"sql(
CREATE TABLE keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  UNIQUE(parent, folded));
CREATE TABLE vals(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key INTEGER NOT NULL,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key, folded));
INSERT INTO keys(id, parent, name, folded) VALUES
  (1, NULL, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),
  (2, NULL, 'HKEY_USERS', 'HKEY_USERS');
PRAGMA user_version = 1;
)sql";

bool isBusy(int rc) {
    int primary = rc & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Errors that mean this process cannot write the store or make the files
// beside it that writing needs.
bool cannotWrite(int rc) {
    int primary = rc & 0xFF;
    return primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN || primary == SQLITE_PERM ||
           rc == SQLITE_IOERR_SHMOPEN;
}

// Whether this process may make files beside the store (its log and index).
bool folderWritable(const std::string& file) {
    std::string::size_type slash = file.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    return ::access(folder.c_str(), W_OK) == 0;
}

// The store's name as an SQLite URI with the given query.
std::string storeUri(const std::string& file, const char* query) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out = "file:";
    for (unsigned char c : file) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 0x0F];
        }
    }
    out += '?';
    out += query;
    return out;
}

// Connections of one thread. A process made by fork() inherits the cache of
// the forking thread; those connections belong to the parent and are dropped
// without being closed (closing them could checkpoint or remove the parent's
// write-ahead log).
struct StoreCache {
    pid_t pid = ::getpid();
    std::vector<std::unique_ptr<Store>> stores;  // most recently used last

    void forgetInherited() {
        for (auto& s : stores) (void)s.release();
        stores.clear();
        pid = ::getpid();
    }
    ~StoreCache() {
        if (pid != ::getpid()) forgetInherited();
    }
};

thread_local StoreCache tlsStores;

// Serialises the threads of this process that find the store file missing:
// the descriptor that makes it is closed before another thread can see the
// file and open a connection that locks it.
std::mutex& storeCreationMutex() {
    static std::mutex m;
    return m;
}

// Makes the store file, private to its owner from its first byte, when it is
// missing (SQLite would make it with the process's default mode, and gives its
// log and index files the mode of the store). The file is never opened here
// once it exists: closing any descriptor of a file drops every POSIX lock this
// process holds on it, the locks of SQLite's own connections included. false
// when this process may not make it.
bool makeStoreFileIfMissing(const std::string& file) {
    std::lock_guard lock(storeCreationMutex());
    if (::access(file.c_str(), F_OK) == 0) return true;
    if (errno != ENOENT)
        throw RegistryError(RegistryError::Code::Store,
                            "registry store " + file + ": " + std::strerror(errno));
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno == EEXIST) return true;
    if (errno == EACCES || errno == EPERM || errno == EROFS) return false;
    throw RegistryError(RegistryError::Code::Store, "registry store " + file + ": " + std::strerror(errno));
}

}  // namespace

Store::Store(std::string file) : file_(std::move(file)) {
    if (makeStoreFileIfMissing(file_)) {
        try {
            // The file exists: SQLite never makes it, so never with its own mode.
            open(file_, SQLITE_OPEN_READWRITE);
            // A file this process may only read is opened that way silently.
            if (sqlite3_db_readonly(db_, "main") == 0) {
                setUp();
                return;
            }
        } catch (const RegistryError&) {
            // Only a folder that cannot be written makes the store read-only:
            // running short of descriptors, say, fails the same way for a
            // moment and must not leave this thread reading for good.
            if (!cannotWrite(failedRc_) || folderWritable(file_)) {
                close();
                throw;
            }
        }
        close();
    }
    openForReading();
}

Store::~Store() {
    close();
}

void Store::open(const std::string& name, int flags) {
    int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        close();
        failedRc_ = rc;
        throw RegistryError(RegistryError::Code::Store, "registry store " + file_ + ": " + msg);
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db_, 1);
}

void Store::close() noexcept {
    for (auto& c : cache_) sqlite3_finalize(c.stmt);
    cache_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

std::int64_t Store::schemaVersion() {
    Query q(*this, "PRAGMA user_version");
    q.step();
    return q.integer(0);
}

void Store::openForReading() {
    struct stat st {};
    if (::stat(file_.c_str(), &st) != 0)
        throw RegistryError(
            RegistryError::Code::Store,
            "registry store " + file_ + " is missing and cannot be made here: " + std::strerror(errno));
    // Reading a store kept with a write-ahead log needs the log's index
    // file. Where a writer left one, it is shared for reading; where none is
    // left and none can be made, nothing can change the store either, so it
    // is read as it lies.
    const char* const ways[] = {"mode=ro", "immutable=1"};
    for (const char* way : ways) {
        try {
            open(storeUri(file_, way), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
            std::int64_t v = schemaVersion();
            if (v != kSchemaVersion)
                throw RegistryError(RegistryError::Code::Store,
                                    "registry store " + file_ +
                                        (v == 0 ? std::string(" is empty and cannot be written")
                                                : " has an unknown format version " + std::to_string(v)));
            readOnly_ = true;
            return;
        } catch (const RegistryError&) {
            close();
            if (way == ways[1] || !cannotWrite(failedRc_)) throw;
        }
    }
}

void Store::requireWritable() const {
    if (readOnly_)
        throw RegistryError(
            RegistryError::Code::ReadOnly,
            "registry store " + file_ + " is read-only here: the machine root cannot be written");
}

void Store::setUp() {
    // Write-ahead logging lets readers go on while one process writes. The
    // switch needs the file to itself for a moment, and the busy handler is
    // not consulted for it, so wait here while another process holds it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db_, "PRAGMA journal_mode=WAL", -1, &st, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(st);
        std::string mode =
            (rc == SQLITE_ROW) ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "";
        sqlite3_finalize(st);
        if (rc == SQLITE_ROW && mode == "wal") break;
        if (!isBusy(rc) && rc != SQLITE_ROW) fail(rc, "cannot switch to write-ahead logging");
        if (std::chrono::steady_clock::now() > deadline)
            fail(SQLITE_BUSY, "cannot switch to write-ahead logging");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Every committed write reaches the disk before the call returns.
    exec("PRAGMA synchronous=FULL");

    if (schemaVersion() == kSchemaVersion) return;
    writeTransaction(*this, [&] {
        std::int64_t v = schemaVersion();
        if (v == 0) {
            exec(kSchema);
        } else if (v != kSchemaVersion) {
            throw RegistryError(
                RegistryError::Code::Store,
                "registry store " + file_ + " has an unknown format version " + std::to_string(v));
        }
    });
}

void Store::exec(const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        fail(rc, msg);
    }
}

void Store::commit() {
    exec("COMMIT");
    depth = 0;
}

std::int64_t Store::lastInsertId() const {
    return sqlite3_last_insert_rowid(db_);
}

void Store::rollback() noexcept {
    depth = 0;
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Store::fail(int rc, std::string_view what) const {
    failedRc_ = rc;
    std::string text = "registry store " + file_ + ": " + std::string(what);
    if (isBusy(rc)) throw RegistryError(RegistryError::Code::Busy, text);
    if ((rc & 0xFF) == SQLITE_READONLY) throw RegistryError(RegistryError::Code::ReadOnly, text);
    throw RegistryError(RegistryError::Code::Store, text);
}

sqlite3_stmt* Store::acquire(const char* sql, bool& owned) {
    for (auto& c : cache_) {
        if (c.sql == sql && !c.busy) {
            c.busy = true;
            owned = false;
            return c.stmt;
        }
    }
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql, -1, &st, nullptr);
    if (rc != SQLITE_OK) fail(rc, sqlite3_errmsg(db_));
    bool cached = false;
    for (auto& c : cache_) cached |= (c.sql == sql);
    owned = cached;
    if (!cached) cache_.push_back({sql, st, true});
    return st;
}

void Store::release(sqlite3_stmt* stmt, bool owned) {
    if (owned) {
        sqlite3_finalize(stmt);
        return;
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    for (auto& c : cache_)
        if (c.stmt == stmt) c.busy = false;
}

Query::Query(Store& store, const char* sql) : store_(store), stmt_(store.acquire(sql, owned_)) {}

Query::~Query() {
    store_.release(stmt_, owned_);
}

Query& Query::bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

Query& Query::bindText(int index, std::string_view value) {
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
}

Query& Query::bindBlob(int index, std::span<const std::uint8_t> value) {
    // A zero-length blob must still be a blob, not NULL.
    static const std::uint8_t kEmpty = 0;
    const void* p = value.empty() ? &kEmpty : value.data();
    sqlite3_bind_blob(stmt_, index, p, static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
}

bool Query::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    store_.fail(rc, sqlite3_errmsg(sqlite3_db_handle(stmt_)));
}

int Query::run() {
    while (step()) {
    }
    return sqlite3_changes(sqlite3_db_handle(stmt_));
}

std::int64_t Query::integer(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

std::string Query::text(int column) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

std::vector<std::uint8_t> Query::blob(int column) const {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
    std::size_t n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
    return p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>();
}

Store& storeFor(const std::string& file) {
    StoreCache& cache = tlsStores;
    if (cache.pid != ::getpid()) cache.forgetInherited();
    auto& stores = cache.stores;
    for (std::size_t i = 0; i < stores.size(); ++i) {
        if (stores[i]->file() == file) {
            if (i + 1 != stores.size()) {
                auto s = std::move(stores[i]);
                stores.erase(stores.begin() + static_cast<std::ptrdiff_t>(i));
                stores.push_back(std::move(s));
            }
            return *stores.back();
        }
    }
    auto fresh = std::make_unique<Store>(file);
    if (stores.size() >= kMaxStoresPerThread) {
        for (auto it = stores.begin(); it != stores.end(); ++it) {
            if ((*it)->depth == 0) {
                stores.erase(it);
                break;
            }
        }
    }
    stores.push_back(std::move(fresh));
    return *stores.back();
}

std::string currentStoreFile() {
    return MachineRoot::current().registryFile().string();
}

std::vector<std::string_view> splitKeyPath(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t begin = 0;
    while (begin < path.size() && path[begin] == '\\') ++begin;
    std::size_t end = path.size();
    while (end > begin && path[end - 1] == '\\') --end;
    path = path.substr(begin, end - begin);
    if (path.empty()) return parts;
    std::size_t pos = 0;
    for (;;) {
        std::size_t next = path.find('\\', pos);
        std::string_view part = path.substr(pos, next == std::string_view::npos ? next : next - pos);
        if (part.empty())
            throw RegistryError(RegistryError::Code::BadName,
                                "empty key name in \"" + std::string(path) + "\"");
        parts.push_back(part);
        if (next == std::string_view::npos) break;
        pos = next + 1;
    }
    return parts;
}

void checkName(std::string_view name, std::string_view what) {
    if (name.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos) return;
    std::string shown;
    for (char c : name) {
        if (c == '\r')
            shown += "\\r";
        else if (c == '\n')
            shown += "\\n";
        else if (c == '\0')
            shown += "\\0";
        else
            shown += c;
    }
    throw RegistryError(RegistryError::Code::BadName,
                        std::string(what) + " \"" + shown + "\" holds a line break or a zero byte");
}

std::int64_t findChild(Store& store, std::int64_t parent, std::string_view name) {
    Query q(store, "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2");
    q.bind(1, parent).bindText(2, toUpper(name));
    return q.step() ? q.integer(0) : 0;
}

std::int64_t rootId(Store& store, RegRoot root) {
    switch (root) {
        case RegRoot::LocalMachine:
            return kLocalMachineId;
        case RegRoot::Users:
            return kUsersId;
        case RegRoot::CurrentUser:
            break;
    }
    // The current user's key exists as soon as anyone asks for it, as a
    // Windows user's hive is loaded at logon.
    std::string user = currentUserName();
    if (std::int64_t id = findChild(store, kUsersId, user)) return id;
    if (store.readOnly()) return 0;
    return writeTransaction(store, [&] {
        if (std::int64_t id = findChild(store, kUsersId, user)) return id;
        Query q(store, "INSERT INTO keys(parent, name, folded) VALUES(?1, ?2, ?3)");
        q.bind(1, kUsersId).bindText(2, user).bindText(3, toUpper(user));
        q.run();
        return store.lastInsertId();
    });
}

}  // namespace osv::win::detail
