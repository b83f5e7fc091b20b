/*
 * Writes small script files into a temporary folder and reads them back through the record
 * functions. A record is first initialised with a path, then loaded, and just then asked for
 * values, counts and lines. SysFileGetNextLine keeps its place in the record, so those calls
 * depend on their order, while the field functions work on the text alone.
 */
#include "platform/q32/sysd/sysfile.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/win/testing/temp_root.h"

using namespace osv::q32;

namespace {

class SysFileTest : public ::testing::Test {
  protected:
    // Binary mode keeps line ends, the byte-order mark and zero bytes exactly as given.
    std::string write(const std::string& name, const std::string& text) {
        auto path = temp.dir() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    osv::testing::TempRoot temp;
};

TEST_F(SysFileTest, SectionsLinesValuesAndFields) {
    std::string path = write("Tobrinel.ini",
                             "\xEF\xBB\xBF; a comment\r\n[version]\r\n VER = 1 \r\n[SETUP]\r\n"
                             "\"Unlock, program\", yes, 0, C:\\a b.exe\r\n; skipped\r\n\r\n"
                             "Second,1\r\n[INCLUDE]\r\n");
    SysFile f;
    // The file was written as Tobrinel.ini; the upper-case name finds it because the last path
    // component ignores case.
    ASSERT_TRUE(SysFileInit(f, kSysFileScript, (temp.dir() / "TOBRINEL.INI").string()));
    ASSERT_TRUE(SysFileLoad(f));
    EXPECT_EQ(SysFileGetValue(f, "VERSION", "ver"), "1");
    // SETUP holds four lines between its heading and [INCLUDE], but the comment and the blank line
    // do not count.
    EXPECT_EQ(SysFileGetLinesInSection(f, "Setup"), 2);
    EXPECT_EQ(SysFileGetLinesInSection(f, "INCLUDE"), 0);
    EXPECT_EQ(SysFileGetLinesInSection(f, "MISSING"), 0);
    std::string line;
    ASSERT_TRUE(SysFileGetNextLine(f, "SETUP", line));
    EXPECT_EQ(SysFileGetField(line), "\"Unlock, program\"");
    auto next = SysFileGetNextField(line);
    ASSERT_TRUE(next);
    EXPECT_TRUE(SysFileEvaluateBool(SysFileGetField(*next)));
    next = SysFileGetNextField(*next);
    ASSERT_TRUE(next);
    EXPECT_FALSE(SysFileEvaluateBool(SysFileGetField(*next)));
    next = SysFileGetNextField(*next);
    ASSERT_TRUE(next);
    // The last field is taken whole and untrimmed, so the blank after the comma is still there.
    EXPECT_EQ(*next, " C:\\a b.exe");
    EXPECT_FALSE(SysFileGetNextField(*next));
    ASSERT_TRUE(SysFileGetNextLine(f, "", line));
    EXPECT_EQ(line, "Second,1");
    EXPECT_FALSE(SysFileGetNextLine(f, "", line));
    (void)path;
}

TEST_F(SysFileTest, BooleanWords) {
    for (const char* t : {"1", "yes", "YES", " true ", "On"}) EXPECT_TRUE(SysFileEvaluateBool(t)) << t;
    for (const char* f : {"0", "no", "false", "off", "", "2", "y", "enabled"})
        EXPECT_FALSE(SysFileEvaluateBool(f)) << f;
}

TEST_F(SysFileTest, MissingAndUnreadableFiles) {
    SysFile f;
    EXPECT_FALSE(SysFileInit(f, kSysFileScript, (temp.dir() / "NONE.INI").string()));
    // The explicit length of 12 carries the text past its zero byte; without it the file would end
    // after "x".
    write("BIN.INI", std::string("[SETUP]\nx\0y\n", 12));
    // Finding the file succeeds because its content is not looked at until SysFileLoad.
    ASSERT_TRUE(SysFileInit(f, kSysFileScript, (temp.dir() / "BIN.INI").string()));
    EXPECT_FALSE(SysFileLoad(f));
    EXPECT_TRUE(f.status & kSysFileStatusError);
}

}  // namespace
