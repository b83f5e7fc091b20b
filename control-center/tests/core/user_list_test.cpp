// The user list over a fake library: loading, the checks of a new user, the
// state machine and Apply.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "control-center/tests/core/exported_record.h"
#include "control-center/tests/core/fake_library.h"
#include "control-center/user_list.h"

namespace osv::mirka::testing {
namespace {

// Answers questions from a script (Yes/OK when it runs out) and logs every
// prompt as one line.
class ScriptedPrompts : public UserPrompts {
  public:
    // The answers are copied into a deque and used front to back. With the default empty script
    // each question is answered with yes.
    ScriptedPrompts(std::initializer_list<bool> answers = {}) : answers_(answers) {}
    void message(std::uint32_t id) override { log.push_back("msg " + std::to_string(id)); }
    // The question is logged before it is answered, so the log keeps the order in which prompts
    // appear and also shows a question the script had no answer for.
    bool ask(std::uint32_t id) override {
        log.push_back("ask " + std::to_string(id));
        return next();
    }
    // Draws from the same queue as ask(), so a script that mixes both kinds of question must list
    // its answers in the order they are put.
    bool acceptUnvalidated(const std::string& name) override {
        log.push_back("3122 " + name);
        return next();
    }
    // Reports take no answer from the script. The reason is logged after the name, as in "3133 BOB
    // 11367", so a test can tell one refusal from another.
    void importError(const std::string& name, std::uint32_t reason) override {
        log.push_back("3133 " + name + " " + std::to_string(reason));
    }
    void keysDialog(bool shown) override { log.push_back(shown ? "keys on" : "keys off"); }
    std::vector<std::string> log;

