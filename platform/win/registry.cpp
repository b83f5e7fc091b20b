/*
 * Implements registry keys and values as rows of two SQLite tables, where a handle is little more
 * than a store file and a numeric key id. Each operation asks storeFor for this thread's
 * connection to that file, resolves paths one component at a time from a root or from the handle's
 * id, and runs its queries by id. Writes go through writeTransaction, and those that add rows
 * beneath a handle first check inside it that the key still exists. RegistryTransaction works on
 * the same per-thread Store and marks it through depth.
 */
#include "platform/win/registry.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/win/byte_order.h"
#include "platform/win/registry_store.h"
#include "platform/win/text.h"

namespace osv::win {

using detail::Query;
using detail::Store;

namespace {

// Indexed by the numeric value of RegRoot, so the order here must follow the enum.
constexpr std::string_view kRootNames[] = {"HKEY_LOCAL_MACHINE", "HKEY_USERS", "HKEY_CURRENT_USER"};

// Splits and rejoins `rest` so that outer separators vanish: base "A" with "\B\C\" gives "A\B\C".
// An empty component in the middle throws BadName.
std::string joinPath(std::string_view base, std::string_view rest) {
    auto parts = detail::splitKeyPath(rest);
    std::string out(base);
    for (auto p : parts) {
        if (!out.empty()) out += '\\';
        out += p;
    }
    return out;
}

// Key ids come from an AUTOINCREMENT column, so once a committed key is deleted its id is not
// given to another key, and a stale handle finds nothing.
bool keyExists(Store& store, std::int64_t id) {
    Query q(store, "SELECT 1 FROM keys WHERE id = ?1");
    q.bind(1, id);
    return q.step();
}

// Call this inside the transaction that does the write. The schema declares no foreign keys, so
// without the check rows could be added beneath a key that is gone.
void requireKey(Store& store, std::int64_t id, const std::string& name) {
    if (!keyExists(store, id))
        throw RegistryError(RegistryError::Code::KeyDeleted, "registry key " + name + " has been deleted");
}

// Walks `path` down from `start`; 0 when a key on the way is missing.
std::int64_t walk(Store& store, std::int64_t start, std::string_view path) {
    std::int64_t id = start;
    for (auto part : detail::splitKeyPath(path)) {
        id = detail::findChild(store, id, part);
        // 0 can stand for "missing" because real ids start at 1. A `start` of 0, which rootId
        // gives for an absent user key in a read-only store, also ends as 0.
        if (id == 0) return 0;
    }
    return id;
}

// Creates what is missing of `path` below `start`; returns the final key and
// whether it was made now.
std::int64_t createPath(Store& store, std::int64_t start, std::string_view path, bool& created) {
    created = false;
    std::int64_t id = start;
    auto parts = detail::splitKeyPath(path);
    // All names are checked before the first insert, so a bad last component throws with nothing
    // added.
    for (auto part : parts) detail::checkName(part, "registry key name");
    for (auto part : parts) {
        std::int64_t child = detail::findChild(store, id, part);
        if (child == 0) {
            Query q(store, "INSERT INTO keys(parent, name, folded) VALUES(?1, ?2, ?3)");
            q.bind(1, id).bindText(2, part).bindText(3, toUpper(part));
            q.run();
            child = store.lastInsertId();
            created = true;
        } else {
            created = false;
        }
        // `created` ends up describing the last component only: for A\B with just A present it
        // goes false, then true. An empty path leaves it false and returns `start`.
        id = child;
    }
    return id;
}

// Collects the key and all its descendants with a recursive query. Values must go first: the
// second pass finds the subkeys through rows in keys, and once those are gone the values of
// subkeys could no longer be reached. Callers wrap both statements in one transaction.
void deleteTree(Store& store, std::int64_t id) {
    static constexpr const char* kTree =
        "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN tree t ON k.parent = "
        "t.id) ";
    static const std::string kDeleteValues = std::string(kTree) + "DELETE FROM vals WHERE key IN tree";
    static const std::string kDeleteKeys = std::string(kTree) + "DELETE FROM keys WHERE id IN tree";
    Query values(store, kDeleteValues.c_str());
    values.bind(1, id).run();
    Query keys(store, kDeleteKeys.c_str());
    keys.bind(1, id).run();
}

std::vector<std::uint8_t> dwordBytes(std::uint32_t v) {
    std::vector<std::uint8_t> b(4);
    storeU32(b.data(), v);
    return b;
}

// Does not check the size; the caller must have made sure there are 4 bytes.
std::uint32_t dwordOf(const std::vector<std::uint8_t>& b) {
    return loadU32(b.data());
}

}  // namespace

std::string_view regRootName(RegRoot root) {
    return kRootNames[static_cast<int>(root)];
}

std::string currentUserName() {
    uid_t uid = ::geteuid();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit, hence the fallback size.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    // A user without an entry is reported as success with `found` null, so both are tested. The
    // name points into `buf` and is copied into the result before `buf` goes away.
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name &&
        *found->pw_name)
        return found->pw_name;
    if (const char* user = std::getenv("USER"); user && *user) return user;
    return std::to_string(uid);
}

