#pragma once
// The enterprise databases behind one interface: the user database that the
// workstations' installation and user lookups read and their primary-user
// reports write, the console's list of deleted users that the deleted-user
// agent walks, and (later) the audit records the audit-collection agent
// stores. Every stand-in library and the console reach the data only through
// `Backend`, so a store shared by several machines can replace the file.
//
// What survives a crash: every write is one transaction of the store,
// committed durably before the call returns; a writer killed midway leaves
// the store as it was before that write. Readers and writers of several
// processes may work at once; a call waits at most 30 s for another's lock
// and then fails (EnterpriseError), so no caller hangs on a stuck peer.
//
// Names are keys in their upper-cased form (`osv::win::toUpper`); callers
// pass them already upper-cased. Every value reaches the store as a bound
// parameter, never as part of a statement's text.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/enterprise/audit_db_record.h"

namespace osv::enterprise {

using Bytes = std::vector<std::uint8_t>;
// The 16 identifying bytes of a user's identifier.
using Identifier = std::array<std::uint8_t, 16>;

// Why a backend call failed: the store cannot be opened or used, or it
// stayed locked past the wait.
class EnterpriseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What the user database says about a name.
enum class UserKind : int {
    Exported = 0,  // known with keys: an exported user slot
    Public = 1,    // known without keys: a 318-byte public user record
    Refused = 2,   // the console refuses this user to every workstation
};

struct UserEntry {
    std::string name;  // upper case
    UserKind kind = UserKind::Refused;
    Bytes record;                          // the slot or public record; empty when refused
    std::optional<Identifier> identifier;  // from the record; none when refused
};

// A primary user that a workstation reported at its installation (the
// exported slot, keyed by the user's name).
struct ReportedUser {
    std::string name;
    Bytes record;
};

struct DeletedUser {
    Identifier identifier{};
    std::string name;
};

// A deleted user with the number the store gave it when it was listed
// (rising in listing order, never reused).
struct ListedDeletedUser {
    std::int64_t sequence = 0;
    DeletedUser user;
};

// An audit record as stored, with the number the store gave it (rising in
// the order the records were committed).
struct StoredAuditRow {
    std::int64_t sequence = 0;
    AuditRow row;
};

class Backend {
  public:
    virtual ~Backend() = default;

    // Makes every table the stand-ins use; those that exist stay as they are.
    virtual void createTables() = 0;

    // ---- users the console offers to workstations ----
    virtual std::optional<UserEntry> findUser(std::string_view name) = 0;
    // Adds the user or replaces the entry of that name.
    virtual void putUser(const UserEntry& user) = 0;
    virtual std::vector<UserEntry> users() = 0;  // by name

    // ---- primary users reported by workstations ----
    // Adds the report or replaces the earlier one of that name.
    virtual void putReport(const ReportedUser& report) = 0;
    virtual std::optional<ReportedUser> findReport(std::string_view name) = 0;
    virtual std::vector<ReportedUser> reports() = 0;  // by name

    // ---- users the console deleted ----
    // In one transaction: the entry and the report of `name` go, and the
    // identifier is listed as deleted under that name (a listed identifier
    // keeps its first name).
    virtual void deleteUser(std::string_view name, const Identifier& identifier) = 0;
    virtual bool isDeleted(const Identifier& identifier) = 0;
    // The deleted users in the order they were listed.
    virtual std::vector<DeletedUser> deletedUsers() = 0;
    // At most `limit` deleted users listed after `afterSequence`, in listing
    // order: a walk that pages on the last number it saw holds one page at a
    // time and meets a row added meanwhile at most once.
    virtual std::vector<ListedDeletedUser> deletedUsersAfter(std::int64_t afterSequence,
                                                             std::size_t limit) = 0;

    // ---- audit records the workstations collect ----
    // Fails unless the store holds the audit records' table, so that an open
    // of the wrong store fails before anything is written.
    virtual void checkAuditTable() = 0;
    // Stores the row in a transaction of its own, committed before the call
    // returns; returns its sequence number.
    virtual std::int64_t appendAudit(const AuditRow& row) = 0;
    virtual std::vector<StoredAuditRow> auditRows() = 0;  // by sequence
    // Stores the rows in one transaction (the enterprise side's bulk path and
    // the measure the per-record commits are compared with).
    virtual void appendAuditBatch(const std::vector<AuditRow>& rows) = 0;
};

// Whether opening may make a new store. The workstation side never creates
// one: a missing store is an error there, so a mistyped path shows as such.
enum class OpenMode { Existing, Create };

// The store at `path` with the backend the machine's settings choose. Throws
// EnterpriseError when it cannot be opened.
std::unique_ptr<Backend> openBackend(const std::string& path, OpenMode mode);

}  // namespace osv::enterprise