  private:
    // An exhausted script says yes rather than failing. An unexpected question therefore doesn't
    // stop the test by itself; it shows up when the log is compared with the expected lines.
    bool next() {
        if (answers_.empty()) return true;
        const bool a = answers_.front();
        answers_.pop_front();
        return a;
    }
    std::deque<bool> answers_;
};

using Log = std::vector<std::string>;

// Builds a library record from zeroed memory. The name is cut to the size of its field, and
// shorter names keep the zero bytes behind them. The identifier is idByte repeated over its whole
// length, so two users made with the same idByte share an identifier and count as duplicates.
tdKVXUSER makeUser(const char* name, std::uint16_t userClass, std::uint8_t idByte = 0,
                   std::uint16_t origin = kOriginLocal) {
    tdKVXUSER u{};
    std::memcpy(u.name, name, std::min(sizeof u.name, std::strlen(name)));
    u.userClass = userClass;
    u.origin = origin;
    std::memset(&u.id, idByte, sizeof u.id);
    return u;
}

// Puts a node straight into the list and skips the checks of create() and importRecord(), so a
// test can start from a chosen state. Callers keep the returned reference while the list grows and
// is applied, so the node container must not move its elements.
UserNode& addNode(UserList& list, const tdKVXUSER& u, UserState state) {
    UserNode& node = list.nodes().emplace_back();
    node.user = u;
    node.state = state;
    // An imported node needs its record and its request as well as the user, because apply() makes
    // the library call from them. The other states do without.
    if (state == UserState::Imported) {
        const auto record = makeExportedRecord({.name = u.name});
        // The buffer has a fixed size, with the record at the front and zeros behind it. std::copy
        // does not check the target, so the record must not be longer than kImportBufferSize.
        node.importBuffer.assign(kImportBufferSize, 0);
        std::copy(record.begin(), record.end(), node.importBuffer.begin());
        node.bodyAt = kBodyAt;
        // Zeroed apart from the class, so acceptUnsigned starts at 0. That is why the apply cases
        // expect their first import call with "force 0".
        tdKVXUSERTRANSFER request{};
        request.userClass = u.userClass;
        node.importRequest = request;
    }
    return node;
}

// Each case bends one answer of the fake library and then compares the result, the prompts and the
// node count. After a result other than Loaded the list must be empty, including a load cancelled
// on the way.
TEST(MirkaUserList, LoadingReadsEveryUserInOrderOrStopsWithItsMessage) {
    struct LoadCase {
        const char* name;
        std::function<void(FakeLibrary&)> setup;
        std::size_t cancelAt;  // progress answers false at this user; 99 never
        UserList::LoadResult result;
        Log log;
        std::size_t nodes;
    };
    // A failed count and a failed list of names share message 11322, while a failed single record
    // gives 11321. An empty library is a result of its own with a message, and a cancelled load
    // stays silent because the user asked for it.
    const LoadCase cases[] = {
        {"three users", [](FakeLibrary&) {}, 99, UserList::LoadResult::Loaded, {}, 3},
        {"no users",
         [](FakeLibrary& l) { l.users.clear(); },
         99,
         UserList::LoadResult::Empty,
         {"msg 11325"},
         0},
        {"count fails",
         [](FakeLibrary& l) { l.countOk = false; },
         99,
         UserList::LoadResult::Failed,
         {"msg 11322"},
         0},
        {"names fail",
         [](FakeLibrary& l) { l.listOk = false; },
         99,
         UserList::LoadResult::Failed,
         {"msg 11322"},
         0},
        {"a record fails",
         [](FakeLibrary& l) { l.getOk = false; },
         99,
         UserList::LoadResult::Failed,
         {"msg 11321"},
         0},
        {"cancelled", [](FakeLibrary&) {}, 1, UserList::LoadResult::Cancelled, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLibrary lib;
        // The names are deliberately not in alphabetical order: CAROL must still be first after
        // loading, which shows that load() keeps the library's order and leaves sorting to others.
        lib.users = {makeUser("CAROL", kSecondaryUserClass), makeUser("ALICE", kPrimaryUserClass),
                     makeUser("ZED", kKeyChainUserClass)};
        // Runs after the users are filled in, because the "no users" case clears them again.
        c.setup(lib);
        UserList list;
        ScriptedPrompts prompts;
        // The callback returns false to stop the load. With cancelAt 99 and three users it keeps
        // answering true; with 1 it answers false once done reaches 1, and load() must return
        // Cancelled.
        EXPECT_EQ(list.load(lib, prompts, [&](std::size_t done, std::size_t) { return done != c.cancelAt; }),
                  c.result);
        EXPECT_EQ(prompts.log, c.log);
        // An ASSERT, because front() and back() below would be undefined on an empty list.
        ASSERT_EQ(list.nodes().size(), c.nodes);
        if (c.nodes == 3) {
            EXPECT_EQ(list.nodes().front().name(), "CAROL");
            EXPECT_EQ(list.nodes().back().user.userClass, kKeyChainUserClass);
            for (const auto& n : list.nodes()) EXPECT_EQ(n.state, UserState::Unchanged);
        }
    }
}

// Each case applies a list with the single node BOB and checks four things: the library calls in
// order, the prompts, the state the node ends in and the return value of apply(). The node's state
// picks the call: Modified sets, New adds, Imported imports, ToDelete deletes, and Unchanged and
// Dropped call nothing.
TEST(MirkaUserList, ApplyCallsTheLibraryByStateAndMovesTheState) {
    struct ApplyCase {
        const char* name;
        UserState state;
        std::uint16_t userClass;
        std::function<void(FakeLibrary&)> answer;
        // The scripted answers that are given, not the prompts that are expected; those are in
        // log.
        std::initializer_list<bool> prompts;
        Log calls;
        Log log;
        UserState after;
        // The expected return value of apply(). It is true when a new or imported system user was
        // stored. An import to the key chain, a change, a deletion and a refused call give false.
        bool usersAdded;
    };
    const auto none = [](FakeLibrary&) {};
    // A refusal does not leave the change pending. A refused Modified node reports 11326 and
    // becomes Unchanged, while a refused New node (11327) and a refused ToDelete node (11328)
    // become Dropped. Import failures go through importError: code 42 gives reason 11366 and code
    // 36 gives 11367. The keys dialog must be switched off even if the add fails, and before the
    // failure message appears.
    const ApplyCase cases[] = {
        {"unchanged",
         UserState::Unchanged,
         kSecondaryUserClass,
         none,
         {},
         {},
         {},
         UserState::Unchanged,
         false},
        {"modified",
         UserState::Modified,
         kSecondaryUserClass,
         none,
         {},
         {"set BOB"},
         {},
         UserState::Unchanged,
         false},
        {"modified, refused",
         UserState::Modified,
         kSecondaryUserClass,
         [](FakeLibrary& l) { l.setCode = 22; },
         {},
         {"set BOB"},
         {"msg 11326"},
         UserState::Unchanged,
         false},
        {"new",
         UserState::New,
         kSecondaryUserClass,
         none,
         {},
         {"add BOB temp"},
         {"keys on", "keys off"},
         UserState::Unchanged,
         true},
        {"new, refused",
         UserState::New,
         kSecondaryUserClass,
         [](FakeLibrary& l) { l.addOk = false; },
         {},
         {"add BOB temp"},
         {"keys on", "keys off", "msg 11327"},
         UserState::Dropped,
         false},
        {"imported",
         UserState::Imported,
         kSecondaryUserClass,
         none,
         {},
         {"import BOB class 4003 force 0"},
         {},
         UserState::Unchanged,
         true},
        {"imported to the key chain",
         UserState::Imported,
         kKeyChainUserClass,
         none,
         {},
         {"import BOB class 4005 force 0"},
         {},
         UserState::Unchanged,
         false},
        {"unknown exporter, OK",
         UserState::Imported,
         kSecondaryUserClass,
         [](FakeLibrary& l) {
             // One code for each import call. The first returns 16, which brings up question 3122;
             // after yes the import is repeated with force 1 and gets 0, so BOB ends Unchanged and
             // counts as added. Answering no ends the import after one call, with reason 11367.
             l.importCodes = {16, 0};
         },
         {true},
         {"import BOB class 4003 force 0", "import BOB class 4003 force 1"},
         {"3122 BOB"},
         UserState::Unchanged,
         true},
        {"unknown exporter, Cancel",
         UserState::Imported,
         kSecondaryUserClass,
         [](FakeLibrary& l) { l.importCodes = {16}; },
         {false},
         {"import BOB class 4003 force 0"},
         {"3122 BOB", "3133 BOB 11367"},
         UserState::Dropped,
         false},
        {"unknown exporter, retry fails",
         UserState::Imported,
         kSecondaryUserClass,
         [](FakeLibrary& l) {
             // The forced second call can fail too. Its own code decides the reason: 42 gives
             // 11366, the same as when 42 comes from the first call, and there is no third
             // attempt.
             l.importCodes = {16, 42};
         },
         {true},
         {"import BOB class 4003 force 0", "import BOB class 4003 force 1"},
         {"3122 BOB", "3133 BOB 11366"},
         UserState::Dropped,
         false},
        {"deleted user",
         UserState::Imported,
         kSecondaryUserClass,
         [](FakeLibrary& l) { l.importCodes = {42}; },
         {},
         {"import BOB class 4003 force 0"},
         {"3133 BOB 11366"},
         UserState::Dropped,
         false},
        {"key too large",
         UserState::Imported,
         kSecondaryUserClass,
         [](FakeLibrary& l) { l.importCodes = {36}; },
         {},
         {"import BOB class 4003 force 0"},
         {"3133 BOB 11367"},
         UserState::Dropped,
         false},
        {"to delete",
         UserState::ToDelete,
         kSecondaryUserClass,
         none,
         {},
         {"delete BOB"},
         {},
         UserState::Dropped,
         false},
        {"to delete, refused",
         UserState::ToDelete,
         kSecondaryUserClass,
         [](FakeLibrary& l) { l.deleteOk = false; },
         {},
         {"delete BOB"},
         {"msg 11328"},
         UserState::Dropped,
         false},
        {"dropped", UserState::Dropped, kSecondaryUserClass, none, {}, {}, {}, UserState::Dropped, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLibrary lib;
        c.answer(lib);
        UserList list;
        UserNode& node = addNode(list, makeUser("BOB", c.userClass), c.state);
        // The password travels with the add call, hence "add BOB temp". On a stored node it would
        // cause a password call of its own, so the other states go without one.
        if (c.state == UserState::New) node.setPassword("temp");
        ScriptedPrompts prompts(c.prompts);
        EXPECT_EQ(list.apply(lib, prompts), c.usersAdded);
        EXPECT_EQ(lib.calls, c.calls);
        EXPECT_EQ(prompts.log, c.log);
        // The reference is still read after apply(), even for Dropped nodes. Apply marks such
        // nodes and leaves them in the list instead of erasing them.
        EXPECT_EQ(node.state, c.after);
        // Nothing secret is left behind once the change was applied.
        EXPECT_FALSE(node.password.has_value());
        // Holds after failed imports too: the record is cleared whether the node ends Unchanged or
        // Dropped.
        EXPECT_TRUE(node.importBuffer.empty());
        // Dropped nodes do not count as changes, and neither do refused ones, so a second apply()
        // would find nothing to do.
        EXPECT_FALSE(list.changed());
    }
}

// A password set on a stored user needs its own library call, after the one its state asks for. An
// Unchanged node makes just the password call. A refused password gives message 11335 and is
// discarded like an accepted one, so the user has to enter it again.
TEST(MirkaUserList, ANewPasswordFollowsTheNodesOwnCall) {
    struct PasswordCase {
        const char* name;
        UserState state;
        bool passwordOk;
        Log calls;
        Log log;
    };
    const PasswordCase cases[] = {
        {"unchanged", UserState::Unchanged, true, {"password BOB fresh"}, {}},
        {"modified", UserState::Modified, true, {"set BOB", "password BOB fresh"}, {}},
        {"refused", UserState::Modified, false, {"set BOB", "password BOB fresh"}, {"msg 11335"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLibrary lib;
        lib.passwordUserOk = c.passwordOk;
        UserList list;
        UserNode& node = addNode(list, makeUser("BOB", kSecondaryUserClass), c.state);
        node.setPassword("fresh");
        // A waiting password counts as a change although the state may still be Unchanged. Testing
        // the state alone would lose it.
        EXPECT_TRUE(list.changed());
        ScriptedPrompts prompts;
        list.apply(lib, prompts);
        EXPECT_EQ(lib.calls, c.calls);
        EXPECT_EQ(prompts.log, c.log);
        EXPECT_FALSE(node.password.has_value());
    }
}

// What remove() does depends on whether the library knows the user. New and Imported nodes exist
// in the list alone and become Dropped, so apply() makes no call. Unchanged and Modified nodes
// become ToDelete and cost one delete call; the pending modification is not sent first.
TEST(MirkaUserList, RemovedNodesLeaveNoTraceOrAreDeleted) {
    struct RemoveCase {
        const char* name;
        UserState state;
        UserState after;
        Log calls;
    };
    const RemoveCase cases[] = {
        {"created, not applied", UserState::New, UserState::Dropped, {}},
        {"imported, not applied", UserState::Imported, UserState::Dropped, {}},
        {"stored", UserState::Unchanged, UserState::ToDelete, {"delete BOB"}},
        {"modified", UserState::Modified, UserState::ToDelete, {"delete BOB"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLibrary lib;
        UserList list;
        UserNode& node = addNode(list, makeUser("BOB", kSecondaryUserClass), c.state);
        // Set for each state, so the check below proves that remove() itself discards the
        // password. The checks come before apply(), which clears passwords as well and would hide
        // a failure.
        node.setPassword("secret");
        list.remove(node);
        EXPECT_EQ(node.state, c.after);
        EXPECT_FALSE(node.password.has_value());
        EXPECT_TRUE(node.importBuffer.empty());
        ScriptedPrompts prompts;
        EXPECT_FALSE(list.apply(lib, prompts));
        EXPECT_EQ(lib.calls, c.calls);
        EXPECT_TRUE(prompts.log.empty());
    }
}

// A refused create() returns null, shows one message and adds no node. An accepted one yields a
// New node that keeps the password for the later add call.
TEST(MirkaUserList, CreateChecksPasswordsAndNames) {
    struct CreateCase {
        const char* name;
        const char* userName;
        const char* password;
        const char* confirmation;
        bool caseSensitive;
        std::uint16_t userClass;
        Log log;
        // The name the node must carry, without trailing blanks but in the case that was typed.
        // Null means the user is refused.
        const char* stored;
    };
    // Passwords are compared first with and then without regard to case: "pw" and "PW" fail with
    // 11319 when caseSensitive is true and pass when it is false. Names are compared without
    // trailing blanks and without case, so "BOB  " and "bob" both collide with BOB and give 11336.
    const CreateCase cases[] = {
        {"secondary", "dave", "pw", "pw", true, kSecondaryUserClass, {}, "dave"},
        {"trailing blanks go", "dave   ", "pw", "pw", true, kSecondaryUserClass, {}, "dave"},
        {"primary", "dave", "pw", "pw", true, kPrimaryUserClass, {}, "dave"},
        {"passwords differ", "dave", "pw", "PW", true, kSecondaryUserClass, {"msg 11319"}, nullptr},
        {"passwords differ in case only", "dave", "pw", "PW", false, kSecondaryUserClass, {}, "dave"},
        {"blank name", "   ", "pw", "pw", true, kSecondaryUserClass, {"msg 11348"}, nullptr},
        {"existing name", "BOB", "pw", "pw", true, kSecondaryUserClass, {"msg 11336"}, nullptr},
        {"existing name with blanks", "BOB  ", "pw", "pw", true, kSecondaryUserClass, {"msg 11336"}, nullptr},
        // The library upper-cases names: "bob" is BOB.
        {"existing name in lower case", "bob", "pw", "pw", true, kSecondaryUserClass, {"msg 11336"}, nullptr},
        {"a removed user's name", "GONE", "pw", "pw", true, kSecondaryUserClass, {}, "GONE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserList list;
        // BOB is a key-chain entry, yet his name blocks a new system user. GONE is waiting for
        // deletion, so her name is free again before the deletion has been applied.
        addNode(list, makeUser("BOB", kKeyChainUserClass), UserState::Unchanged);
        addNode(list, makeUser("GONE", kSecondaryUserClass), UserState::ToDelete);
        ScriptedPrompts prompts;
        UserNode* node = list.create(c.userName, "desc", c.password, c.confirmation, c.userClass,
                                     c.caseSensitive, prompts);
        EXPECT_EQ(prompts.log, c.log);
        if (!c.stored) {
            EXPECT_EQ(node, nullptr);
            // Still the two nodes added above, so a refusal leaves no half-built user behind.
            EXPECT_EQ(list.nodes().size(), 2u);
            continue;
        }
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->name(), c.stored);
        EXPECT_EQ(node->state, UserState::New);
        EXPECT_EQ(node->user.userClass, c.userClass);
        EXPECT_EQ(node->user.origin, kOriginLocal);
        EXPECT_EQ(node->user.loggable, 1);
        // A new primary user starts with kAllRights, a secondary one with none.
        EXPECT_EQ(std::uint32_t{node->user.rights}, c.userClass == kPrimaryUserClass ? kAllRights : 0u);
        ASSERT_TRUE(node->password.has_value());
        EXPECT_STREQ((*node->password)->newPassword, c.password);
    }
}

// One import into a list that already holds CAROL: the record to make, where it should go, the
// scripted answers and what must come of it. A storedClass of 0 means the import is refused or
// declined, and force is then not looked at.
struct ImportCase {
    const char* name;
    RecordToMake toMake;
    ImportTarget target;
    std::initializer_list<bool> answers;
    Log log;
    std::uint16_t storedClass;  // 0: nothing stored
    std::uint16_t force;
};

// Runs importRecord() alone, without a library, because an import is just prepared here and
// carried out by apply(). The target and the record together decide which questions come up and in
// which class the user ends.
TEST(MirkaUserList, ImportAsksWhatTheRecordNeeds) {
    const ImportTarget secondary{.userClass = kSecondaryUserClass};
    const ImportTarget primary{.userClass = kPrimaryUserClass};
    const ImportTarget restricted{.userClass = kSecondaryUserClass, .restrictExtended = true};
    const ImportTarget keyChain{.keyChain = true};
    const ImportTarget download{.userClass = kSecondaryUserClass, .download = true};
    const ImportTarget restrictedDownload{
        .userClass = kSecondaryUserClass, .restrictExtended = true, .download = true};
    // Key size 513 or a lacking private key rules out a system user, and yes sends the user to the
    // key chain instead: a target of 4003 ends as 4005. A record with both asks just 11210. A
    // target that is already the key chain asks nothing. Downloads use their own messages: 11360
    // for the key size, without a question, and 11337 for a broken record.
    const ImportCase cases[] = {
        {"secondary", {}, secondary, {}, {}, kSecondaryUserClass, 0},
        {"primary", {}, primary, {}, {}, kPrimaryUserClass, 0},
        {"key chain", {}, keyChain, {}, {}, kKeyChainUserClass, 0},
        {"wrong type", {.type = 3003}, secondary, {}, {"msg 11355"}, 0, 0},
        {"version 1.6", {.versionMinor = 6}, secondary, {}, {"msg 11356"}, 0, 0},
        {"key 513 with private key, Yes",
         {.keySize = 513},
         secondary,
         {true},
         {"ask 11221"},
         kKeyChainUserClass,
         0},
        {"key 513 with private key, No", {.keySize = 513}, secondary, {false}, {"ask 11221"}, 0, 0},
        {"key 513 without private key",
         {.keySize = 513, .privateKeyLength = 0},
         secondary,
         {true},
         {"ask 11210"},
         kKeyChainUserClass,
         0},
        {"key 513 to the key chain", {.keySize = 513}, keyChain, {}, {}, kKeyChainUserClass, 0},
        {"no private key, Yes",
         {.privateKeyLength = 0},
         secondary,
         {true},
         {"ask 11210"},
         kKeyChainUserClass,
         0},
        {"no private key, No", {.privateKeyLength = 0}, secondary, {false}, {"ask 11210"}, 0, 0},
        {"extended name, restricted, Yes",
         {.name = "B\xc3\x96"},
         restricted,
         {true},
         {"ask 11222"},
         kSecondaryUserClass,
         0},
        {"extended name, restricted, No", {.name = "B\xc3\x96"}, restricted, {false}, {"ask 11222"}, 0, 0},
        {"extended word, restricted, No", {.extendedWord = 1}, restricted, {false}, {"ask 11222"}, 0, 0},
        {"extended name, not restricted", {.name = "B\xc3\x96"}, secondary, {}, {}, kSecondaryUserClass, 0},
        {"extended name to the key chain", {.name = "B\xc3\x96"}, keyChain, {}, {}, kKeyChainUserClass, 0},
        {"same identifier", {.idByte = 7}, secondary, {}, {"msg 11305"}, 0, 0},
        {"same name", {.name = "CAROL"}, secondary, {}, {"msg 11336"}, 0, 0},
        {"same name in another case", {.name = "carol"}, secondary, {}, {"msg 11336"}, 0, 0},
        {"download", {}, download, {}, {}, kSecondaryUserClass, 1},
        {"download with key 513", {.keySize = 513}, download, {}, {"msg 11360"}, 0, 0},
        {"download, broken", {.type = 1}, download, {}, {"msg 11337"}, 0, 0},
        {"download, extended, No", {.extendedWord = 1}, restrictedDownload, {false}, {"ask 11222"}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserList list;
        // CAROL is the duplicate for three rows: idByte 7 matches her identifier and gives 11305,
        // and "CAROL" and "carol" match her name and give 11336.
        addNode(list, makeUser("CAROL", kSecondaryUserClass, 7), UserState::Unchanged);
        ScriptedPrompts prompts(c.answers);
        const auto record = makeExportedRecord(c.toMake);
        UserNode* node = list.importRecord(record, c.target, prompts);
        EXPECT_EQ(prompts.log, c.log);
        // Refused or declined imports must leave the list as it was, with CAROL still Unchanged.
        // The continue is needed because the checks below read through node.
        if (!c.storedClass) {
            EXPECT_EQ(node, nullptr);
            EXPECT_EQ(list.nodes().size(), 1u);
            EXPECT_EQ(list.nodes().front().state, UserState::Unchanged);
            continue;
        }
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->state, UserState::Imported);
        EXPECT_EQ(node->user.userClass, c.storedClass);
        EXPECT_EQ(node->user.origin, kOriginImported);
        ASSERT_TRUE(node->importRequest.has_value());
        EXPECT_EQ(node->importRequest->userClass, c.storedClass);
        // A download sets acceptUnsigned at once, so its first library call is already forced and
        // question 3122 is not the way in. Other imports start with 0.
        EXPECT_EQ(node->importRequest->acceptUnsigned, c.force);
        const std::uint32_t rights = c.storedClass == kPrimaryUserClass ? kAllRights : 0;
        // The rights are held twice, in the request and in the user, and the two must agree. Code
        // that changes one has to change the other.
        EXPECT_EQ(std::uint32_t{node->importRequest->rights}, rights);
        EXPECT_EQ(std::uint32_t{node->user.rights}, rights);
        // Must come before the comparison: std::equal reads as many bytes from the buffer as the
        // record has and does not check the buffer's end.
        ASSERT_EQ(node->importBuffer.size(), kImportBufferSize);
        EXPECT_TRUE(std::equal(record.begin(), record.end(), node->importBuffer.begin()));
    }
}

// A system import may take the place of a key-chain entry for the same user, but not of another
// system user, and a key-chain import replaces nothing. A stored entry becomes ToDelete and a
// pending one is Dropped, so the library sees a delete call just in the first case, ahead of the
// import.
TEST(MirkaUserList, ASystemImportReplacesAKeyChainEntry) {
    struct ReplaceCase {
        const char* name;
        std::uint16_t existingClass;
        UserState existingState;
        RecordToMake toMake;
        ImportTarget target;
        Log log;
        UserState existingAfter;
        Log calls;
    };
    const ImportTarget secondary{.userClass = kSecondaryUserClass};
    const ImportTarget download{.userClass = kSecondaryUserClass, .download = true};
    const ReplaceCase cases[] = {
        {"stored key-chain entry",
         kKeyChainUserClass,
         UserState::Unchanged,
         {.name = "ERIN"},
         secondary,
         {},
         UserState::ToDelete,
         {"delete ERIN", "import ERIN class 4003 force 0"}},
        {"pending key-chain entry",
         kKeyChainUserClass,
         UserState::Imported,
         {.name = "ERIN"},
         secondary,
         {},
         UserState::Dropped,
         {"import ERIN class 4003 force 0"}},
        {"by a download",
         kKeyChainUserClass,
         UserState::Unchanged,
         {.name = "ERIN"},
         download,
         {},
         UserState::ToDelete,
         {"delete ERIN", "import ERIN class 4003 force 1"}},
        {"system user",
         kSecondaryUserClass,
         UserState::Unchanged,
         {.name = "ERIN"},
         secondary,
         {"msg 11305"},
         UserState::Unchanged,
         {}},
        {"to the key chain",
         kKeyChainUserClass,
         UserState::Unchanged,
         {.name = "ERIN"},
         {.keyChain = true},
         {"msg 11305"},
         UserState::Unchanged,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLibrary lib;
        UserList list;
        // The identifier byte 1 has to match the one in a default record. The refused rows expect
        // 11305, the message for the same identifier, and not 11336, the one for the same name.
        UserNode& existing = addNode(list, makeUser("ERIN", c.existingClass, 1), c.existingState);
        ScriptedPrompts prompts;
        list.importRecord(makeExportedRecord(c.toMake), c.target, prompts);
        EXPECT_EQ(prompts.log, c.log);
        // Checked before apply(), which turns ToDelete into Dropped and would blur the difference
        // between a stored and a pending entry.
        EXPECT_EQ(existing.state, c.existingAfter);
        list.apply(lib, prompts);
        EXPECT_EQ(lib.calls, c.calls);
    }
}

}  // namespace
}  // namespace osv::mirka::testing
