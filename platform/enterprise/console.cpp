/*
 * Implements the hvadb-console commands, which manage the enterprise store and the THV.CFG
 * settings. runConsole takes the server option out of the arguments, looks the command up in a
 * table, checks its argument count and runs it with a Context that knows how to open the store.
 * Commands print results to one stream and return an exit code; failures below them mostly travel
 * as exceptions, which runConsole turns into one error line.
 */
#include "platform/enterprise/console.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <span>

#include "platform/enterprise/backend.h"
#include "platform/enterprise/backend_settings.h"
#include "platform/enterprise/public_record.h"
#include "platform/enterprise/thv_config.h"
#include "platform/enterprise/user_records.h"
#include "platform/win/files.h"
#include "platform/win/text.h"
#include "security-library/core/status.h"
#include "security-library/kernel/database_format.h"
#include "security-library/kernel/user_records.h"

namespace osv::enterprise {

namespace {

namespace fs = std::filesystem;

// Exit codes: kFailed means that a well-formed command could not do its work, kUsage that the
// command line itself was wrong.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char* const kUsageText =
    "every command takes --postgresql \"<connection>\" for a store on a server\n"
    "usage: hvadb-console create <db>\n"
    "       hvadb-console add-user <db> <file.DEU>\n"
    "       hvadb-console add-public <db> <name>\n"
    "       hvadb-console refuse <db> <name>\n"
    "       hvadb-console delete-user <db> <name>\n"
    "       hvadb-console list <db>\n"
    "       hvadb-console deleted <db>\n"
    "       hvadb-console reported <db> <name> <out.DEU>\n"
    "       hvadb-console audit <db>\n"
    "       hvadb-console thv-cfg <folder> [--collect on|off] [--programs on|off]\n";

// A user name as the workstations key it; refused when no name field holds it.
std::string userKey(const std::string& name) {
    // The name is upper-cased before it is measured, since the upper-cased form is the key that
    // the store and the records hold.
    std::string key = win::toUpper(name);
    if (key.empty() || !win::fitsField(key, 100, win::FieldEnd::Unterminated))
        throw EnterpriseError("\"" + name + "\" is not a user name (1 to 100 bytes)");
    return key;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        // The high half comes first, so the byte 0x3a gives "3a".
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

const char* kindName(UserKind kind) {
    switch (kind) {
        case UserKind::Exported:
            return "exported";
        case UserKind::Public:
            return "public";
        case UserKind::Refused:
            return "refused";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

Bytes readExportedFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw EnterpriseError("cannot read " + path);
    Bytes bytes;
    char c;
    // One byte past the limit is enough to know that the file is too long.
    while (bytes.size() <= kUserBufferSize && in.get(c)) bytes.push_back(static_cast<std::uint8_t>(c));
    // The loop also ends at the end of the file, which is no error; bad() singles out a failed
    // read, so that a partly read file is not taken for a short one.
    if (in.bad()) throw EnterpriseError("cannot read " + path);
    if (bytes.size() > kUserBufferSize)
        throw EnterpriseError(path + " is longer than a user record (8192 bytes)");
    return bytes;
}

// The exported user of a file, checked as the workstation will check it
// before it imports the user (the signature aside: the workstation checks
// that itself).
RecordUser checkedExportedUser(const std::string& path, const Bytes& bytes) {
    // Finds the slot's size and its user first; the deeper checks below need that size. Only the
    // first user->size bytes are examined, so a file may carry more bytes after the slot, which
    // addUser then leaves out.
    const auto user = inspectExportedSlot(bytes);
    if (!user) throw EnterpriseError(path + " does not hold an exported user");
    try {
        const std::span<const std::uint8_t> slot(bytes.data(), user->size);
        // The slot as a whole is checked before its prefix is decoded, because the prefix supplies
        // the data length used for the last check.
        osv::kvx::checkSlot(slot);
        const KVXDBRecordPrefix p = osv::kvx::decodePrefix(bytes.data());
        osv::kvx::checkUserRecordData(slot.subspan(osv::kvx::kPrefixSize, osv::kvx::dataLength(p)));
    } catch (const CKVXException&) {
        // The library's own exception is replaced by one that names the file, which is what the
        // person at the console can act on.
        throw EnterpriseError(path + " does not hold a whole user record");
    }
    return *user;
}

using Args = std::vector<std::string>;

// Where the commands find the store: the machine's settings, or the server
// the command line names.
struct Context {
    // Set only when the command line named a server; while empty, each open reads the machine's
    // settings afresh.
    std::optional<BackendSettings> settings;
    std::unique_ptr<Backend> open(const std::string& path, OpenMode mode) const {
        return settings ? openBackendWith(*settings, path, mode) : openBackend(path, mode);
    }
};

struct Command {
    std::size_t minArgs;  // after the command's name
    std::size_t maxArgs;
    std::function<int(const Context&, const Args&, std::ostream&, std::ostream&)> run;
};

// A database file's folder: made (0700, it holds the enterprise's users)
// when only its last part is missing. Empty, or why not.
std::string makeDatabaseFolder(const std::string& path) {
    // For /data/osv/users.db with only /data present, osv is made. With /data missing too, the
    // answer is "no such folder: /data", so a mistyped path does not grow a whole tree of folders.
    std::error_code ec;
    const fs::path folder = fs::absolute(path, ec).parent_path();
    // A path that cannot be made absolute is reported as no problem here, which leaves the failure
    // to the open that follows.
    if (ec || fs::is_directory(folder, ec)) return {};
    if (fs::exists(folder, ec)) return folder.string() + " is not a folder";
    if (!fs::is_directory(folder.parent_path(), ec))
        return "no such folder: " + folder.parent_path().string();
    // EEXIST is accepted because another process may have made the folder since the check above.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot make " + folder.string() + ": " + std::strerror(errno);
    return {};
}

int create(const Context& ctx, const Args& a, std::ostream& out, std::ostream& err) {
    // A file of its own on this machine: an existing database is never
    // opened as new, and its folder is made when missing.
    if ((ctx.settings ? ctx.settings->type : readBackendSettings().type) == BackendType::SQLite) {
        // The error code overload keeps a failed lookup from throwing; such a path counts as not
        // existing, and the open then decides.
        std::error_code ec;
        if (fs::exists(a[0], ec)) {
            err << a[0] << " exists already; nothing was changed\n";
            return kFailed;
        }
        if (const std::string problem = makeDatabaseFolder(a[0]); !problem.empty()) {
            err << problem << '\n';
            return kFailed;
        }
    }
    // For a server store the checks above are skipped, and createTables leaves tables that exist
    // as they are, so running create again there keeps the data.
    ctx.open(a[0], OpenMode::Create)->createTables();
    out << "created " << a[0] << "\n";
    return kOk;
}

int addUser(const Context& ctx, const Args& a, std::ostream& out, std::ostream&) {
    // The file is read and checked before the store is opened, so a bad file changes nothing. The
    // name comes from the record and not from the command line.
    const Bytes bytes = readExportedFile(a[1]);
    const RecordUser user = checkedExportedUser(a[1], bytes);
    auto db = ctx.open(a[0], OpenMode::Existing);
    // Only the slot's own bytes are stored, without anything that followed them in the file.
    db->putUser(UserEntry{user.name, UserKind::Exported, Bytes(bytes.begin(), bytes.begin() + user.size),
                          user.identifier});
    out << "added " << user.name << " " << hex(user.identifier) << "\n";
    return kOk;
}

int addPublic(const Context& ctx, const Args& a, std::ostream& out, std::ostream&) {
    const std::string name = userKey(a[1]);
    auto db = ctx.open(a[0], OpenMode::Existing);
    const auto record = newPublicRecord(name);
    // The fresh record is read back so that the name and identifier stored beside it are the ones
    // it really contains.
    const auto user = inspectPublicRecord(record);
    if (!user) throw EnterpriseError("cannot make a public record for " + name);
    db->putUser(
        UserEntry{user->name, UserKind::Public, Bytes(record.begin(), record.end()), user->identifier});
    out << "added " << user->name << " " << hex(user->identifier) << "\n";
    return kOk;
}

int refuse(const Context& ctx, const Args& a, std::ostream& out, std::ostream&) {
    const std::string name = userKey(a[1]);
    // This replaces an entry of the same name, so a user offered before loses its record and
    // identifier in the store. A later delete-user must then find the identifier in a
    // workstation's report.
    ctx.open(a[0], OpenMode::Existing)->putUser(UserEntry{name, UserKind::Refused, {}, std::nullopt});
    out << "refused " << name << "\n";
    return kOk;
}

int deleteUser(const Context& ctx, const Args& a, std::ostream& out, std::ostream& err) {
    const std::string name = userKey(a[1]);
    auto db = ctx.open(a[0], OpenMode::Existing);
    // The identifier the workstations know: the offered user's, else the one
    // a workstation reported.
    std::optional<Identifier> id;
    // A refused user has an entry but no identifier, so id can still be empty after a match and
    // the report is tried next.
    if (const auto user = db->findUser(name)) id = user->identifier;
    if (!id) {
        if (const auto report = db->findReport(name)) {
            if (const auto reported = inspectExportedSlot(report->record)) id = reported->identifier;
        }
    }
    // Deletion needs the identifier because the deleted list is keyed by it; with a name alone,
    // nothing is changed.
    if (!id) {
        err << "hvadb-console: no identifier is known for " << name << "\n";
        return kFailed;
    }
    db->deleteUser(name, *id);
    out << "deleted " << name << " " << hex(*id) << "\n";
    return kOk;
}

int list(const Context& ctx, const Args& a, std::ostream& out, std::ostream&) {
    // Prints three groups, with the first column telling them apart: offered users, reported users
    // and deleted users. Each group is a separate read, so a change made by another process in
    // between can show in one group and not in another.
    auto db = ctx.open(a[0], OpenMode::Existing);
    for (const auto& u : db->users()) {
        out << "user\t" << u.name << "\t" << kindName(u.kind) << "\t"
            << (u.identifier ? hex(*u.identifier) : std::string("-")) << "\n";
    }
    for (const auto& r : db->reports()) {
        // A report stores only the name and the slot, so the identifier is taken from the slot;
        // one that cannot be read shows "-" and does not stop the listing.
        const auto user = inspectExportedSlot(r.record);
        out << "reported\t" << r.name << "\t" << (user ? hex(user->identifier) : std::string("-")) << "\n";
    }
    for (const auto& d : db->deletedUsers())
        out << "deleted\t" << d.name << "\t" << hex(d.identifier) << "\n";
    return kOk;
}

// The deleted-users table in the order the workstations walk it, one page at
// a time as they do.
int deleted(const Context& ctx, const Args& a, std::ostream& out, std::ostream&) {
    auto db = ctx.open(a[0], OpenMode::Existing);
    constexpr std::size_t kPage = 256;
    // Pages continue after the last sequence number seen, starting after 0, so the numbers must be
    // above 0 to be listed.
    std::int64_t last = 0;
    for (;;) {
        const auto page = db->deletedUsersAfter(last, kPage);
        for (const auto& d : page)
            out << d.sequence << "\t" << d.user.name << "\t" << hex(d.user.identifier) << "\n";
        // A short page is the last one: 600 rows come as 256, 256 and 88. With exactly 512 rows a
        // third, empty page ends the loop, and back() below is reached only with a full page.
        if (page.size() < kPage) break;
        last = page.back().sequence;
    }
    return kOk;
}

int reported(const Context& ctx, const Args& a, std::ostream& out, std::ostream& err) {
    const std::string name = userKey(a[1]);
    // The result holds its own copy of the record, so the store need not stay open while the file
    // is written.
    const auto report = ctx.open(a[0], OpenMode::Existing)->findReport(name);
    if (!report) {
        err << "hvadb-console: no workstation reported " << name << "\n";
        return kFailed;
    }
    try {
        // Mode 0600 keeps the exported user readable by its owner alone.
        win::replaceFileDurably(a[2], std::span<const std::uint8_t>(report->record), 0600);
    } catch (const std::exception& e) {
        throw EnterpriseError(std::string("cannot write ") + a[2] + ": " + e.what());
    }
    out << "wrote " << a[2] << "\n";
    return kOk;
}

int audit(const Context& ctx, const Args& a, std::ostream& out, std::ostream&) {
    for (const auto& r : ctx.open(a[0], OpenMode::Existing)->auditRows()) {
        // Large enough for any byte values, even impossible dates: the longest text, "2155-255-255
        // 255:255:255", takes 24 characters and the closing zero.
        char when[32];
        std::snprintf(when, sizeof when, "%04d-%02u-%02u %02u:%02u:%02u", 1900 + r.row.yearByte, r.row.month,
                      r.row.day, r.row.hour, r.row.minute, r.row.second);
        out << r.sequence << "\t" << when << "\t" << r.row.userName << "\t" << r.row.code << "\t"
            << r.row.success << "\t" << r.row.line1 << "\t" << r.row.line2 << "\n";
    }
    return kOk;
}

// Usage errors of thv-cfg: thrown before anything is written.
struct UsageError {};

// The match is exact, so "On" or "1" is a usage error.
std::optional<bool> onOff(const std::string& v) {
    if (v == "on") return true;
    if (v == "off") return false;
    throw UsageError{};
}

// Changes the collect and programs switches in a folder's THV.CFG. The context goes unused, since
// no store is involved.
int thvCfg(const Context&, const Args& a, std::ostream& out, std::ostream& err) {
    std::optional<bool> collect, programs;
    // The folder plus option and value pairs always make an odd count, so an even one means that
    // an option lacks its value.
    if (a.size() % 2 == 0) {
        err << kUsageText;
        return kUsage;
    }
    try {
        for (std::size_t i = 1; i + 1 < a.size(); i += 2) {
            // Binds to the variable that the option sets; an unknown option throws from within the
            // expression, so the reference always has a target.
            auto& target = a[i] == "--collect"    ? collect
                           : a[i] == "--programs" ? programs
                                                  : throw UsageError{};
            // An option given twice is refused, even when both values agree.
            if (target) throw UsageError{};
            target = onOff(a[i + 1]);
        }
    } catch (const UsageError&) {
        err << kUsageText;
        return kUsage;
    }
    if (a[0].empty()) throw EnterpriseError("no folder given");
    const std::string key = thvConfigKey();
    try {
        // An option that was not given is passed on as nullopt, not as off.
        writeThvConfig(a[0], collect, programs, key);
    } catch (const std::exception& e) {
        throw EnterpriseError(std::string("cannot write THV.CFG in ") + a[0] + ": " + e.what());
    }
    // The settings are read back, so the line printed shows what the file now says, not what was
    // asked for.
    const ThvSettings now = readThvConfig(a[0], key);
    out << "THV.CFG in " << a[0] << ": collect " << (now.collect ? "on" : "off") << ", programs "
        << (now.copyPrograms ? "on" : "off") << "\n";
    return kOk;
}

const std::map<std::string, Command>& commands() {
    // The two numbers are the least and most arguments after the command's name. The range for
    // thv-cfg also lets 4 through, which thvCfg itself turns down.
    static const std::map<std::string, Command> table = {
        {"create", {1, 1, create}},   {"add-user", {2, 2, addUser}},       {"add-public", {2, 2, addPublic}},
        {"refuse", {2, 2, refuse}},   {"delete-user", {2, 2, deleteUser}}, {"list", {1, 1, list}},
        {"deleted", {1, 1, deleted}}, {"reported", {3, 3, reported}},      {"thv-cfg", {3, 5, thvCfg}},
        {"audit", {1, 1, audit}},
    };
    return table;
}

}  // namespace

int runConsole(const std::vector<std::string>& given, std::ostream& out, std::ostream& err) {
    // "--postgresql <connection>" may stand anywhere: the store is then on
    // that server, whatever the machine's settings say.
    Context ctx;
    std::vector<std::string> args;
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (given[i] != "--postgresql") {
            args.push_back(given[i]);
            continue;
        }
        // The option needs a connection after it and may be given only once.
        if (i + 1 == given.size() || ctx.settings) {
            err << kUsageText;
            return kUsage;
        }
        // The increment consumes the connection text, so it never counts as an argument: "list
        // --postgresql X db" leaves "list" and "db".
        ctx.settings = BackendSettings{BackendType::PostgreSQL, "PostgreSQL", given[++i]};
    }
    if (args.empty()) {
        err << kUsageText;
        return kUsage;
    }
    const auto it = commands().find(args[0]);
    // The subtraction cannot wrap, because an empty list has already returned.
    if (it == commands().end() || args.size() - 1 < it->second.minArgs ||
        args.size() - 1 > it->second.maxArgs) {
        err << kUsageText;
        return kUsage;
    }
    const Args rest(args.begin() + 1, args.end());
    // UsageError does not derive from std::exception, so this would not catch it; thvCfg has to
    // handle it itself.
    try {
        return it->second.run(ctx, rest, out, err);
    } catch (const std::exception& e) {
        err << "hvadb-console: " << e.what() << "\n";
        return kFailed;
    }
}

}  // namespace osv::enterprise
