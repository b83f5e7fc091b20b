// The settings calls on their own: what each takes from its input, what it
// answers, and the per-process and per-file flags.
#include "platform/driver/control_calls.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/win/byte_order.h"

namespace osv::driver {
namespace {

// Builds the request that withWord, withText and the cases below start from. The declared output
// size and the real room are set alike, so a case varies only one number. The default of four
// bytes holds one 32-bit word, which is the size wordOf expects back. The code field is left
// alone, since these tests call the methods directly and not through the dispatch.
IoRequest withInput(Bytes in, std::uint32_t outRoom = 4) {
    IoRequest r;
    // Has to come before the move: once the bytes are moved out, their count can no longer be read
    // from the parameter.
    r.inDeclared = static_cast<std::uint32_t>(in.size());
    r.in = std::move(in);
    r.outDeclared = outRoom;
    r.outRoom = outRoom;
    return r;
}

IoRequest withWord(std::uint32_t v) {
    Bytes b(4);
    osv::win::storeU32(b.data(), v);
    return withInput(b);
}

IoRequest withText(const std::string& s) {
    return withInput(Bytes(s.begin(), s.end()));
}

// Checks a one-word answer and unpacks it. The expectations do not stop the test, so an answer of
// another size gives 0xFFFFFFFF instead of a read past the buffer; no caller here expects that
// value, so its own comparison fails as well.
std::uint32_t wordOf(const IoReply& a) {
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.bytesReturned, 4u);
    return a.out.size() == 4 ? osv::win::loadU32(a.out.data()) : 0xFFFFFFFF;
}

TEST(ControlCalls, SettingsTakeTheWholeInputOrNothing) {
    NeverDecryptTable table;
    table.programs[2] = "EDIT.EXE";
    // The never-decrypt cases capture these bytes by reference, so they must outlive the case
    // table.
    const Bytes tableBytes = table.encode();
    struct Case {
        std::string name;
        std::function<IoReply(ControlCalls&)> call;
        bool ok;
        // Null where a case checks the reply alone.
        std::function<bool(const ControlCalls&)> took;  // the setting as it is afterwards
    };
    // Accepted sizes stand next to sizes one byte off: 20 against 19 for the user, the limit
    // against the limit plus one for the database. A refused call must also leave the setting at
    // its default, so a partial write would show.
    const Case cases[] = {
        {"delay", [](ControlCalls& c) { return c.setDelay(withWord(90)); }, true,
         [](const ControlCalls& c) {
             return c.delaySeconds() == 90 && c.delay() == std::chrono::seconds(90);
         }},
        {"delay of three bytes",
         [](ControlCalls& c) {
             return c.setDelay(withInput({90, 0, 0}));
         },
         false, [](const ControlCalls& c) { return c.delaySeconds() == ControlCalls::kDefaultDelaySeconds; }},
        {"configuration", [](ControlCalls& c) { return c.setConfig(withWord(6)); }, true,
         [](const ControlCalls& c) { return c.config() == 6; }},
        {"configuration of nothing", [](ControlCalls& c) { return c.setConfig(withInput({})); }, false,
         [](const ControlCalls& c) { return c.config() == 0; }},
        {"current user", [](ControlCalls& c) { return c.setCurrentUser(withInput(Bytes(20, 7))); }, true,
         nullptr},
        {"current user of 19 bytes",
         [](ControlCalls& c) { return c.setCurrentUser(withInput(Bytes(19, 7))); }, false, nullptr},
        {"protect database at its limit",
         [](ControlCalls& c) {
             return c.setProtectDatabase(withInput(Bytes(ControlCalls::kMaxProtectDatabase)));
         },
         true, nullptr},
        {"protect database too large",
         [](ControlCalls& c) {
             return c.setProtectDatabase(withInput(Bytes(ControlCalls::kMaxProtectDatabase + 1)));
         },
         false, nullptr},
        {"never-decrypt table", [&](ControlCalls& c) { return c.setNeverDecrypt(withInput(tableBytes)); },
         true, [](const ControlCalls& c) { return c.neverDecrypt().programs[2] == "EDIT.EXE"; }},
        {"never-decrypt table cut short",
         [&](ControlCalls& c) {
             // Entry 2 must stay empty although only the last byte is missing: nothing may be kept
             // from a table that fails to decode.
             return c.setNeverDecrypt(withInput(Bytes(tableBytes.begin(), tableBytes.end() - 1)));
         },
         false, [](const ControlCalls& c) { return c.neverDecrypt().programs[2].empty(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case, so that a refused call is compared with the defaults and not
        // with what an earlier case stored.
        ControlCalls calls;
        const IoReply a = c.call(calls);
        EXPECT_EQ(a.ok, c.ok);
        EXPECT_TRUE(a.out.empty() && a.in.empty() && a.bytesReturned == 0) << "settings answer nothing";
        if (c.took) {
            EXPECT_TRUE(c.took(calls));
        }
    }
}

TEST(ControlCalls, EachProcessSeesARaisedReloadFlagOnce) {
    ControlCalls calls;
    struct Step {
        pid_t pid;  // 0: the flag is raised
        std::uint32_t flag;
    };
    // The order matters, as each step relies on those before it. After the first raise both 10 and
    // 20 read 1, so one process taking the flag does not clear it for the other. The two raises in
    // a row give process 20 a single 1 and then 0: raises do not add up.
    const Step steps[] = {
        {10, 1},  // a process that never asked rebuilds once
        {10, 0}, {20, 1}, {0, 0}, {10, 1}, {10, 0}, {20, 1}, {0, 0}, {0, 0}, {20, 1}, {20, 0},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        if (steps[i].pid == 0)
            calls.raiseReloadFlag();
        else
            EXPECT_EQ(wordOf(calls.reloadFlag(steps[i].pid)), steps[i].flag);
    }
    calls.forget(10);
    EXPECT_EQ(wordOf(calls.reloadFlag(10)), 1u) << "a process id used again starts afresh";
}

TEST(ControlCalls, FileAutocryptFlagsAnswerTheFlagAsItWas) {
    ControlCalls calls;
    const std::string file = "/data/Secret/report.txt";
    struct Step {
        Op op;
        std::string path;
        std::uint32_t before;
    };
    // Each expected value is what the steps before it left behind. Disabling answers 1 the first
    // time and 0 the second; enabling through the path with a trailing slash answers 0, and the
    // next query reads 1, so both spellings reach one entry. A file never set answers 1.
    const Step steps[] = {
        {Op::GetFileAutocrypt, file, 1},
        {Op::DisableFileAutocrypt, file, 1},
        {Op::GetFileAutocrypt, "/data/Secret/./report.txt", 0},  // the same file
        {Op::DisableFileAutocrypt, file, 0},
        {Op::GetFileAutocrypt, "/data/Secret/other.txt", 1},
        {Op::EnableFileAutocrypt, file + "/", 0},
        {Op::GetFileAutocrypt, file, 1},
        {Op::EnableFileAutocrypt, file, 1},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(wordOf(calls.fileAutocrypt(steps[i].op, withText(steps[i].path))), steps[i].before);
    }
    // A path that is relative or empty fails outright instead of getting the default answer of 1.
    EXPECT_FALSE(calls.fileAutocrypt(Op::GetFileAutocrypt, withText("relative.txt")).ok);
    EXPECT_FALSE(calls.fileAutocrypt(Op::GetFileAutocrypt, withInput({})).ok);

    // The path field is 261 bytes: what lies beyond is not part of the path.
    const std::string longPath = "/" + std::string(260, 'x');
    // The slash and 260 letters fill the 261 bytes exactly, so "/tail" is dropped and the flag
    // lands on longPath, where the next query finds 0.
    ASSERT_EQ(wordOf(calls.fileAutocrypt(Op::DisableFileAutocrypt, withText(longPath + "/tail"))), 1u);
    EXPECT_EQ(wordOf(calls.fileAutocrypt(Op::GetFileAutocrypt, withText(longPath))), 0u);
}

TEST(ControlCalls, ActivityCountsWhileInputIsEnabledAndIsTakenOnce) {
    ControlCalls calls;
    calls.addActivity(3);
    calls.addActivity(4);
    calls.switches.input = false;
    calls.addActivity(100);
    // Reading the count leaves it in place: 3 + 4 = 7 is still there for takeActivity, which
    // resets it to 0 even while input is disabled. The 100 added meanwhile is lost, not held back.
    EXPECT_EQ(calls.activity(), 7u);
    EXPECT_EQ(wordOf(calls.takeActivity()), 7u);
    EXPECT_EQ(wordOf(calls.takeActivity()), 0u);
    calls.switches.input = true;
    calls.addActivity(1);
    EXPECT_EQ(wordOf(calls.takeActivity()), 1u);
}

TEST(ControlCalls, BootLockCredentialsAreHandedOutOnceIntoARoomThatHoldsThem) {
    ControlCalls calls;
    // No room at all is enough here, as the size of the room counts only when there are
    // credentials to hand out.
    IoReply none = calls.takeBootLockLogon(withInput({}, 0));
    EXPECT_TRUE(none.ok) << "nobody logged on at the boot lock: nothing to hand out";
    EXPECT_EQ(none.bytesReturned, 0u);
    EXPECT_TRUE(none.out.empty());

    calls.setBootLockLogon("alice", "secret", true);
    EXPECT_TRUE(calls.bootLockPresent());
    EXPECT_FALSE(calls.takeBootLockLogon(withInput({}, kBootLockLogonSize - 1)).ok);
    EXPECT_TRUE(calls.bootLockPresent()) << "kept for a caller with room";

    IoReply taken = calls.takeBootLockLogon(withInput({}, kBootLockLogonSize));
    ASSERT_TRUE(taken.ok);
    EXPECT_EQ(taken.bytesReturned, kBootLockLogonSize);
    BootLockLogon logon;
    // Decoding the reply shows that the name and the one-time mark given to setBootLockLogon
    // survive the trip through the record.
    ASSERT_TRUE(logon.assign(taken.out.data(), taken.out.size()));
    EXPECT_EQ(logon.name(), "alice");
    EXPECT_TRUE(logon.oneTimeResponse());
    EXPECT_FALSE(calls.bootLockPresent());
    EXPECT_EQ(calls.takeBootLockLogon(withInput({}, kBootLockLogonSize)).bytesReturned, 0u)
        << "handed out once";
}

TEST(ControlCalls, ALongFormIsAnsweredWholeOrNotAtAll) {
    const std::string path = "/no/such/folder/file.txt";  // no alias in it: stays as given
    struct Case {
        std::uint32_t room;
        bool ok;
    };
    // The path has 24 characters and the answer adds a terminating zero, so 25 bytes suffice and
    // 24 do not. A room that only lacks space for the terminator is refused too.
    const Case cases[] = {{static_cast<std::uint32_t>(path.size() + 1), true},
                          {static_cast<std::uint32_t>(path.size()), false},
                          {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        const IoReply a = ControlCalls::longPathName(withInput(Bytes(path.begin(), path.end()), c.room));
        EXPECT_EQ(a.ok, c.ok);
        if (c.ok) {
            // Appending the zero as a character keeps it in the comparison; a plain C string would
            // end before it.
            EXPECT_EQ(std::string(a.out.begin(), a.out.end()), path + '\0');
            EXPECT_EQ(a.bytesReturned, path.size() + 1);
        }
    }
}

}  // namespace
}  // namespace osv::driver
