// The rules of the User Management and Key Chain pages, and export.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "control-center/tests/core/exported_record.h"
#include "control-center/tests/core/fake_library.h"
#include "control-center/user_pages_logic.h"
#include "platform/win/testing/temp_root.h"

namespace osv::mirka::testing {
namespace {

// The vectors are compared whole, so the order of the entries is part of the rule and not just
// their presence.
TEST(MirkaUserPages, TheTypeListOffersSuperOnlyToASuperUser) {
    EXPECT_EQ(userTypeEntries(kSuperUserClass),
              (std::vector<std::uint16_t>{kSuperUserClass, kPrimaryUserClass, kSecondaryUserClass,
                                          kGuestUserClass}));
    EXPECT_EQ(userTypeEntries(kPrimaryUserClass),
              (std::vector<std::uint16_t>{kPrimaryUserClass, kSecondaryUserClass, kGuestUserClass}));
}

// The two pages have separate rules. User management decides by the type shown, the class of the
// current user and the number of lines; the key chain decides by the class of the selected user
// and the number of lines.
TEST(MirkaUserPages, ButtonsByTypeClassAndListSize) {
    struct ButtonCase {
        const char* name;
        std::uint16_t type;
        std::uint16_t current;
        std::size_t lines;
        UserButtons buttons;  // add, remove, properties, export
    };
    // A primary user can be added by a super user while there is none and removed once there is
    // one; another primary user can do neither. Secondary users can be added up to a limit: 46
    // lines still allow one more, 47 do not. With an empty list there is nothing to remove, show
    // or export. The guest has properties but no export.
    const ButtonCase cases[] = {
        {"super", kSuperUserClass, kSuperUserClass, 1, {false, false, true, true}},
        {"primary by super, none yet", kPrimaryUserClass, kSuperUserClass, 0, {true, false, false, false}},
        {"primary by super, one present", kPrimaryUserClass, kSuperUserClass, 1, {false, true, true, true}},
        {"primary by primary", kPrimaryUserClass, kPrimaryUserClass, 1, {false, false, true, true}},
        {"primary by primary, none", kPrimaryUserClass, kPrimaryUserClass, 0, {false, false, false, false}},
        {"secondary, empty", kSecondaryUserClass, kPrimaryUserClass, 0, {true, false, false, false}},
        {"secondary, 46", kSecondaryUserClass, kPrimaryUserClass, 46, {true, true, true, true}},
        {"secondary, 47", kSecondaryUserClass, kSuperUserClass, 47, {false, true, true, true}},
        {"guest", kGuestUserClass, kSuperUserClass, 1, {false, false, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(userManagementButtons(c.type, c.current, c.lines), c.buttons);
    }
    struct KeyChainCase {
        const char* name;
        // The class of the selected line, or 0 when nothing is selected.
        std::uint16_t selected;
        std::size_t lines;
        UserButtons buttons;
    };
    // System users also appear on the key chain page, where they can be shown and exported but not
    // removed. Adding stops at 32000 lines, so 31999 is the last count that allows it.
    const KeyChainCase keyChain[] = {
        {"empty", 0, 0, {true, false, false, false}},
        {"system user selected", kSecondaryUserClass, 3, {true, false, true, true}},
        {"key-chain user selected", kKeyChainUserClass, 3, {true, true, true, true}},
        {"31999 lines", kKeyChainUserClass, 31999, {true, true, true, true}},
        {"32000 lines", kKeyChainUserClass, 32000, {false, true, true, true}},
    };
    for (const auto& c : keyChain) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keyChainButtons(c.selected, c.lines), c.buttons);
    }
}

// A button that is disabled while it has the focus would leave the keyboard nowhere, so the focus
// moves to a control that can take it.
TEST(MirkaUserPages, ADisabledFocusedButtonHandsTheFocusOn) {
    struct FocusCase {
        const char* name;
        std::uint32_t focused;
        UserButtons buttons;
        std::uint32_t to;
    };
    // Add and remove are partners, and so are properties and export. A disabled button passes the
    // focus to its partner, and if that is off too, to the list of its own page. It does not cross
    // to the other pair: on the key chain page, remove goes to the list although properties and
    // export are enabled.
    const FocusCase cases[] = {
        {"add stays on", kButtonAddUser, {true, false, false, false}, kButtonAddUser},
        {"add to remove", kButtonAddUser, {false, true, false, false}, kButtonRemoveUser},
        {"remove to add", kButtonRemoveUser, {true, false, false, false}, kButtonAddUser},
        {"properties to export", kButtonUserProperties, {false, false, false, true}, kButtonExportUser},
        {"export to properties", kButtonExportUser, {false, false, true, false}, kButtonUserProperties},
        {"both off: the list", kButtonExportUser, {true, true, false, false}, kListUsers},
        {"key chain add to remove", kButtonAddKeyChain, {false, true, false, false}, kButtonRemoveKeyChain},
        {"key chain both off", kButtonRemoveKeyChain, {false, false, true, true}, kListKeyChain},
        {"the list keeps it", kListUsers, {}, kListUsers},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(focusAfterUpdate(c.focused, c.buttons), c.to);
    }
}

// Zeroed like a fresh library record, with the name cut to its field. The identifier stays zero
// for each user made here, so these tests must tell users apart by name.
tdKVXUSER user(const char* name, std::uint16_t userClass, std::uint16_t origin = kOriginLocal) {
    tdKVXUSER u{};
    std::memcpy(u.name, name, std::min(sizeof u.name, std::strlen(name)));
    u.userClass = userClass;
    u.origin = origin;
    return u;
}

// A list in mixed order with one lower-case name, two removed users and one user each of the
// key-chain, super and guest classes. Several tests rely on its contents, and PropertiesChecks
// also relies on CAROL being second.
UserList sampleList() {
    UserList list;
    const struct {
        const char* name;
        std::uint16_t userClass;
        UserState state;
    } nodes[] = {
        {"bob", kSecondaryUserClass, UserState::New},
        {"CAROL", kSecondaryUserClass, UserState::Unchanged},
        {"ALICE", kSecondaryUserClass, UserState::Modified},
        {"GONE", kSecondaryUserClass, UserState::ToDelete},
        {"DROP", kSecondaryUserClass, UserState::Dropped},
        {"KEY", kKeyChainUserClass, UserState::Unchanged},
        {"ROOT", kSuperUserClass, UserState::Unchanged},
        {"GUEST", kGuestUserClass, UserState::Unchanged},
    };
    for (const auto& n : nodes) {
        auto& node = list.nodes().emplace_back();
        node.user = user(n.name, n.userClass);
        node.state = n.state;
    }
    return list;
}

// The lines are pointers to nodes owned by the list, so the list must outlive them.
std::vector<std::string> names(const std::vector<UserNode*>& lines) {
    std::vector<std::string> out;
    for (const auto* n : lines) out.push_back(n->name());
    return out;
}

// Byte order puts capitals before small letters: 'b' is 0x62 and 'C' is 0x43, so "bob" comes after
// CAROL, and on the key chain page even after ROOT. GONE and DROP are left out by their states,
// and GUEST is not shown on the key chain page.
TEST(MirkaUserPages, ListsShowTheirClassesSortedByteForByteWithoutRemovedUsers) {
    UserList list = sampleList();
    EXPECT_EQ(names(userManagementLines(list, kSecondaryUserClass)),
              (std::vector<std::string>{"ALICE", "CAROL", "bob"}));
    EXPECT_EQ(names(keyChainLines(list)), (std::vector<std::string>{"ALICE", "CAROL", "KEY", "ROOT", "bob"}));
    const auto keyLines = keyChainLines(list);
    // The index follows from the sorted lines above: 2 is KEY, the key-chain entry, and 0 is
    // ALICE, a system user. The two kinds get different icons.
    EXPECT_EQ(lineIcon(*keyLines[2]), 3124u);
    EXPECT_EQ(lineIcon(*keyLines[0]), 3125u);
    // Counts bob, CAROL and ALICE. GONE and DROP have the same class but are on their way out, so
    // they take up no place.
    EXPECT_EQ(list.countClass(kSecondaryUserClass), 3u);
}

TEST(MirkaUserPages, PropertiesChecks) {
    UserList list = sampleList();
    // Picks CAROL by position, so reordering the rows in sampleList() would run the rename cases
    // against another user.
    UserNode& carol = *std::next(list.nodes().begin());
    struct RenameCase {
        const char* name;
        const char* typed;
        std::uint32_t message;
        const char* trimmed;
    };
    // The node being renamed is left out of the comparison, which is why "carol" is allowed for
    // CAROL while "alice" collides with ALICE. The trimmed name is handed back even when the
    // rename is refused: "   " gives 11348 and an empty string. The name of a user waiting for
    // deletion is free.
    const RenameCase renames[] = {
        {"unchanged", "CAROL", 0, "CAROL"},
        {"own name in another case", "carol  ", 0, "carol"},
        {"new name", "CAROLINE ", 0, "CAROLINE"},
        {"blank", "   ", 11348, ""},
        {"another user's name", "ALICE", 11336, "ALICE"},
        {"another user's name in another case", "alice", 11336, "alice"},
        {"a removed user's name", "GONE", 0, "GONE"},
    };
    for (const auto& c : renames) {
        SCOPED_TRACE(c.name);
        std::string trimmed;
        EXPECT_EQ(checkRename(list, carol, c.typed, trimmed), c.message);
        EXPECT_EQ(trimmed, c.trimmed);
    }
    // Both ends of the range and their neighbours: 0 and 999 pass, -1 and 1000 give 11334.
    for (const auto& [value, message] :
         std::vector<std::pair<long, std::uint32_t>>{{0, 0}, {1, 0}, {999, 0}, {1000, 11334}, {-1, 11334}}) {
        EXPECT_EQ(checkGuestLogons(value), message) << value;
    }
    UserNode imported;
    // The origin decides here, not the state: an imported user cannot get a new password, while
    // CAROL, with local origin, can.
    imported.user = user("IMP", kSecondaryUserClass, kOriginImported);
    EXPECT_FALSE(newPasswordAllowed(imported));
    EXPECT_TRUE(newPasswordAllowed(carol));
}

// An edit marks a node when a value really differs. An Unchanged node becomes Modified, but New
// and Imported nodes keep their state, because they still have to be added or imported and
// Modified would make apply() send a set call for a user the library doesn't have.
TEST(MirkaUserPages, PropertiesChangesMarkTheNode) {
    struct EditCase {
        const char* name;
        UserState state;
        std::uint16_t origin;
        std::function<void(UserEdit&)> edit;
        bool changed;
        UserState after;
        const char* password;  // nullptr: none kept
    };
    const EditCase cases[] = {
        {"nothing", UserState::Unchanged, kOriginLocal, [](UserEdit&) {}, false, UserState::Unchanged,
         nullptr},
        {"same name", UserState::Unchanged, kOriginLocal, [](UserEdit& e) { e.name = "BOB"; }, false,
         UserState::Unchanged, nullptr},
        {"rename", UserState::Unchanged, kOriginLocal, [](UserEdit& e) { e.name = "ROBERT"; }, true,
         UserState::Modified, nullptr},
        {"disable", UserState::Unchanged, kOriginLocal, [](UserEdit& e) { e.disabled = true; }, true,
         UserState::Modified, nullptr},
        {"guest logons 0", UserState::Unchanged, kOriginLocal, [](UserEdit& e) { e.guestLogons = 0; }, true,
         UserState::Modified, nullptr},
        {"new password", UserState::Unchanged, kOriginLocal, [](UserEdit& e) { e.newPassword = "Next-1"; },
         true, UserState::Modified, "Next-1"},
        // The library refuses a new password for an imported user, whoever asks.
        {"new password, imported user", UserState::Unchanged, kOriginImported,
         [](UserEdit& e) { e.newPassword = "Next-1"; }, false, UserState::Unchanged, nullptr},
        {"created, not applied", UserState::New, kOriginLocal, [](UserEdit& e) { e.description = "d"; }, true,
         UserState::New, nullptr},
        {"imported, rights", UserState::Imported, kOriginImported, [](UserEdit& e) { e.rights = 0x21; }, true,
         UserState::Imported, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserNode node;
        node.user = user("BOB", kPrimaryUserClass, c.origin);
        // Starts at 5 so that the edit to 0 is a real change. Zero is a valid value and must not
        // be taken for "not edited".
        node.user.guestLogonsLeft = 5;
        node.state = c.state;
        // An imported node carries its rights in the request as well, so the request has to exist
        // for the check below that both copies are changed.
        if (c.state == UserState::Imported) node.importRequest = tdKVXUSERTRANSFER{};
        // A fresh edit asks for nothing; each case fills in just the field it is about, and the
        // "nothing" case must leave the node alone.
        UserEdit edit;
        c.edit(edit);
        EXPECT_EQ(applyUserEdit(node, edit), c.changed);
        EXPECT_EQ(node.state, c.after);
        // Covers both directions: a password that should be kept and one that must not be, as for
        // the imported user. It stops the test before an empty optional could be read.
        ASSERT_EQ(node.password.has_value(), c.password != nullptr);
        if (c.password) {
            EXPECT_STREQ((*node.password)->newPassword, c.password);
        }
        if (edit.rights) {
            EXPECT_EQ(std::uint32_t{node.user.rights}, *edit.rights);
            if (node.importRequest) {
                EXPECT_EQ(std::uint32_t{node.importRequest->rights}, *edit.rights);
            }
        }
    }
}

// Opened in binary mode so that the bytes arrive unchanged. The empty braces are the end iterator,
// and a file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A failed export must leave an existing file untouched, and a successful one must replace it
// completely and leave it readable by its owner alone. Users that are still New or Imported are
// refused with 11345, as the library does not hold them yet.
TEST(MirkaUserPages, ExportWritesTheRecordWholeAndOwnerOnly) {
    struct ExportCase {
        const char* name;
        UserState state;
        bool exportOk;
        std::uint32_t lengthWord;  // 0: the record's own
        std::uint32_t message;
    };
    const ExportCase cases[] = {
        {"stored user", UserState::Unchanged, true, 0, 0},
        {"not yet applied", UserState::New, true, 0, 11345},
        {"imported, not applied", UserState::Imported, true, 0, 11345},
        {"library refuses", UserState::Unchanged, false, 0, 11342},
        {"length word too small", UserState::Unchanged, true, 27, 11342},
        {"length word too large", UserState::Unchanged, true, 8193, 11342},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        osv::testing::TempRoot root;
        // The target already exists with the content "old", written and closed in its own block
        // before the export, so the test can see whether a refused export has touched it.
        const auto path = root.dir() / "BOB.DEU";
        { std::ofstream(path) << "old"; }
        FakeLibrary lib;
        lib.exportOk = c.exportOk;
        lib.exportRecord = makeExportedRecord();
        // Overwrites the length word at the start of the record. The values 27 and 8193 are both
        // refused with 11342, the same message as when the library itself fails.
        if (c.lengthWord) win::storeU32(lib.exportRecord.data(), c.lengthWord);
        UserNode node;
        node.user = user("BOB", kSecondaryUserClass);
        node.state = c.state;
        EXPECT_EQ(exportUser(lib, node, path.string(), true), c.message);
        if (c.message) {
            EXPECT_EQ(readFile(path), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
            continue;
        }
        // The last argument of exportUser() reaches the library as the "full" flag: true is logged
        // as 1.
        EXPECT_EQ(lib.calls, (std::vector<std::string>{"export BOB full 1"}));
        EXPECT_EQ(readFile(path), lib.exportRecord);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask drops the file type bits. The mode must be 0600 even though the old file was
        // created with the process's default permissions.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    osv::testing::TempRoot root;
    FakeLibrary lib;
    lib.exportRecord = makeExportedRecord();
    UserNode node;
    node.user = user("BOB", kSecondaryUserClass);
    // The directory "missing" is not created, so the record can be fetched but not written. That
    // has its own message, 11343, and the export must not create the directory.
    EXPECT_EQ(exportUser(lib, node, (root.dir() / "missing" / "BOB.DEU").string(), false), 11343u);
}

}  // namespace
}  // namespace osv::mirka::testing

namespace osv::mirka::testing {
namespace {

// The node's state decides the source: a New user has no key, an Imported one has it in the
// record, and a stored one is looked up in the library. The expected calls prove that the first
// two do not ask the library.
TEST(MirkaUserPages, ThePublicKeyShownComesFromWhereTheUserIs) {
    // The key that makeExportedRecord() is expected to put into its record: 74 bytes counting up
    // from 0x30 to 0x79. The two must be changed together.
    std::vector<std::uint8_t> recordKey(74);
    for (std::size_t i = 0; i < recordKey.size(); ++i) recordKey[i] = static_cast<std::uint8_t>(0x30 + i);
    // Differs from the record's key in length and content, and is offered to the created and
    // imported rows too, so a key taken from the wrong source would be noticed.
    const std::vector<std::uint8_t> storedKey{0x30, 0x0d, 0x06, 0x09};
    const auto record = makeExportedRecord({.name = "EVE"});
    const struct {
        const char* what;
        UserState state;
        bool withRecord;
        std::vector<std::uint8_t> libraryKey;
        // An empty vector and nullopt mean different things: the first is a user without a key
        // yet, the second a key that could not be fetched. A library key of 501 bytes exceeds the
        // limit of 500 and counts as the second.
        std::optional<std::vector<std::uint8_t>> expected;
        std::vector<std::string> calls;
    } rows[] = {
        {"created, no key yet", UserState::New, false, storedKey, std::vector<std::uint8_t>{}, {}},
        {"imported: from its record", UserState::Imported, true, storedKey, recordKey, {}},
        {"stored: from the library", UserState::Unchanged, false, storedKey, storedKey, {"public key EVE"}},
        {"stored, library fails", UserState::Modified, false, {}, std::nullopt, {"public key EVE"}},
        {"stored, key over 500 bytes",
         UserState::Unchanged,
         false,
         std::vector<std::uint8_t>(501, 1),
         std::nullopt,
         {"public key EVE"}},
    };
    for (const auto& row : rows) {
        FakeLibrary lib;
        lib.storedKey = row.libraryKey;
        UserNode node;
        std::memcpy(node.user.name, "EVE", 3);
        node.state = row.state;
        if (row.withRecord) {
            node.importBuffer.assign(kImportBufferSize, 0);
            std::copy(record.begin(), record.end(), node.importBuffer.begin());
        }
        EXPECT_EQ(publicKeyOf(lib, node), row.expected) << row.what;
        EXPECT_EQ(lib.calls, row.calls) << row.what;
    }
}

}  // namespace
}  // namespace osv::mirka::testing
