// The driver's answers to file events, decided from its tables alone: what is
// let through at once and why, which questions go to the agent, and what the
// agent's answers make of an event. No threads, no waiting.
#include "platform/driver/file_event_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace osv::driver {
namespace {

using Route = EventStep::Route;
using Answer = FileEventPolicy::Answer;

// The pid handed to the policy as the connected agent; std::nullopt in its place means that no
// agent is connected. An opener with this pid is let through even where others are refused, as the
// removal of the guarded file shows.
constexpr pid_t kAgent = 1;
constexpr uid_t kUser = 1000;  // the user served
const Opener kWriter{2, "writer", kUser};
// The program name differs from the table entry in both case and extension, so the never-decrypt
// case below holds only while the lookup matches in spite of both.
const Opener kEditor{3, "edit", kUser};  // on the never-decrypt table as "EDIT.EXE"
const Opener kAgentItself{kAgent, "korvid", kUser};
// The process that asks for the guarded paths in SetUp. Asking earns it no exemption: its own open
// of the audit log is refused like anyone else's.
constexpr pid_t kLogLibrary = 4;

const std::string kFolder = "/data/Secret";
// A second path to the same folder that shares no prefix with kFolder, so a match on it has to
// come from the registered pair and not from comparing text with the first path.
const std::string kAlias = "/SECRET~1";
const std::string kFile = kFolder + "/report.txt";
const std::string kGuarded = kFolder + "/guarded.log";
// Lies outside the protected folder on purpose: a guarded path is refused for its own sake, not
// because of where it is.
const std::string kAuditLog = "/var/ostrival/__AUDIT.OLG";
const std::string kOwn = kFolder + "/own.tmp";  // the writer overrides it
// Sits directly in the folder, yet is not handled as one of its files: opening it is allowed at
// once, and a file renamed onto it is not tracked.
const std::string kRuleFile = kFolder + "/~FILES~1.ACL";
// Exactly kMaxPathText characters. The folder takes 12 and the slash 1, so kMaxPathText - 13 times
// 'x' fills the rest. Appending a single "y" gives the shortest path that is refused, so the tests
// probe both sides of the limit.
const std::string kLongest =
    kFolder + "/" +
    std::string(kMaxPathText - kFolder.size() - 1, 'x');  // the longest path a request carries

// GoogleTest builds a new fixture for every test, so a test may flip switches or add overrides
// without putting them back.
class Policy : public ::testing::Test {
  protected:
    // The protected folder, the guarded paths, the override and the served user all have to be in
    // place before a test asks anything. The agent is not set up here, since each call is told
    // whether one is connected.
    void SetUp() override {
        folders.add({kFolder, kAlias});
        protection.ask(kLogLibrary, kGuarded, false);
        protection.ask(kLogLibrary, kAuditLog, false);
        // Overrides belong to a pid and path together: the editor opening the same file still gets
        // the ordinary file route.
        overrides.set(kWriter.pid, kOwn);
        // The table goes in encoded, through a request, so the tests also depend on encode and
        // setNeverDecrypt agreeing on the format. If the call fails, the assertion leaves SetUp at
        // once and GoogleTest skips the test body, so no case runs against a half-built policy.
        NeverDecryptTable table;
        table.programs[0] = "EDIT.EXE";
        Bytes b = table.encode();
        IoRequest r;
        r.in = b;
        ASSERT_TRUE(settings.setNeverDecrypt(r).ok);
        policy.serve(kUser);
    }

