// The guarded files of operations 49 and 50 and the programs' overrides:
// per-process tables that go with the process.
#include "platform/driver/protected_files.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/driver/file_overrides.h"

namespace osv::driver {
namespace {

constexpr pid_t kLog = 100;     // the audit log library, guarding its log
constexpr pid_t kViewer = 200;  // a second process that asks for the same file
constexpr pid_t kOther = 300;   // anyone else
const std::string kFile = "/var/ostrival/__AUDIT.OLG";

// The rows run in order against one table, so each row's expectations build on the calls before
// it; moving or dropping a row changes what the later ones mean.
TEST(ProtectedFiles, TheLastCallOfEachProcessWinsForThatProcessOnly) {
    ProtectedFiles files;
    struct Step {
        pid_t pid;
        bool lift;
        // What keepsFrom must answer for the log library, the viewer and an uninvolved process, in
        // that order, once the row's call is made.
        bool keepsLog, keepsViewer, keepsOther;  // afterwards
    };
    // Lifts do not stack: two lifts by kLog followed by one restore leave it guarded again. In the
    // sixth row both askers have lifted, yet kOther is still kept out, because a lift takes the
    // guard off for its caller and not for the file.
    const Step steps[] = {
        {kLog, false, true, true, true},  // guarded for all
        {kLog, true, false, true, true},  // lifted for the asker
        {kLog, true, false, true, true},  // not counted: ...
        {kLog, false, true, true, true},  // ... one restore is enough
        {kViewer, true, true, false, true},  {kLog, true, false, false, true},
        {kViewer, false, false, true, true},
    };
    EXPECT_FALSE(files.keepsFrom(kOther, kFile)) << "nobody asked yet";
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE(i);
        ASSERT_TRUE(files.ask(s.pid, kFile, s.lift));
        EXPECT_EQ(files.keepsFrom(kLog, kFile), s.keepsLog);
        EXPECT_EQ(files.keepsFrom(kViewer, kFile), s.keepsViewer);
        EXPECT_EQ(files.keepsFrom(kOther, kFile), s.keepsOther);
    }
    EXPECT_FALSE(files.keepsFrom(kOther, kFile + ".bak")) << "that file only";

    // Switching off hides the guards without emptying the table: the same file is guarded again
    // after switching on, with no new ask in between.
    files.setEnabled(false);
    EXPECT_FALSE(files.keepsFrom(kOther, kFile)) << "the guard switched off";
    files.setEnabled(true);
    EXPECT_TRUE(files.keepsFrom(kOther, kFile));
}

TEST(ProtectedFiles, AGuardLastsWhileAProcessThatAskedForItIsConnected) {
    ProtectedFiles files;
    ASSERT_TRUE(files.ask(kLog, kFile, false));
    ASSERT_TRUE(files.ask(kViewer, kFile, true));  // lifting asks too
    files.forget(kViewer);
    // Without its entry the viewer counts as anyone else, and the log library's ask still guards
    // the file against it.
    EXPECT_TRUE(files.keepsFrom(kViewer, kFile)) << "its lift went with it, the other's guard stays";
    files.forget(kLog);
    EXPECT_FALSE(files.keepsFrom(kOther, kFile)) << "nobody asks for it any more";

    // The table is empty here, so this lift is the file's sole ask, and it is enough to guard the
    // file against others.
    ASSERT_TRUE(files.ask(kLog, kFile, true));
    EXPECT_TRUE(files.keepsFrom(kOther, kFile)) << "a lifted guard guards the others";
    files.forget(kLog);
    EXPECT_FALSE(files.keepsFrom(kOther, kFile));
    files.forget(kOther);  // never asked: harmless
}

TEST(ProtectedFiles, EachProcessMayAskForABoundedNumberOfFiles) {
    ProtectedFiles files;
    for (std::size_t i = 0; i < ProtectedFiles::kMaxPerProcess; ++i)
        ASSERT_TRUE(files.ask(kLog, "/p/" + std::to_string(i), false)) << i;
    // A new file is turned away at the bound whether the ask guards or lifts, since both would add
    // an entry.
    EXPECT_FALSE(files.ask(kLog, "/p/one-too-many", false));
    EXPECT_FALSE(files.ask(kLog, "/p/one-too-many", true));
    EXPECT_FALSE(files.keepsFrom(kOther, "/p/one-too-many")) << "refused: nothing changed";
    // Changing an entry that exists takes no further room, so a process at its bound can still
    // lift or restore its files.
    EXPECT_TRUE(files.ask(kLog, "/p/0", true)) << "a file it asked for already";
    EXPECT_TRUE(files.ask(kViewer, "/p/one-too-many", false)) << "the bound is per process";
    EXPECT_TRUE(files.ask(kViewer, "/p/0", false)) << "and per asker of a shared file";

    files.forget(kLog);
    EXPECT_TRUE(files.ask(kLog, "/p/one-too-many", false)) << "room again once its asks went";
}

TEST(FileOverrides, NestInBalancedPairsForTheProcessThatSetThem) {
    FileOverrides overrides;
    struct Step {
        bool set;
        bool held;  // afterwards
    };
    // Overrides are counted, unlike the guards above. The depth runs 1, 2, 1, 0, 0, 1: the fifth
    // row resets once too often and must not go below zero, or the last set would only climb back
    // to 0 and not hold.
    const Step steps[] = {{true, true},   {true, true},   {false, true},
                          {false, false}, {false, false}, {true, true}};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        if (steps[i].set)
            overrides.set(kLog, kFile);
        else
            overrides.reset(kLog, kFile);
        EXPECT_EQ(overrides.has(kLog, kFile), steps[i].held);
        EXPECT_FALSE(overrides.has(kOther, kFile));
    }
    // The table left kLog one deep, so this set makes it two; a single forget must clear both.
    overrides.set(kLog, kFile);
    overrides.set(kViewer, kFile);
    overrides.forget(kLog);
    EXPECT_FALSE(overrides.has(kLog, kFile)) << "went with the process, however deep";
    EXPECT_TRUE(overrides.has(kViewer, kFile));
}

}  // namespace
}  // namespace osv::driver