std::optional<Registry> Registry::open(RegRoot root, std::string_view path) {
    std::string file = detail::currentStoreFile();
    Store& store = detail::storeFor(file);
    // For CurrentUser on a writable store, rootId may insert the user's key, so even opening a key
    // can write.
    std::int64_t id = walk(store, detail::rootId(store, root), path);
    if (id == 0) return std::nullopt;
    return Registry(std::move(file), id, root, joinPath({}, path));
}

Registry Registry::create(RegRoot root, std::string_view path, bool* created) {
    std::string file = detail::currentStoreFile();
    Store& store = detail::storeFor(file);
    bool made = false;
    // Lookup and insert share one transaction, so another process cannot add the same component
    // between them.
    std::int64_t id =
        writeTransaction(store, [&] { return createPath(store, detail::rootId(store, root), path, made); });
    // Set only after the transaction has succeeded; when it throws, the caller's flag is
    // untouched.
    if (created) *created = made;
    return Registry(std::move(file), id, root, joinPath({}, path));
}

bool Registry::deleteKeyTree(RegRoot root, std::string_view path) {
    // Tests the split path rather than the text, so a path of separators alone is refused too.
    if (detail::splitKeyPath(path).empty())
        throw RegistryError(RegistryError::Code::BadName, "a predefined registry key cannot be deleted");
    Store& store = detail::storeFor(detail::currentStoreFile());
    return writeTransaction(store, [&] {
        std::int64_t id = walk(store, detail::rootId(store, root), path);
        if (id == 0) return false;
        deleteTree(store, id);
        return true;
    });
}

std::optional<Registry> Registry::openSubkey(std::string_view path) const {
    Store& store = detail::storeFor(file_);
    std::int64_t id = walk(store, id_, path);
    if (id == 0) return std::nullopt;
    return Registry(file_, id, root_, joinPath(path_, path));
}

Registry Registry::createSubkey(std::string_view path, bool* created) const {
    Store& store = detail::storeFor(file_);
    bool made = false;
    std::int64_t id = writeTransaction(store, [&] {
        requireKey(store, id_, fullName());
        return createPath(store, id_, path, made);
    });
    if (created) *created = made;
    return Registry(file_, id, root_, joinPath(path_, path));
}

// Needs no check for a stale handle: the subkeys went with the key, so the walk finds nothing and
// the result is false.
bool Registry::deleteSubkeyTree(std::string_view path) const {
    if (detail::splitKeyPath(path).empty())
        throw RegistryError(RegistryError::Code::BadName, "deleteSubkeyTree needs a subkey path");
    Store& store = detail::storeFor(file_);
    return writeTransaction(store, [&] {
        std::int64_t id = walk(store, id_, path);
        if (id == 0) return false;
        deleteTree(store, id);
        return true;
    });
}

// The returned name is the stored spelling, which may differ in case from the one asked for.
std::optional<RegValue> Registry::readValue(std::string_view name) const {
    Store& store = detail::storeFor(file_);
    Query q(store, "SELECT name, type, data FROM vals WHERE key = ?1 AND folded = ?2");
    q.bind(1, id_).bindText(2, toUpper(name));
    if (!q.step()) return std::nullopt;
    return RegValue{q.text(0), static_cast<RegType>(q.integer(1)), q.blob(2)};
}

std::optional<std::string> Registry::readString(std::string_view name) const {
    auto v = readValue(name);
    if (!v || v->type != RegType::String) return std::nullopt;
    return std::string(v->data.begin(), v->data.end());
}

std::optional<std::uint32_t> Registry::readDword(std::string_view name) const {
    auto v = readValue(name);
    // The size is tested before dwordOf reads the bytes. Binary 00 01 00 00 reads as 256, while a
    // binary value of 5 bytes gives nullopt.
    if (!v || v->data.size() != 4) return std::nullopt;
    if (v->type != RegType::Dword && v->type != RegType::Binary) return std::nullopt;
    return dwordOf(v->data);
}

