#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/export.h"

namespace osv::win {

// The predefined keys. HKEY_CURRENT_USER is HKEY_USERS\<Linux user name>.
enum class RegRoot { LocalMachine, Users, CurrentUser };

// "HKEY_LOCAL_MACHINE", "HKEY_USERS", "HKEY_CURRENT_USER".
OSV_WIN_API std::string_view regRootName(RegRoot root);

// The name HKEY_CURRENT_USER is kept under in HKEY_USERS: the login name of
// the effective user, else $USER, else the numeric user id.
OSV_WIN_API std::string currentUserName();

// Value types, numbered as the Windows registry numbers them (they appear in
// exports as hex(n)).
enum class RegType : std::uint32_t { String = 1, Binary = 3, Dword = 4 };

struct RegValue {
    std::string name;                // "" is the key's default (unnamed) value
    RegType type = RegType::Binary;  //
    std::vector<std::uint8_t> data;  // String: UTF-8 without terminator; Dword: 4 bytes, little-endian
};

// A registry operation that could not be carried out. A missing key or value
// is never an error: the operations report it through their results.
class OSV_WIN_API RegistryError : public std::runtime_error {
  public:
    enum class Code {
        Store,       // the store cannot be opened, read or written (damaged, no space, no access)
        Busy,        // another process held the store longer than the wait allows
        KeyDeleted,  // a write through a handle whose key has been deleted
        BadName,     // an empty path component, or an attempt to delete a predefined key
        Nested,      // a transaction begun inside another on the same thread
        ReadOnly,    // a write to a store that this process cannot write (a read-only machine root)
    };
    RegistryError(Code code, const std::string& what) : std::runtime_error(what), code_(code) {}
    Code code() const { return code_; }

  private:
    Code code_;
};

// An open registry key. Keys live in one SQLite store per machine root; a
// handle names its key by identity, so it keeps working while other processes
// change the store, and goes stale (no values, no subkeys, writes refused)
// once its key is deleted. Key paths are separated by '\'; leading and
// trailing separators are ignored. Key and value names compare ignoring case
// and keep the spelling they were created with.
//
// Every write is a transaction of its own unless a RegistryTransaction is
// active on the thread. Handles may be copied and used from any thread.
class OSV_WIN_API Registry {
  public:
    // nullopt when the key does not exist.
    static std::optional<Registry> open(RegRoot root, std::string_view path = {});
    // Opens the key, creating it and any missing parents; *created tells
    // whether the key itself was new.
    static Registry create(RegRoot root, std::string_view path, bool* created = nullptr);
    // Deletes the key with all its subkeys and values; false when it did not
    // exist. A predefined key (empty path) cannot be deleted.
    static bool deleteKeyTree(RegRoot root, std::string_view path);

    std::optional<Registry> openSubkey(std::string_view path) const;
    Registry createSubkey(std::string_view path, bool* created = nullptr) const;
    bool deleteSubkeyTree(std::string_view path) const;

    // Reads give nullopt when the value is missing or has another type. The
    // name "" is the default value.
    std::optional<RegValue> readValue(std::string_view name) const;
    std::optional<std::string> readString(std::string_view name) const;
    // A 32-bit number; a binary value of exactly 4 bytes reads as one too,
    // as it does into a 4-byte buffer on Windows.
    std::optional<std::uint32_t> readDword(std::string_view name) const;
    std::optional<std::vector<std::uint8_t>> readBinary(std::string_view name) const;

    // Writes replace a value of any type under the same name. A string ends
    // at its first zero byte, as the registry's strings do.
    void writeString(std::string_view name, std::string_view value) const;
    void writeDword(std::string_view name, std::uint32_t value) const;
    void writeBinary(std::string_view name, std::span<const std::uint8_t> value) const;
    void writeValue(std::string_view name, RegType type, std::span<const std::uint8_t> data) const;
    // false when the value did not exist.
    bool deleteValue(std::string_view name) const;

    // Values in the order they were first written; subkeys sorted by their
    // folded names, as Windows lists them.
    std::vector<RegValue> enumValues() const;
    std::vector<std::string> enumSubkeys() const;

    // false once the key has been deleted.
    bool exists() const;
    RegRoot root() const { return root_; }
    // The key's name from its root, as the caller spelled it: "HKEY_LOCAL_MACHINE\Software\X".
    std::string fullName() const;

    // Internal: the store's key identity.
    std::int64_t id() const { return id_; }

  private:
    Registry(std::string file, std::int64_t id, RegRoot root, std::string path)
        : file_(std::move(file)), id_(id), root_(root), path_(std::move(path)) {}

    std::string file_;
    std::int64_t id_;
    RegRoot root_;
    std::string path_;
};

// Makes every registry operation of this thread on the current machine
// root's store one transaction: for read-modify-write sequences that other
// processes must not interleave with. Rolled back unless commit() is called.
class OSV_WIN_API RegistryTransaction {
  public:
    RegistryTransaction();
    ~RegistryTransaction();
    RegistryTransaction(const RegistryTransaction&) = delete;
    RegistryTransaction& operator=(const RegistryTransaction&) = delete;

    void commit();

  private:
    std::string file_;
    bool open_ = false;
};

}  // namespace osv::win
