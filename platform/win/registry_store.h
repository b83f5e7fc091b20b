#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/win/registry.h"

// The SQLite store behind the registry. Internal to the platform library.
//
// Layout: table `keys` (id, parent, name, folded) with the two predefined
// roots as ids 1 and 2, and table `vals` (id, key, name, folded, type, data).
// `folded` is the upper-cased name; uniqueness and look-ups go through it, so
// names compare ignoring case and keep their spelling in `name`. Ids are
// never reused (AUTOINCREMENT), so a stale handle can never reach a key made
// later in its place.
namespace osv::win::detail {

inline constexpr std::int64_t kLocalMachineId = 1;
inline constexpr std::int64_t kUsersId = 2;

class Store;

// A prepared statement taken from the store's cache for one use; reset when
// the query goes out of scope.
class Query {
  public:
    Query(Store& store, const char* sql);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Query& bind(int index, std::int64_t value);
    Query& bindText(int index, std::string_view value);
    Query& bindBlob(int index, std::span<const std::uint8_t> value);
    // true while a row is there.
    bool step();
    // Runs the statement to its end; the number of rows it changed.
    int run();

    std::int64_t integer(int column) const;
    std::string text(int column) const;
    std::vector<std::uint8_t> blob(int column) const;

  private:
    Store& store_;
    sqlite3_stmt* stmt_;
    bool owned_;  // a second use of a statement already in use gets its own copy
};

// One connection to one store file, used by one thread. A store that this
// process cannot write (a read-only machine root, a file it may only read) is
// opened for reading: reads work as ever, and every write is refused with
// RegistryError::ReadOnly.
class Store {
  public:
    explicit Store(std::string file);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::string& file() const { return file_; }
    bool readOnly() const { return readOnly_; }
    // Throws RegistryError::ReadOnly when the store was opened for reading.
    void requireWritable() const;
    void exec(const char* sql);
    // End the open transaction; rollback never throws.
    void commit();
    void rollback() noexcept;
    std::int64_t lastInsertId() const;
    [[noreturn]] void fail(int rc, std::string_view what) const;

    // Depth of the transactions open on this connection.
    int depth = 0;

  private:
    friend class Query;
    struct Cached {
        const char* sql;
        sqlite3_stmt* stmt;
        bool busy;
    };
    sqlite3_stmt* acquire(const char* sql, bool& owned);
    void release(sqlite3_stmt* stmt, bool owned);
    void open(const std::string& name, int flags);
    void close() noexcept;
    void setUp();
    void openForReading();
    std::int64_t schemaVersion();

    std::string file_;
    sqlite3* db_ = nullptr;
    std::vector<Cached> cache_;
    bool readOnly_ = false;
    mutable int failedRc_ = SQLITE_OK;  // the last error fail() reported
};

// This thread's connection to the store in `file`, opened on first use.
Store& storeFor(const std::string& file);
// The store of the current machine root.
std::string currentStoreFile();

// Runs f inside one transaction that begins with `begin`, or inside the
// transaction already open on this connection.
template <class F>
auto inTransaction(Store& store, const char* begin, F&& f) -> decltype(f()) {
    if (store.depth > 0) return f();
    store.exec(begin);
    store.depth = 1;
    try {
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            store.commit();
        } else {
            auto result = f();
            store.commit();
            return result;
        }
    } catch (...) {
        store.rollback();
        throw;
    }
}

// A write transaction: BEGIN IMMEDIATE takes the write lock at once, so a
// read-modify-write never fails half-way because another process wrote first.
template <class F>
auto writeTransaction(Store& store, F&& f) -> decltype(f()) {
    store.requireWritable();
    return inTransaction(store, "BEGIN IMMEDIATE", std::forward<F>(f));
}

// A consistent view of the store for several reads.
template <class F>
auto readTransaction(Store& store, F&& f) -> decltype(f()) {
    return inTransaction(store, "BEGIN", std::forward<F>(f));
}

// Path helpers shared by the registry and its exporter.
std::vector<std::string_view> splitKeyPath(std::string_view path);
// Refuses (BadName) a key or value name holding a line break or a zero byte:
// every Windows call ends a name at its first zero, and the export is text
// with one entry a line, where such a name would read back as other keys and
// values.
void checkName(std::string_view name, std::string_view what);
// The id of the key a root stands for (creating the current user's key when
// it is missing; 0 when it is missing from a store opened for reading).
std::int64_t rootId(Store& store, RegRoot root);
// The child of `parent` named `name` (ignoring case); 0 when missing.
std::int64_t findChild(Store& store, std::int64_t parent, std::string_view name);

}  // namespace osv::win::detail
