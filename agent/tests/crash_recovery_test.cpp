// Crash recovery over the registry's "Shutdown" value and "Verify" entries,
// and the worker threads' writes of both, against fake file checks that
// record what was queued.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/crash_recovery.h"
#include "agent/crash_recovery_entries.h"
#include "platform/win/registry.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/protection/product_directory.h"

namespace osv::korvid {
namespace {

// What the fake checks answer for a path.
enum class FileState { Plain, InUse, Protected, NeverEncrypt };

struct FakeFiles {
    std::map<std::string, FileState> states;
    std::vector<std::string> queued;

    FileChecks checks() {
        FileChecks c;
        // A path with no state set counts as Plain, so tests list only the exceptions. The lambda
        // holds this object's address: the FakeFiles must outlive the checks made from it.
        auto state = [this](const std::string& p) {
            auto it = states.find(p);
            return it == states.end() ? FileState::Plain : it->second;
        };
        c.onNeverEncryptList = [state](const std::string& p) { return state(p) == FileState::NeverEncrypt; };
        // 2 is the answer that means "in use" to the code under test; every other state answers 0.
        c.driverStatus = [state](const std::string& p) { return state(p) == FileState::InUse ? 2u : 0u; };
        c.isProtected = [state](const std::string& p) { return state(p) == FileState::Protected; };
        c.queue = [this](const std::string& p) { queued.push_back(p); };
        return c;
    }
};

// Gives nullopt both when the product key is missing and when only the value is.
std::optional<std::uint32_t> shutdownValue() {
    auto key = win::Registry::open(win::RegRoot::LocalMachine, kvx::kProductKey);
    return key ? key->readDword(kShutdownValue) : std::nullopt;
}

// Names come in the order the registry lists them. They are not sorted, so the `left` lists in the
// table below must follow that order.
std::vector<std::string> entryNames() {
    auto key = win::Registry::open(win::RegRoot::LocalMachine, kVerifyKey);
    return key ? key->enumSubkeys() : std::vector<std::string>{};
}

// Reads the path out of each entry and skips an entry that yields none. Sorting lets the tests
// compare paths without knowing the entry names, which noteFileDecrypting picks itself.
std::vector<std::string> entryPaths() {
    std::vector<std::string> out;
    auto key = win::Registry::open(win::RegRoot::LocalMachine, kVerifyKey);
    if (!key) return out;
    for (const std::string& name : key->enumSubkeys())
        if (auto file = entryFile(*key->openSubkey(name))) out.push_back(*file);
    std::sort(out.begin(), out.end());
    return out;
}

struct Entry {
    std::string name;
    std::string path;  // written as "File"
    FileState state = FileState::Plain;
    bool stringValue = true;  // false: "File" is a number
};

struct RecoveryCase {
    const char* what;
    std::optional<std::uint32_t> shutdown;  // nullopt: value missing
    std::vector<Entry> entries;
    // Names of entries, not paths, for which the deleter reports a failure.
    std::set<std::string> undeletable;
    // 1 when the last end was clean and nothing was done, 0 when the entries were worked through.
    int result;
    std::vector<std::string> queued;
    std::vector<std::string> left;  // entry names
};

class CrashRecoveryTest : public ::testing::TestWithParam<RecoveryCase> {
  protected:
    osv::testing::TempRoot root_;
};

TEST_P(CrashRecoveryTest, QueuesAndClearsAsTheRegistrySays) {
    const RecoveryCase& c = GetParam();
    // The product key exists in every row, so "missing shutdown" means a missing value under an
    // existing key. "Verify" comes into being only with the first entry, which is how the row
    // without entries tests a missing key.
    const win::Registry product = win::Registry::create(win::RegRoot::LocalMachine, kvx::kProductKey);
    if (c.shutdown) product.writeDword(kShutdownValue, *c.shutdown);
    FakeFiles files;
    for (const Entry& e : c.entries) {
        const win::Registry entry = product.createSubkey("Verify\\" + e.name);
        if (e.stringValue)
            entry.writeString(kVerifyFileValue, e.path);
        else
            entry.writeDword(kVerifyFileValue, 7);
        // Set for the entry holding a number too: were its path queued by mistake, the fake would
        // treat it as Plain and the queued list would show it.
        files.states[e.path] = e.state;
    }
    std::vector<std::string> deleteAttempts;
    // Notes each name before deciding, so refused attempts are counted as well. Names not listed
    // as undeletable go to the real deletion, which lets the remaining entries be checked in the
    // registry itself.
    const EntryDeleter deleter = [&](const win::Registry& verify, const std::string& name) {
        deleteAttempts.push_back(name);
        return c.undeletable.count(name) ? false : deleteVerifyEntry(verify, name);
    };

    EXPECT_EQ(RecoverInterruptedFiles(files.checks(), deleter), c.result);
    EXPECT_EQ(files.queued, c.queued);
    EXPECT_EQ(entryNames(), c.left);
    // A clean value stays as it was; any other becomes 1.
    EXPECT_EQ(shutdownValue(), std::optional<std::uint32_t>(c.result == 1 ? *c.shutdown : 1u));
    // Every entry is tried at most once: an undeletable one never spins.
    std::set<std::string> unique(deleteAttempts.begin(), deleteAttempts.end());
    EXPECT_EQ(unique.size(), deleteAttempts.size());
}

// The last two rows guard the walk over a list that shrinks. With k1, k2 and k3, deleting k1 moves
// k2 to index 0; a walk that went on to index 1 would miss it. If k1 cannot be deleted it keeps
// index 0, and the walk must step past it instead of trying it again. Its file is queued all the
// same, and k3, in use, stays listed.
INSTANTIATE_TEST_SUITE_P(
    States, CrashRecoveryTest,
    ::testing::Values(
        RecoveryCase{"missing shutdown: written 1, entries worked",
                     std::nullopt,
                     {{"a", "/f/a", FileState::Plain}},
                     {},
                     0,
                     {"/f/a"},
                     {}},
        RecoveryCase{
            "clean shutdown: nothing touched", 1u, {{"a", "/f/a", FileState::Plain}}, {}, 1, {}, {"a"}},
        RecoveryCase{"any non-zero is clean", 5u, {{"a", "/f/a", FileState::Plain}}, {}, 1, {}, {"a"}},
        RecoveryCase{"no Verify key", 0u, {}, {}, 0, {}, {}},
        RecoveryCase{"in use kept, secure and never-listed forgotten, not a string deleted",
                     0u,
                     {{"1", "/f/busy", FileState::InUse},
                      {"2", "/f/sealed", FileState::Protected},
                      {"3", "/f/never", FileState::NeverEncrypt},
                      {"4", "/f/number", FileState::Plain, false},
                      {"5", "/f/plain", FileState::Plain}},
                     {},
                     0,
                     {"/f/plain"},
                     {"1"}},
        RecoveryCase{"consecutive deletions both processed",
                     0u,
                     {{"k1", "/f/x", FileState::Plain},
                      {"k2", "/f/y", FileState::Plain},
                      {"k3", "/f/z", FileState::Plain}},
                     {},
                     0,
                     {"/f/x", "/f/y", "/f/z"},
                     {}},
        RecoveryCase{"undeletable entry passed over",
                     0u,
                     {{"k1", "/f/x", FileState::Plain},
                      {"k2", "/f/y", FileState::Plain},
                      {"k3", "/f/z", FileState::InUse}},
                     {"k1"},
                     0,
                     {"/f/x", "/f/y"},
                     {"k1", "k3"}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(CrashRecoveryEntries, AnswersThatEndPlaintext) {
    // Goes through 0 to 19 so that the codes between and beyond the listed ones are shown to
    // answer false, 0 among them.
    for (std::uint16_t answer = 0; answer < 20; ++answer) {
        const bool ends =
            answer == 1 || answer == 4 || answer == 5 || answer == 6 || answer == 8 || answer == 13;
        EXPECT_EQ(answerEndsPlaintext(answer), ends) << answer;
    }
}

TEST(CrashRecoveryEntries, ThreadsWritesKeepShutdownZeroUntilTheLastFileSettles) {
    osv::testing::TempRoot root;
    // Starts from an empty registry, so the first note has to create the keys as well as write the
    // 0.
    noteFileDecrypting("/f/a");
    EXPECT_EQ(shutdownValue(), std::optional<std::uint32_t>(0));
    noteFileDecrypting("/f/b");
    noteFileDecrypting("/f/a");  // a second open of the same file: one entry
    EXPECT_EQ(entryPaths(), (std::vector<std::string>{"/f/a", "/f/b"}));

    // One settle removes the entry although the file was noted twice: openings are not counted.
    // The value stays 0 because /f/b is still listed.
    noteFileSettled("/f/a");
    EXPECT_EQ(entryPaths(), (std::vector<std::string>{"/f/b"}));
    EXPECT_EQ(shutdownValue(), std::optional<std::uint32_t>(0));

    noteFileSettled("/f/unknown");  // nothing to remove: nothing changes
    EXPECT_EQ(shutdownValue(), std::optional<std::uint32_t>(0));

    // The last entry goes, and only now does the value return to 1.
    noteFileSettled("/f/b");
    EXPECT_TRUE(entryPaths().empty());
    EXPECT_EQ(shutdownValue(), std::optional<std::uint32_t>(1));
}

TEST(CrashRecoveryEntries, EntriesLeftByACrashAreRecoveredAtTheNextStart) {
    osv::testing::TempRoot root;
    noteFileDecrypting("/f/open-then-closed");
    noteFileDecrypting("/f/still-plain");
    noteFileDecrypting("/f/still-open");
    noteFileSettled("/f/open-then-closed");
    // The agent dies here; the next one starts.
    FakeFiles files;
    files.states["/f/still-open"] = FileState::InUse;
    EXPECT_EQ(RecoverInterruptedFiles(files.checks()), 0);
    // /f/still-plain has no state set and so counts as Plain. It is queued and its entry is
    // dropped, while the file in use keeps its entry and is not queued.
    EXPECT_EQ(files.queued, std::vector<std::string>{"/f/still-plain"});
    EXPECT_EQ(entryPaths(), std::vector<std::string>{"/f/still-open"});
    // The file in use settles later; the start after a clean end runs a pass.
    noteFileSettled("/f/still-open");
    // The first pass left the value at 1 and the settle has emptied the list, so this start counts
    // as clean. That `files` still calls the path in use makes no difference.
    EXPECT_EQ(RecoverInterruptedFiles(files.checks()), 1);
}

TEST(CrashRecoveryEntries, PathsWhoseNamesCollideKeepTheirOwnEntries) {
    osv::testing::TempRoot root;
    // An entry already holding the first path's name for another file.
    noteFileDecrypting("/f/one");
    // The only entry so far, so this is the name chosen for /f/one.
    const std::string taken = entryNames().at(0);
    // Giving that entry another path stands in for two paths whose names collide, without having
    // to find such a pair.
    win::Registry::open(win::RegRoot::LocalMachine, kVerifyKey)
        ->openSubkey(taken)
        ->writeString(kVerifyFileValue, "/f/other");
    // The name is taken by another file now, so a second entry must be made; overwriting the first
    // would lose /f/other.
    noteFileDecrypting("/f/one");
    EXPECT_EQ(entryPaths(), (std::vector<std::string>{"/f/one", "/f/other"}));
    // The entry must be found by its stored path. Removing by the derived name alone would delete
    // the entry of /f/other and leave this one behind.
    noteFileSettled("/f/one");
    EXPECT_EQ(entryPaths(), std::vector<std::string>{"/f/other"});
}

// The service came back under a running agent: what the entries name is
// queued again, and every entry stays until its file settles.
TEST(CrashRecoveryEntries, ARequeueKeepsTheEntriesForTheEncryptAnswers) {
    osv::testing::TempRoot root;
    noteFileDecrypting("/f/plain");
    noteFileDecrypting("/f/busy");
    noteFileDecrypting("/f/sealed");
    FakeFiles files;
    files.states["/f/busy"] = FileState::InUse;
    files.states["/f/sealed"] = FileState::Protected;
    // The result counts the files queued. The busy and the sealed one are passed over.
    EXPECT_EQ(requeueListedFiles(files.checks()), 1u);
    EXPECT_EQ(files.queued, std::vector<std::string>{"/f/plain"});
    // Unlike recovery at a start, a requeue drops no entry, not even that of a file already
    // protected. With entries left, the value must stay 0.
    EXPECT_EQ(entryPaths(), (std::vector<std::string>{"/f/busy", "/f/plain", "/f/sealed"}));
    EXPECT_EQ(shutdownValue(), std::optional<std::uint32_t>(0));
}

// No service came back: the agent protects the files itself; what it could
// not protect stays named for the next start.
TEST(CrashRecoveryEntries, WithoutAServiceTheListedFilesAreProtectedHere) {
    osv::testing::TempRoot root;
    for (const char* path : {"/f/plain", "/f/fails", "/f/sealed", "/f/never"}) noteFileDecrypting(path);
    FakeFiles files;
    files.states["/f/sealed"] = FileState::Protected;
    files.states["/f/never"] = FileState::NeverEncrypt;
    std::vector<std::string> protectedHere;
    // Fails for one path only and records every call, so the test sees which files were handed
    // over and what a failure leaves behind.
    const FileProtector protect = [&](const std::string& path) {
        protectedHere.push_back(path);
        return path != "/f/fails";
    };
    // Here the result counts the files that could not be protected: /f/fails alone.
    EXPECT_EQ(protectListedFiles(files.checks(), protect), 1u);
    // Sorted because entries are walked by their derived names, not in the order the files were
    // noted.
    std::sort(protectedHere.begin(), protectedHere.end());
    // The sealed file and the one on the never-encrypt list do not reach the protector, yet their
    // entries are gone below, as they need no further work.
    EXPECT_EQ(protectedHere, (std::vector<std::string>{"/f/fails", "/f/plain"}));
    EXPECT_TRUE(files.queued.empty());
    EXPECT_EQ(entryPaths(), std::vector<std::string>{"/f/fails"});
    EXPECT_EQ(shutdownValue(), std::optional<std::uint32_t>(0));

    // Once it can be protected too, nothing is left and the end is clean.
    EXPECT_EQ(protectListedFiles(files.checks(), [](const std::string&) { return true; }), 0u);
    EXPECT_TRUE(entryPaths().empty());
    EXPECT_EQ(shutdownValue(), std::optional<std::uint32_t>(1));
}

}  // namespace
}  // namespace osv::korvid