    // These four come before the policy because members are initialised in declaration order and
    // the policy is built from them. It looks at them afresh on each call: a switch changed in the
    // middle of a test alters the very next answer.
    ControlCalls settings;
    ProtectedFolders folders;
    ProtectedFiles protection;
    FileOverrides overrides;
    FileEventPolicy policy{folders, protection, overrides, settings};
};

// The step as one line, for tables: "answer allowed reason", "ask <queue>
// <access op> <folder op> <first> | <second>", or "file <reason>".
std::string describe(const EventStep& s) {
    // Prints only the fields that matter for the route taken. A verdict's requested flag and
    // result never show up here, so the tests that care about them compare them separately.
    switch (s.route) {
        case Route::kAnswer:
            return std::string("answer ") + (s.verdict.allowed ? "allow " : "deny ") + s.verdict.reason;
        // The queue and both operation codes come out as numbers and the bar is always printed, so
        // a question with no second path ends in "| " and the expected strings need that trailing
        // space.
        case Route::kAsk:
            return "ask " + std::to_string(queueIndex(s.question.queue)) + " " +
                   std::to_string(s.question.record.accessOperation) + " " +
                   std::to_string(s.question.record.folderOperation) + " " + s.question.record.firstPath +
                   " | " + s.question.record.secondPath;
        // The reason is empty when a file is opened, which leaves "file " with its trailing space.
        // Renames, copies and removals fill it in, as in "file renamed".
        case Route::kFile:
            return "file " + s.verdict.reason + (s.overridden ? " (overridden)" : "");
    }
    // Reached only by a route the switch does not name. The "?" matches no expected string, so a
    // route added without a case here fails the tests that meet it.
    return "?";
}

// First stage of an open, where only the path and the opener count. Files of the folder end as
// "file " with or without an agent, because that question is left to openFile; the folder itself
// is settled here.
TEST_F(Policy, Opens) {
    struct Case {
        std::string name;
        Opener who;
        std::string path;
        bool agentConnected;
        std::string step;
    };
    const std::string access = std::to_string(queueIndex(Queue::kAccess));
    // A folder question carries the path as the program gave it, plus a slash: opening "/SECRET~1"
    // asks about "/SECRET~1/", not about "/data/Secret/". Only direct children count as files of
    // the folder, so "/data/Secret/sub/a.txt" is outside.
    const Case cases[] = {
        {"the agent's own work", kAgentItself, kFile, true, "answer allow agent"},
        {"a guarded file", kWriter, kGuarded, true, "answer deny protected"},
        {"a guarded file outside any folder", kWriter, kAuditLog, true, "answer deny protected"},
        {"a guarded file by the process that asked",
         {kLogLibrary, "log", kUser},
         kAuditLog,
         true,
         "answer deny protected"},
        {"the folder", kWriter, kFolder, true, "ask " + access + " 1 0 " + kFolder + "/ | "},
        {"the folder by its second path", kWriter, kAlias, true, "ask " + access + " 1 0 " + kAlias + "/ | "},
        {"the folder without an agent", kWriter, kFolder, false, "answer allow no-agent"},
        {"a file elsewhere", kWriter, "/data/Other/a.txt", true, "answer allow outside"},
        {"a file of a subfolder", kWriter, kFolder + "/sub/a.txt", true, "answer allow outside"},
        {"the rule file", kWriter, kRuleFile, true, "answer allow rule-file"},
        {"an overridden file", kWriter, kOwn, true, "answer allow override"},
        {"someone else's override", kEditor, kOwn, true, "file "},
        {"a file of the folder", kWriter, kFile, true, "file "},
        {"a file by the folder's second path", kWriter, kAlias + "/a.txt", true, "file "},
        {"a file without an agent", kWriter, kFile, false, "file "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            describe(policy.open(c.who, c.path, c.agentConnected ? std::optional(kAgent) : std::nullopt)),
            c.step);
    }
    // The same open was refused in the table above. With the switch off it is allowed, so the
    // switch has to be looked at before the guarded paths.
    settings.switches.kernel = false;
    EXPECT_EQ(describe(policy.open(kWriter, kGuarded, kAgent)), "answer allow kernel-off");
}

// Second stage, for a file already found to be in the folder. Plaintext is settled before the
// agent is considered, so it opens even when none is connected. Otherwise the question goes to the
// decrypt queue, or to the access queue when the program or the switch rules decryption out.
TEST_F(Policy, OpensOfAFileDecryptOrOnlyCheckAccess) {
    struct Case {
        std::string name;
        Opener who;
        std::string path;
        bool plaintext;
        bool agentConnected;
        bool autoDecrypt;
        std::string step;
    };
    const std::string decrypt = "ask " + std::to_string(queueIndex(Queue::kDecrypt)) + " 0 0 ";
    const std::string check = "ask " + std::to_string(queueIndex(Queue::kAccess)) + " 0 0 ";
    const Case cases[] = {
        {"plaintext already", kWriter, kFile, true, true, true, "answer allow plaintext"},
        {"plaintext, no agent", kWriter, kFile, true, false, true, "answer allow plaintext"},
        {"no agent", kWriter, kFile, false, false, true, "answer allow no-agent"},
        {"a path no request carries", kWriter, kLongest + "y", false, true, true,
         "answer deny path-too-long"},
        {"the longest path a request carries", kWriter, kLongest, false, true, true,
         decrypt + kLongest + " | "},
        {"decrypted for a program", kWriter, kFile, false, true, true, decrypt + kFile + " | "},
        {"a never-decrypt program", kEditor, kFile, false, true, true, check + kFile + " | "},
        {"automatic decryption off", kWriter, kFile, false, true, false, check + kFile + " | "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set on every pass because the settings outlive a single case; otherwise the value of one
        // row would leak into the next.
        settings.switches.autoDecrypt = c.autoDecrypt;
        EXPECT_EQ(describe(policy.openFile(c.who, c.path, c.plaintext, c.agentConnected)), c.step);
    }
}

// Only the served user's programs are decrypted for. Another user's program
// (or one that acts for two users) reads a file as it lies on disk and never
// asks the agent, and nobody writes into ciphertext that stays ciphertext.
TEST_F(Policy, OtherUsersReadWhatIsStoredAndNoOneWritesIntoCiphertext) {
    // One above the served uid, so it differs from the writer's only in being someone else.
    const Opener stranger{5, "cat", kUser + 1};
    const Opener setUid{6, "helper", kNoUid};  // real and effective users differ
    // Takes the opener by value, so the shared constants keep their defaults and only the returned
    // copy writes.
    auto writing = [](Opener who, bool labelled) {
        who.writes = true;
        who.labelled = labelled;
        return who;
    };
    // Where the open goes first.
    const std::pair<Opener, std::string> first[] = {
        {stranger, "answer allow other-user"},
        {setUid, "answer allow other-user"},
        {kWriter, "ask " + std::to_string(queueIndex(Queue::kAccess)) + " 1 0 " + kFolder + "/ | "}};
    // The user matters at this stage only for the folder itself. A file gives "file " for all
    // three openers, and a guarded file is refused to all three; telling users apart for files is
    // left to servesUser and othersOpen.
    for (const auto& [who, step] : first) {
        SCOPED_TRACE(who.program);
        EXPECT_EQ(describe(policy.open(who, kFolder, kAgent)), step) << "the folder";
        EXPECT_EQ(describe(policy.open(who, kFile, kAgent)), "file ") << "a file";
        EXPECT_EQ(describe(policy.open(who, kGuarded, kAgent)), "answer deny protected");
    }
    EXPECT_FALSE(policy.servesUser(stranger));
    EXPECT_FALSE(policy.servesUser(setUid));
    EXPECT_TRUE(policy.servesUser(kWriter));

    struct Case {
        std::string name;
        Opener who;
        bool exposed;
        std::string verdict;
    };
    // Exposure outweighs everything else: while the file lies decrypted, even a read is refused.
    // Otherwise reads pass, and a write is refused only when the file is labelled, since new bytes
    // would land in the ciphertext.
    const Case others[] = {
        {"reads as stored", stranger, false, "allow as-stored"},
        {"reads while the file lies decrypted", stranger, true, "deny decrypted"},
        {"writes a plain file", writing(stranger, false), false, "allow as-stored"},
        {"writes a labelled file", writing(stranger, true), false, "deny stored-write"},
        {"writes while the file lies decrypted", writing(stranger, false), true, "deny decrypted"},
    };
    for (const Case& c : others) {
        SCOPED_TRACE(c.name);
        const Verdict v = FileEventPolicy::othersOpen(c.who, c.exposed);
        EXPECT_EQ(std::string(v.allowed ? "allow " : "deny ") + v.reason, c.verdict);
        // These verdicts are reached without a question to the agent, and the flag has to say so.
        EXPECT_FALSE(v.requested);
    }

    struct Own {
        std::string name;
        Opener who;
        bool plaintext;
        bool agentConnected;
        bool othersHold;
        std::string step;
    };
    const std::string decrypt =
        "ask " + std::to_string(queueIndex(Queue::kDecrypt)) + " 0 0 " + kFile + " | ";
    // Plaintext wins over both refusals. A labelled write without an agent is denied when
    // plaintext is false and allowed when it is true; likewise, another user's hold on the file
    // blocks the open only while it still has to be decrypted.
    const Own own[] = {
        {"no agent: a read gets what is stored", kWriter, false, false, false, "answer allow no-agent"},
        {"no agent: a write of a plain file", writing(kWriter, false), false, false, false,
         "answer allow no-agent"},
        {"no agent: a write of a labelled file", writing(kWriter, true), false, false, false,
         "answer deny no-agent-write"},
        {"no agent: a write of plaintext awaiting encryption", writing(kWriter, true), true, false, false,
         "answer allow plaintext"},
        {"a write decrypted first", writing(kWriter, true), false, true, false, decrypt},
        {"another user's program holds it as stored", kWriter, false, true, true,
         "answer deny held-by-other-user"},
        {"held by another, already plaintext", kWriter, true, true, true, "answer allow plaintext"},
    };
    for (const Own& c : own) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(policy.openFile(c.who, kFile, c.plaintext, c.agentConnected, c.othersHold)),
                  c.step);
    }
}

