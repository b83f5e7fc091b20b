// Editing startup files: which lines start programs and drivers, adding and
// removing them, remarks, and the DOS text that is written.
#include "platform/q32/sysd/startup_edit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/win/testing/temp_root.h"

using namespace osv::q32;
using Kind = SysLineInfo::Kind;

namespace {

// Builds a record straight from lines, without SysFileInit or SysFileLoad. lineFlags stays empty,
// so no line starts out as removed by the editing code, and lines that are added later take the
// drive letter given here, C by default.
SysFile record(std::uint32_t kind, std::vector<std::string> lines, char drive = 'C') {
    SysFile f;
    f.kind = kind;
    f.drive = drive;
    f.lines = std::move(lines);
    return f;
}

// pathAt and pathLength are offsets into the very text that was parsed, so the path must be cut
// from the same line. In "  mouse" the path starts at offset 2 and is 5 characters long.
std::string pathOf(std::uint32_t kind, std::string_view line) {
    SysLineInfo info = SysFileParseLine(kind, line);
    return std::string(line.substr(info.pathAt, info.pathLength));
}

}  // namespace

// A leading "@", CALL, and LH or LOADHIGH with their switches are stepped over to reach the
// program: "LH /L:1,12048 /S C:\DOS\MOUSE.COM /Y" yields the path after /S. These words count just
// when they stand whole, so LHX.EXE and REM.EXE are programs, and LH with nothing after it is
// itself the program. A name ends at a slash, as in MOUSE.COM/Y, while labels and lines that start
// with a slash name no program.
TEST(StartupEdit, AutoexecLinesNameTheirProgram) {
    struct Case {
        const char* line;
        Kind kind;
        const char* path;
    } cases[] = {
        {"C:\\DOS\\MOUSE.COM /Y", Kind::Program, "C:\\DOS\\MOUSE.COM"},
        {"  mouse", Kind::Program, "mouse"},
        {"@C:\\DOS\\SMARTDRV.EXE 2048", Kind::Program, "C:\\DOS\\SMARTDRV.EXE"},
        {"@ ECHO OFF", Kind::Program, "ECHO"},
        {"CALL C:\\BIN\\SETUP.BAT one", Kind::Program, "C:\\BIN\\SETUP.BAT"},
        {"call\tsetup", Kind::Program, "setup"},
        {"LH /L:1,12048 /S C:\\DOS\\MOUSE.COM /Y", Kind::Program, "C:\\DOS\\MOUSE.COM"},
        {"loadhigh keyb gr", Kind::Program, "keyb"},
        {"LH/L:0 DOSKEY", Kind::Program, "DOSKEY"},
        {"LHX.EXE", Kind::Program, "LHX.EXE"},
        {"MOUSE.COM/Y", Kind::Program, "MOUSE.COM"},
        {"PATH=C:\\DOS;C:\\BIN", Kind::Program, "PATH"},
        {"SET TEMP=C:\\TEMP", Kind::Program, "SET"},
        {"REM C:\\DOS\\MOUSE.COM", Kind::Remark, ""},
        {"rem", Kind::Remark, ""},
        {"@REM off", Kind::Remark, ""},
        {"REM.EXE", Kind::Program, "REM.EXE"},
        {"REMOVE.EXE", Kind::Program, "REMOVE.EXE"},
        {":LABEL", Kind::Other, ""},
        {"   ", Kind::Blank, ""},
        {"", Kind::Blank, ""},
        {"LH", Kind::Program, "LH"},
        {"/X", Kind::Other, ""},
    };
    for (const auto& c : cases) {
        SysLineInfo info = SysFileParseLine(kSysFileAutoexecBat, c.line);
        EXPECT_EQ(info.kind, c.kind) << c.line;
        // The path column has meaning just for Program rows; the empty strings in the other rows
        // are fillers and are not compared.
        if (c.kind == Kind::Program) {
            EXPECT_EQ(pathOf(kSysFileAutoexecBat, c.line), c.path) << c.line;
        }
    }
}