std::optional<std::vector<std::uint8_t>> Registry::readBinary(std::string_view name) const {
    auto v = readValue(name);
    if (!v || v->type != RegType::Binary) return std::nullopt;
    return std::move(v->data);
}

void Registry::writeString(std::string_view name, std::string_view value) const {
    // Without a zero byte find gives npos and substr keeps the whole text; "ab\0cd" is stored as
    // "ab".
    value = value.substr(0, value.find('\0'));
    writeValue(name, RegType::String,
               std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
}

void Registry::writeDword(std::string_view name, std::uint32_t value) const {
    writeValue(name, RegType::Dword, dwordBytes(value));
}

void Registry::writeBinary(std::string_view name, std::span<const std::uint8_t> value) const {
    writeValue(name, RegType::Binary, value);
}

void Registry::writeValue(std::string_view name, RegType type, std::span<const std::uint8_t> data) const {
    // Throws std::invalid_argument, which a handler for RegistryError does not catch.
    if (type == RegType::Dword && data.size() != 4)
        throw std::invalid_argument("a registry number is 4 bytes long");
    detail::checkName(name, "registry value name");
    Store& store = detail::storeFor(file_);
    writeTransaction(store, [&] {
        requireKey(store, id_, fullName());
        // An existing value keeps its spelling and its place in the list.
        Query q(store,
                "INSERT INTO vals(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
        // The folded name decides the conflict: writing "PATH" over "Path" updates that row's type
        // and data.
        q.bind(1, id_).bindText(2, name).bindText(3, toUpper(name));
        q.bind(4, static_cast<std::int64_t>(type)).bindBlob(5, data);
        q.run();
    });
}

bool Registry::deleteValue(std::string_view name) const {
    Store& store = detail::storeFor(file_);
    return writeTransaction(store, [&] {
        Query q(store, "DELETE FROM vals WHERE key = ?1 AND folded = ?2");
        q.bind(1, id_).bindText(2, toUpper(name));
        // Names are unique per key after folding, so at most one row goes. A stale handle matches
        // none and gives false.
        return q.run() > 0;
    });
}

std::vector<RegValue> Registry::enumValues() const {
    Store& store = detail::storeFor(file_);
    // Overwriting keeps a row's id and so its position; a value deleted and written again moves to
    // the end.
    Query q(store, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id");
    q.bind(1, id_);
    std::vector<RegValue> out;
    while (q.step()) out.push_back(RegValue{q.text(0), static_cast<RegType>(q.integer(1)), q.blob(2)});
    return out;
}

std::vector<std::string> Registry::enumSubkeys() const {
    Store& store = detail::storeFor(file_);
    Query q(store, "SELECT name FROM keys WHERE parent = ?1 ORDER BY folded");
    q.bind(1, id_);
    std::vector<std::string> out;
    while (q.step()) out.push_back(q.text(0));
    return out;
}

bool Registry::exists() const {
    return keyExists(detail::storeFor(file_), id_);
}

std::string Registry::fullName() const {
    std::string out(regRootName(root_));
    if (!path_.empty()) out += '\\' + path_;
    return out;
}

// The file is remembered so that commit and rollback reach the same store even if the current
// machine root changes. Connections belong to a thread, so commit and destroy the object on the
// thread that made it.
RegistryTransaction::RegistryTransaction() : file_(detail::currentStoreFile()) {
    Store& store = detail::storeFor(file_);
    if (store.depth > 0)
        throw RegistryError(RegistryError::Code::Nested, "registry transactions do not nest");
    store.requireWritable();
    // Takes the write lock at once, so values read afterwards cannot be changed by another process
    // before the commit. If this throws, depth is still 0 and later writes are not taken for part
    // of a transaction.
    store.exec("BEGIN IMMEDIATE");
    store.depth = 1;
    open_ = true;
}

RegistryTransaction::~RegistryTransaction() {
    if (!open_) return;
    try {
        detail::storeFor(file_).rollback();
    } catch (...) {
        // The connection is gone (a forked child); nothing is left to undo here.
    }
}

void RegistryTransaction::commit() {
    if (!open_) return;
    Store& store = detail::storeFor(file_);
    try {
        store.commit();
    } catch (...) {
        // A failed COMMIT can leave the transaction open and depth set. Rolling back clears both,
        // so later writes on this thread start afresh.
        store.rollback();
        open_ = false;
        throw;
    }
    open_ = false;
}

}  // namespace osv::win