// An answer is read in the light of the queue that was asked: kFailure refuses the open after a
// decrypt question but not after an access check. No answer at all refuses the open on both
// queues, unlike folder events, which then go ahead.
TEST_F(Policy, WhatTheAgentsAnswerMakesOfAnOpen) {
    struct Case {
        Queue asked;
        Answer answer;
        bool allowed;
        bool requested;
        std::string reason;
        bool plaintext;
    };
    // The last column says whether the file may be treated as plaintext from here on.
    // kAutoEncryptOff lets the open through but leaves it false, because the file stays encrypted,
    // and an access check never sets it, because nothing was decrypted.
    const Case cases[] = {
        {Queue::kDecrypt, result::kSuccess, true, true, "decrypted", true},
        {Queue::kDecrypt, result::kNotFound, true, true, "plaintext", true},  // a file being created
        {Queue::kDecrypt, result::kNoLabel, true, true, "plaintext", true},
        {Queue::kDecrypt, result::kAutoEncryptOff, true, true, "left-encrypted", false},
        {Queue::kDecrypt, result::kNotMember, false, true, "not-member", false},
        {Queue::kDecrypt, result::kFailure, false, true, "decrypt-failed", false},
        {Queue::kDecrypt, result::kEmptyFile, false, true, "decrypt-failed", false},
        {Queue::kDecrypt, std::nullopt, false, false, "agent-died", false},
        {Queue::kAccess, result::kSuccess, true, true, "checked", false},
        {Queue::kAccess, result::kNoLabel, true, true, "checked", false},
        {Queue::kAccess, result::kFailure, true, true, "checked", false},
        {Queue::kAccess, result::kNotMember, false, true, "not-member", false},
        {Queue::kAccess, std::nullopt, false, false, "agent-died", false},
    };
    for (const Case& c : cases) {
        // 999 merely labels a missing answer in the trace; the verdict's result is expected to be
        // 0 in that case.
        SCOPED_TRACE(std::to_string(queueIndex(c.asked)) + " " + std::to_string(c.answer.value_or(999)));
        const auto opened = FileEventPolicy::fileOpened(c.asked, c.answer);
        EXPECT_EQ(opened.verdict.allowed, c.allowed);
        EXPECT_EQ(opened.verdict.requested, c.requested);
        EXPECT_EQ(opened.verdict.reason, c.reason);
        EXPECT_EQ(opened.verdict.result, c.answer.value_or(0));
        EXPECT_EQ(opened.plaintext, c.plaintext);
    }
}