// A driver line needs its keyword as a whole word, an "=" and a path. Switches may stand before or
// after the "=", and in "DEVICEHIGH SIZE=1A40 C:\DOS\SETVER.EXE" the "=" belongs to SIZE and the
// path is the word after the number. DEVICEHIGH reports the command Device and INSTALLHIGH reports
// Install. A line that lacks its path, such as "DEVICE=", is Other and not an error.
TEST(StartupEdit, ConfigLinesNameTheirDriver) {
    struct Case {
        const char* line;
        Kind kind;
        SysCommand command;
        const char* path;
    } cases[] = {
        {"DEVICE=C:\\DOS\\HIMEM.SYS", Kind::Driver, SysCommand::Device, "C:\\DOS\\HIMEM.SYS"},
        {"device = c:\\dos\\emm386.exe noems", Kind::Driver, SysCommand::Device, "c:\\dos\\emm386.exe"},
        {"DEVICEHIGH /L:1,12048 =C:\\DOS\\ANSI.SYS /X", Kind::Driver, SysCommand::Device,
         "C:\\DOS\\ANSI.SYS"},
        {"DEVICEHIGH=/L:2 /S C:\\DM\\DMDRVR.BIN", Kind::Driver, SysCommand::Device, "C:\\DM\\DMDRVR.BIN"},
        {"DEVICEHIGH SIZE=1A40 C:\\DOS\\SETVER.EXE", Kind::Driver, SysCommand::Device, "C:\\DOS\\SETVER.EXE"},
        {"DEVICE?=C:\\DOS\\POWER.EXE", Kind::Driver, SysCommand::Device, "C:\\DOS\\POWER.EXE"},
        {"INSTALL=C:\\DOS\\SHARE.EXE /L:500", Kind::Driver, SysCommand::Install, "C:\\DOS\\SHARE.EXE"},
        {"INSTALLHIGH=KEYB.COM", Kind::Driver, SysCommand::Install, "KEYB.COM"},
        {"DEVICE=MOUSE.SYS/Y", Kind::Driver, SysCommand::Device, "MOUSE.SYS"},
        {"REM DEVICE=C:\\DOS\\HIMEM.SYS", Kind::Remark, SysCommand::Program, ""},
        {"SHELL=C:\\COMMAND.COM /P", Kind::Other, SysCommand::Program, ""},
        {"FILES=40", Kind::Other, SysCommand::Program, ""},
        {"DEVICES=X", Kind::Other, SysCommand::Program, ""},
        {"DEVICE C:\\X.SYS", Kind::Other, SysCommand::Program, ""},
        {"DEVICE=", Kind::Other, SysCommand::Program, ""},
        {"DEVICEHIGH SIZE=", Kind::Other, SysCommand::Program, ""},
        {"", Kind::Blank, SysCommand::Program, ""},
    };
    for (const auto& c : cases) {
        SysLineInfo info = SysFileParseLine(kSysFileConfigSys, c.line);
        Kind expected = c.kind;
        EXPECT_EQ(info.kind, expected) << c.line;
        // Command and path are compared for drivers alone; SysCommand::Program in the remaining
        // rows just fills the column.
        if (expected == Kind::Driver) {
            EXPECT_EQ(info.command, c.command) << c.line;
            EXPECT_EQ(pathOf(kSysFileConfigSys, c.line), c.path) << c.line;
        }
    }
}

TEST(StartupEdit, FindProgramGivesLinePathAndArguments) {
    SysFile a = record(kSysFileAutoexecBat,
                       {"@ECHO OFF", "REM C:\\DOS\\MOUSE.COM /OLD", "LH /L:1 c:\\dos\\mouse /Y  /Z",
                        "C:\\DOS\\MOUSE.COM /SECOND", "KEYB.COM"});
    auto m = SysFileFindProgram(a, "MOUSE");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->line, 2u);
    EXPECT_EQ(m->path, "c:\\dos\\mouse");
    EXPECT_EQ(m->arguments, "/Y  /Z");
    // A name with its extension finds a line written without one too.
    ASSERT_TRUE(SysFileFindProgram(a, "mouse.com"));
    EXPECT_EQ(SysFileFindProgram(a, "MOUSE.EXE")->line, 2u);
    ASSERT_TRUE(SysFileFindProgram(a, "KEYB"));
    EXPECT_EQ(SysFileFindProgram(a, "KEYB")->arguments, "");
    EXPECT_FALSE(SysFileFindProgram(a, "KEYB.EXE"));
    EXPECT_FALSE(SysFileFindProgram(a, "DOSKEY"));

    SysFile c =
        record(kSysFileConfigSys, {"DEVICE=C:\\DOS\\HIMEM.SYS", "DEVICEHIGH /L:1 =C:\\DM\\DMDRVR.BIN /V"});
    // In a CONFIG.SYS record the match is made on the driver's file name, not on the keyword. The
    // /L:1 before the "=" is no part of the arguments; just /V, which follows the path, is.
    auto d = SysFileFindProgram(c, "dmdrvr");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->line, 1u);
    EXPECT_EQ(d->path, "C:\\DM\\DMDRVR.BIN");
    EXPECT_EQ(d->arguments, "/V");
    EXPECT_EQ(d->command, SysCommand::Device);
    EXPECT_FALSE(SysFileFindProgram(c, "DEVICE"));
}