// Each event has its own question: a folder rename goes to the access queue with operation 5,
// while copy and removal go to the folder queue with folder operations 1 and 2. Guarded paths stop
// a rename at either end and a removal, but copying from one is an ordinary file copy.
TEST_F(Policy, RenamesCopiesAndRemovals) {
    enum class Event { kRename, kCopy, kRemove };
    struct Case {
        std::string name;
        Event event;
        Opener who;
        std::string from;
        std::string to;
        std::string step;
    };
    const std::string access = "ask " + std::to_string(queueIndex(Queue::kAccess));
    const std::string folderQueue = "ask " + std::to_string(queueIndex(Queue::kFolder));
    // The order of the paths differs between events. A rename puts the old path first, a copy puts
    // the destination first and the source second. The opener named "w" has the writer's pid but
    // another name and no uid given, so its override is found by pid alone.
    const Case cases[] = {
        {"rename by the agent", Event::kRename, kAgentItself, kFile, "/tmp/a", "answer allow not-watched"},
        {"rename of a guarded file", Event::kRename, kWriter, kGuarded, "/tmp/a", "answer deny protected"},
        {"rename onto a guarded file", Event::kRename, kWriter, "/tmp/a", kGuarded, "answer deny protected"},
        {"rename of the folder", Event::kRename, kWriter, kFolder, "/data/Moved",
         access + " 5 0 " + kFolder + " | /data/Moved"},
        {"rename of the folder to a path no request carries", Event::kRename, kWriter, kFolder,
         kLongest + "y", "answer deny path-too-long"},
        {"rename of the overridden folder",
         Event::kRename,
         {kWriter.pid, "w"},
         kFolder,
         kOwn,
         "answer allow override"},
        {"rename of a file", Event::kRename, kWriter, kFile, "/tmp/a", "file renamed"},
        {"rename of an overridden file", Event::kRename, kWriter, kOwn, kFile, "file override (overridden)"},
        {"rename onto an overridden file", Event::kRename, kWriter, "/tmp/a", kOwn,
         "file override (overridden)"},
        {"copy by the agent", Event::kCopy, kAgentItself, kFolder, "/data/Copy", "answer allow not-watched"},
        {"copy of the folder", Event::kCopy, kWriter, kFolder, "/data/Copy",
         folderQueue + " 0 1 /data/Copy | " + kFolder},
        {"copy of the folder by its second path", Event::kCopy, kWriter, kAlias, "/data/Copy",
         folderQueue + " 0 1 /data/Copy | " + kAlias},
        {"copy of a guarded file", Event::kCopy, kWriter, kGuarded, "/tmp/a", "file copied"},
        {"copy onto an overridden file", Event::kCopy, kWriter, "/tmp/a", kOwn, "answer allow override"},
        {"copy of a file", Event::kCopy, kWriter, "/tmp/a", kFile, "file copied"},
        {"removal by the agent", Event::kRemove, kAgentItself, kGuarded, "", "answer allow not-watched"},
        {"removal of a guarded file", Event::kRemove, kWriter, kGuarded, "", "answer deny protected"},
        {"removal of the folder", Event::kRemove, kWriter, kFolder, "",
         folderQueue + " 0 2 " + kFolder + " | "},
        {"removal of a file", Event::kRemove, kWriter, kFile, "", "file removed"},
        {"removal of an overridden file", Event::kRemove, kWriter, kOwn, "", "file override (overridden)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A removal has no destination, so the empty "to" of those rows is never passed on.
        const EventStep step = c.event == Event::kRename ? policy.rename(c.who, c.from, c.to, kAgent)
                               : c.event == Event::kCopy ? policy.copy(c.who, c.from, c.to, kAgent)
                                                         : policy.remove(c.who, c.from, kAgent);
        EXPECT_EQ(describe(step), c.step);
    }
}

// Without an agent a folder event is allowed rather than held up, since there is nobody to ask.
TEST_F(Policy, FolderEventsWithoutAnAgentOrWithTheKernelOff) {
    EXPECT_EQ(describe(policy.rename(kWriter, kFolder, "/data/Moved", std::nullopt)),
              "answer allow no-agent");
    EXPECT_EQ(describe(policy.copy(kWriter, kFolder, "/data/Copy", std::nullopt)), "answer allow no-agent");
    EXPECT_EQ(describe(policy.remove(kWriter, kFolder, std::nullopt)), "answer allow no-agent");
    // With this override the removal is allowed although an agent is connected; without it the
    // same call would become a question on the folder queue.
    overrides.set(kWriter.pid, kFolder);
    EXPECT_EQ(describe(policy.remove(kWriter, kFolder, kAgent)), "answer allow override");
    // Switching the kernel off gives the same "not-watched" answer as the agent's own work, and it
    // comes ahead of the guarded paths, which would otherwise refuse the rename and the removal.
    settings.switches.kernel = false;
    EXPECT_EQ(describe(policy.rename(kWriter, kGuarded, "/tmp/a", kAgent)), "answer allow not-watched");
    EXPECT_EQ(describe(policy.copy(kWriter, kFolder, "/tmp/a", kAgent)), "answer allow not-watched");
    EXPECT_EQ(describe(policy.remove(kWriter, kGuarded, kAgent)), "answer allow not-watched");
}

// A missing answer lets each of these folder events go ahead, with requested false to show that no
// reply stands behind it. An answer that does arrive can still refuse: a rename needs kListOk, and
// opening is denied to a non-member. A copy passes even on kFailure.
TEST_F(Policy, WhatTheAgentsAnswerMakesOfAFolderEvent) {
    struct Case {
        std::string name;
        Verdict verdict;
        bool allowed;
        bool requested;
        std::string reason;
    };
    const Case cases[] = {
        {"folder opened", FileEventPolicy::folderOpened(result::kSuccess), true, true, "folder"},
        {"folder opened, no member", FileEventPolicy::folderOpened(result::kNotMember), false, true,
         "not-member"},
        {"folder opened, no answer", FileEventPolicy::folderOpened(std::nullopt), true, false, "no-agent"},
        {"folder renamed", FileEventPolicy::folderRenamed(result::kListOk), true, true, "folder-renamed"},
        {"folder rename not recorded", FileEventPolicy::folderRenamed(104), false, true, "list-not-updated"},
        {"folder renamed, no answer", FileEventPolicy::folderRenamed(std::nullopt), true, false, "no-agent"},
        {"folder copied", FileEventPolicy::folderCopied(result::kFailure), true, true, "folder-copied"},
        {"folder copied, no answer", FileEventPolicy::folderCopied(std::nullopt), true, false, "no-agent"},
        {"folder removed", FileEventPolicy::folderRemoved(0), true, true, "folder-removed"},
        {"folder removed, no answer", FileEventPolicy::folderRemoved(std::nullopt), true, false, "no-agent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.verdict.allowed, c.allowed);
        EXPECT_EQ(c.verdict.requested, c.requested);
        EXPECT_EQ(c.verdict.reason, c.reason);
    }
}

// Whether a file stays protected depends on where it lands: directly in the folder, by either
// path, not on the rule file and not beyond the path limit. It is new plaintext only if it also
// came from outside and was not overridden: "/tmp/a" to the report file gives true for both, while
// a move within the folder gives true and false.
TEST_F(Policy, WherePlaintextIsTrackedAfterARename) {
    struct Case {
        std::string name;
        std::string from;
        std::string to;
        bool overridden;
        bool staysProtected;
        bool newPlaintext;
    };
    const Case cases[] = {
        {"within the folder", kFile, kFolder + "/b.txt", false, true, false},
        {"in from outside", "/tmp/a", kFile, false, true, true},
        {"in from outside by an overriding program", "/tmp/a", kFile, true, true, false},
        {"out of the folder", kFile, "/tmp/a", false, false, false},
        {"onto the rule file", "/tmp/a", kRuleFile, false, false, false},
        {"in by the second path", "/tmp/a", kAlias + "/b.txt", false, true, true},
        {"in to a path no request carries", "/tmp/a", kLongest + "y", false, false, false},
        {"into a subfolder", "/tmp/a", kFolder + "/sub/b.txt", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = policy.fileRenamed(c.from, c.to, c.overridden);
        EXPECT_EQ(r.staysProtected, c.staysProtected);
        EXPECT_EQ(r.newPlaintext, c.newPlaintext);
        // tracks has to agree with the rename's own result for the destination; otherwise a file
        // could be reported as protected and then not be followed under its new path.
        EXPECT_EQ(policy.tracks(c.to), c.staysProtected);
    }
}

}  // namespace
}  // namespace osv::driver