// The drive is put in when text is produced, not when a line is added. The same record therefore
// gives "@:\MOUSE.COM" while it is new and "A:\MOUSE.COM" once its drive is set to A, with no line
// edited in between.
TEST(StartupEdit, AddedLinesNameTheRecordsDriveWhenWritten) {
    SysFile a;
    SysFileInitNew(a, kSysFileAutoexecBat);
    ASSERT_TRUE(SysFileInsertLine(a, 0, "@ECHO OFF"));
    ASSERT_TRUE(SysFileAddProgram(a, "MOUSE.COM", "/Y"));
    // A batch file is added behind CALL, because DOS does not come back to AUTOEXEC.BAT after a
    // batch file that is started without it.
    ASSERT_TRUE(SysFileAddProgram(a, "SETUP.BAT", ""));
    // The name must be a bare file name, since the drive and root are added on output. Arguments
    // with a line break are refused too: they would put a second command, here a DEL, into the
    // file. Neither refusal leaves a line behind, as the text checked next shows.
    EXPECT_FALSE(SysFileAddProgram(a, "C:\\DOS\\MOUSE.COM", ""));
    EXPECT_FALSE(SysFileAddProgram(a, "X.COM", "a\r\nDEL *.*"));
    EXPECT_EQ(SysFileText(a), "@ECHO OFF\r\n@:\\MOUSE.COM /Y\r\nCALL @:\\SETUP.BAT\r\n");
    a.drive = 'A';
    EXPECT_EQ(SysFileText(a), "@ECHO OFF\r\nA:\\MOUSE.COM /Y\r\nCALL A:\\SETUP.BAT\r\n");
    EXPECT_EQ(SysFileGetText(a, 1), "A:\\MOUSE.COM /Y");
    // The record has three lines, so index 3 is the first one past the end and gives no text.
    EXPECT_FALSE(SysFileGetText(a, 3));

    SysFile c;
    SysFileInitNew(c, kSysFileConfigSys);
    ASSERT_TRUE(SysFileInstallDriver(c, "DMDRVR.BIN", "/V"));
    ASSERT_TRUE(SysFileInstallDriver(c, "SHARE.EXE", "", SysCommand::Install));
    // Each kind has its own way to add: SysFileAddProgram refuses a CONFIG.SYS record, and
    // SysFileInstallDriver refuses an AUTOEXEC.BAT record.
    EXPECT_FALSE(SysFileAddProgram(c, "MOUSE.COM", ""));
    EXPECT_FALSE(SysFileInstallDriver(a, "X.SYS", ""));
    c.drive = 'B';
    EXPECT_EQ(SysFileText(c), "DEVICE=B:\\DMDRVR.BIN /V\r\nINSTALL=B:\\SHARE.EXE\r\n");
    // The added lines are found like any other.
    EXPECT_EQ(SysFileFindProgram(c, "SHARE.EXE")->line, 1u);
}

// What is known of a line must move along with it. MOUSE.COM is removed at index 1; inserting ZERO
// in front pushes it to index 2, and its Removed state has to be found there while ONE at index 1
// stays Active.
TEST(StartupEdit, InsertLineKeepsLineStatesInPlace) {
    SysFile a = record(kSysFileAutoexecBat, {"ONE"});
    ASSERT_TRUE(SysFileAddProgram(a, "MOUSE.COM", ""));
    ASSERT_EQ(SysFileRemoveProgram(a, "MOUSE.COM"), 1);
    ASSERT_TRUE(SysFileInsertLine(a, 0, "ZERO"));
    // An index equal to the number of lines appends: there are three lines here, so 3 is accepted.
    // Afterwards there are four, and 5 is refused because it would leave a gap.
    ASSERT_TRUE(SysFileInsertLine(a, 3, "LAST"));
    EXPECT_FALSE(SysFileInsertLine(a, 5, "PAST"));
    EXPECT_FALSE(SysFileInsertLine(a, 0, "TWO\nLINES"));
    // The length 9 is given because a string built from the literal alone would end at the zero
    // byte and hold just "ZERO", which is a valid line.
    EXPECT_FALSE(SysFileInsertLine(a, 0, std::string("ZERO\0BYTE", 9)));
    EXPECT_EQ(SysFileGetStatus(a, 2), SysLineStatus::Removed);
    EXPECT_EQ(SysFileGetStatus(a, 1), SysLineStatus::Active);
    // A removed line stays in the file as a remark, and its drive is still filled in behind the
    // REM.
    EXPECT_EQ(SysFileText(a), "ZERO\r\nONE\r\nREM C:\\MOUSE.COM\r\nLAST\r\n");
}

TEST(StartupEdit, RemovingRemarksAndUnRemarkingRestoresOnlyThoseLines) {
    SysFile c =
        record(kSysFileConfigSys, {"REM DEVICE=C:\\OLD\\ANSI.SYS", "DEVICE=C:\\DOS\\ANSI.SYS",
                                   "DEVICEHIGH=C:\\DOS\\ansi.sys /X", "FILES=30", "rem\tkept as written"});
    EXPECT_EQ(SysFileRemoveDriver(c, "ANSI.SYS"), 2);
    EXPECT_EQ(SysFileRemoveDriver(c, "ANSI.SYS"), 0);   // already remarks
    EXPECT_EQ(SysFileRemoveProgram(c, "ANSI.SYS"), 0);  // not an AUTOEXEC record
    std::vector<SysLineStatus> states;
    // Runs one index past the five lines, so that the last state shows what an index without a
    // line gives.
    for (std::size_t i = 0; i < 6; ++i) states.push_back(SysFileGetStatus(c, i));
    // Removed and Remark both mean that the text starts with REM. Just the flag kept for the line
    // tells the editor's own remarks from those that were in the file, and the restoring loop
    // below depends on that difference.
    EXPECT_EQ(states, (std::vector<SysLineStatus>{SysLineStatus::Remark, SysLineStatus::Removed,
                                                  SysLineStatus::Removed, SysLineStatus::Active,
                                                  SysLineStatus::Remark, SysLineStatus::Missing}));
    // The builder's pass: every removed line back, the file's own remarks kept.
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
        if (SysFileGetStatus(c, i) == SysLineStatus::Removed) {
            EXPECT_TRUE(SysFileUnRemarkLine(c, i));
        }
    }
    // The restored lines equal the original text exactly, including the case of "ansi.sys" and the
    // switch after it.
    EXPECT_EQ(c.lines, (std::vector<std::string>{"REM DEVICE=C:\\OLD\\ANSI.SYS", "DEVICE=C:\\DOS\\ANSI.SYS",
                                                 "DEVICEHIGH=C:\\DOS\\ansi.sys /X", "FILES=30",
                                                 "rem\tkept as written"}));
    // Un-remarking a remark of the file's own makes it a line.
    EXPECT_TRUE(SysFileUnRemarkLine(c, 0));
    EXPECT_EQ(c.lines[0], "DEVICE=C:\\OLD\\ANSI.SYS");
    EXPECT_FALSE(SysFileUnRemarkLine(c, 3));
    EXPECT_FALSE(SysFileUnRemarkLine(c, 9));

    SysFile a = record(kSysFileAutoexecBat, {"@REM x", "LH MOUSE /Y"});
    // MOUSE.COM matches the line that omits the extension. REM goes in front of the whole line, so
    // LH and the arguments are kept for a later restore.
    EXPECT_EQ(SysFileRemoveProgram(a, "MOUSE.COM"), 1);
    EXPECT_EQ(a.lines[1], "REM LH MOUSE /Y");
    EXPECT_TRUE(SysFileUnRemarkLine(a, 0));
    // Just the word REM and the blank after it are taken out. The "@" in front of it stays, so
    // "@REM x" becomes "@x".
    EXPECT_EQ(a.lines[0], "@x");
}

TEST(StartupEdit, FindLineByItsFirstWord) {
    SysFile c = record(kSysFileConfigSys,
                       {"SHELL=C:\\COMMAND.COM /P", "  shell=C:\\DOS\\COMMAND.COM C:\\DOS /E:512 /P",
                        "REM SHELL=X", "FILES=30"});
    EXPECT_EQ(SysFileFindLine(c, "SHELL", false), 0u);
    EXPECT_EQ(SysFileFindLine(c, "SHELL", true), 1u);
    EXPECT_EQ(SysFileFindLine(c, "BUFFERS", true), std::nullopt);
}

TEST(StartupEdit, WritesCrLfTextThroughAVolume) {
    osv::testing::TempRoot temp;
    auto volume = openFolderVolume(temp.dir().string());
    SysFile a;
    SysFileInitNew(a, kSysFileAutoexecBat);
    SysFileInsertLine(a, 0, "PROMPT $P$G");
    SysFileAddProgram(a, "MOUSE.COM", "");
    // Has to be set before the write; a new record's drive is '@', and that character would end up
    // in the file's path.
    a.drive = 'A';
    ASSERT_EQ(SysFileWriteFile(a, *volume, "AUTOEXEC.BAT"), VolumeStatus::Ok);
    // Opened in binary so that the CRLF line ends are compared byte for byte.
    std::ifstream in(temp.dir() / "AUTOEXEC.BAT", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "PROMPT $P$G\r\nA:\\MOUSE.COM\r\n");
}
