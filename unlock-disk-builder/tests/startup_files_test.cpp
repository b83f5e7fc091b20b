// The unlock disk's AUTOEXEC.BAT and CONFIG.SYS: made from the script and
// the machine's own files, edited as items are chosen, and written.
#include "unlock-disk-builder/startup_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/q32/drive_table.h"
#include "platform/q32/sysd/startup_edit.h"
#include "platform/q32/sysd/sysfile.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "platform/win/testing/temp_root.h"
#include "unlock-disk-builder/generated_items.h"
#include "unlock-disk-builder/script_loader.h"
#include "unlock-disk-builder/strings.h"

using namespace osv::tobrinel;
namespace fs = std::filesystem;
namespace q32 = osv::q32;

namespace {

// Ends each line with CR and LF, the last one too. An empty list gives an empty string, which the
// tests use for a file without lines.
std::string crlf(std::initializer_list<std::string_view> lines) {
    std::string text;
    for (auto l : lines) text += std::string(l) + "\r\n";
    return text;
}

// Gives an empty string for a missing file as well as for an empty one, so where the difference
// matters a test has to ask fs::exists().
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sets up a machine and follows its startup files through to the disk. machine() and program()
// fill the boot folder, build() loads a script and adds the carried items, and write() puts one
// finished file on a volume, where the test reads it back.
class StartupFilesTest : public ::testing::Test {
  protected:
    StartupFilesTest() {
        boot = temp.dir() / "boot";
        out = temp.dir() / "unlock" / "set";
        fs::create_directories(boot);
        fs::create_directories(out);
        folder = q32::openFolderVolume(out.string());
    }

    // An empty string means that the file is not made at all, which is how the tests describe a
    // machine without it.
    void machine(const std::string& autoexec, const std::string& config) {
        if (!autoexec.empty()) std::ofstream(boot / "AUTOEXEC.BAT", std::ios::binary) << autoexec;
        if (!config.empty()) std::ofstream(boot / "CONFIG.SYS", std::ios::binary) << config;
    }
    // The path is relative to the boot drive, so DOS/MOUSE.COM is what a startup line calls
    // C:\DOS\MOUSE.COM.
    void program(const std::string& relative) {
        fs::create_directories((boot / relative).parent_path());
        std::ofstream(boot / relative, std::ios::binary) << "program " << relative;
    }
    // Loads a script with the two special items and builds the files.
    void build(const std::string& autoexecLines, const std::string& configLines,
               std::vector<IncludeEntry> includes) {
        fs::path path = temp.dir() / "TOBRINEL.INI";
        std::ofstream(path, std::ios::binary)
            << "[SETUP]\r\nNew AUTOEXEC.BAT,1,0,@AUTOEXEC.RSC\r\nNew CONFIG.SYS,1,0,@CONFIG.RSC\r\n"
            << "[AUTOEXEC]\r\n"
            << autoexecLines << "[CONFIG]\r\n"
            << configLines;
        // The script stays loaded until buildStartupFiles() has taken the two sections from it,
        // and is freed after that. A failed ASSERT in here leaves build() but not the test that
        // called it.
        q32::SysFile script;
        ASSERT_TRUE(q32::SysFileInit(script, q32::kSysFileScript, path.string()));
        ASSERT_TRUE(q32::SysFileLoad(script));
        std::string line;
        // The first call names the section; the calls after it pass an empty name to go on from
        // the line reached.
        for (bool more = q32::SysFileGetNextLine(script, "SETUP", line); more;
             more = q32::SysFileGetNextLine(script, "", line)) {
            UnlockItem item;
            ASSERT_TRUE(parseSetupLine(line, generated, item));
            items.append(item);
        }
        ASSERT_TRUE(generated.buildStartupFiles(script, includes, items));
        q32::SysFileFree(script);
    }
    // Throws when there is no such item, so that callers can use the reference without a check.
    UnlockItem& special(std::uint16_t kind) {
        for (auto& item : items.items())
            if (item.specialKind == kind) return item;
        throw std::logic_error("no such item");
    }
    UnlockItem* item(std::string_view destination) {
        for (auto& i : items.items())
            if (i.destination == destination) return &i;
        return nullptr;
    }
    // The script in build() has nothing but special items, so what remains here is what
    // buildStartupFiles() added, in the order it was added.
    std::vector<std::string> carriedItems() const {
        std::vector<std::string> names;
        for (const auto& i : items.items())
            if (!i.isSpecial()) names.push_back(i.destination);
        return names;
    }
    bool write(std::uint16_t kind, q32::Volume& volume) {
        std::string name = kind == kSpecialAutoexecRsc ? "AUTOEXEC.BAT" : "CONFIG.SYS";
        return generated.write(special(kind), items, volume, name, 0);
    }

    osv::testing::TempRoot temp;
    fs::path boot, out;
    std::unique_ptr<q32::Volume> folder;
    ItemTable items;
    GeneratedItems generated;
};

// One case: the machine's two files and its programs, the script's two sections and include
// entries, and then the files and carried items that must come out.
struct Row {
    std::string name;
    std::string machineAutoexec, machineConfig;
    std::vector<std::string> programs;  // files on the boot drive
    std::string scriptAutoexec, scriptConfig;
    std::vector<IncludeEntry> includes;
    std::string autoexec, config;      // the files written to a folder
    // Destination names in table order. This includes a companion file such as XBIOS.OVL that has
    // no startup line of its own.
    std::vector<std::string> carried;  // the items added
};

}  // namespace

// Something is carried over when an include entry names it, a line of the machine's file starts
// it, and the program is found on the disk. The rows take these conditions and the forms a line
// can have one by one.
TEST_F(StartupFilesTest, MadeFromTheScriptAndTheMachinesFiles) {
    const std::string script = crlf({"@ECHO OFF", "REM unlock disk", "PROMPT $P$G"});
    // The same three lines as above, but quoted or padded with blanks. The written file must match
    // the plain form, which shows that both are taken off.
    const std::string scriptAuto = crlf({"\"@ECHO OFF\"", "REM unlock disk", "  PROMPT $P$G  "});
    const std::string scriptConfig = crlf({"FILES=30", "REM drivers follow"});
    const std::string config = crlf({"FILES=30", "REM drivers follow"});
    // In the second row, LH /L:1,12048 C:\DOS\MOUSE /Y /Z becomes A:\MOUSE.COM /Y /Z. The
    // load-high prefix and its own switches go, the folder becomes the disk's root, the extension
    // comes from the include entry, and the program's arguments stay. DEVICEHIGH turns into DEVICE
    // in the same way, while INSTALL and CALL are kept. Lines carried over follow those of the
    // script.
    const std::vector<Row> rows = {
        {"a program the machine does not start adds nothing",
         crlf({"@ECHO OFF", "C:\\DOS\\KEYB.COM GR"}),
         crlf({"DEVICE=C:\\DOS\\HIMEM.SYS"}),
         {"DOS/MOUSE.COM"},
         scriptAuto,
         scriptConfig,
         {{"MOUSE.COM", kItemAutoexec}, {"ANSI.SYS", kItemConfig}},
         script,
         config,
         {}},
        {"arguments carry over with the LOADHIGH and DEVICEHIGH forms",
         crlf({"@ECHO OFF", "LH /L:1,12048 C:\\DOS\\MOUSE /Y /Z"}),
         crlf({"DEVICE=C:\\DOS\\HIMEM.SYS", "DEVICEHIGH /L:2 =c:\\DOS\\ANSI.SYS /X"}),
         {"dos/MOUSE.COM", "dos/ANSI.SYS"},
         scriptAuto,
         scriptConfig,
         {{"MOUSE.COM", kItemAutoexec}, {"ANSI.SYS", kItemConfig}},
         script + crlf({"A:\\MOUSE.COM /Y /Z"}),
         config + crlf({"DEVICE=A:\\ANSI.SYS /X"}),
         {"MOUSE.COM", "ANSI.SYS"}},
        {"DMDRVR brings XBIOS.OVL",
         "",
         crlf({"DEVICE=C:\\DM\\DMDRVR.BIN /V"}),
         {"DM/DMDRVR.BIN", "DM/XBIOS.OVL"},
         "",
         "",
         {{"DMDRVR.BIN", kItemConfig}},
         "",
         crlf({"DEVICE=A:\\DMDRVR.BIN /V"}),
         {"DMDRVR.BIN", "XBIOS.OVL"}},
        {"DMDRVR without its overlay",
         "",
         crlf({"DEVICE=C:\\DM\\DMDRVR.BIN"}),
         {"DM/DMDRVR.BIN"},
         "",
         "",
         {{"DMDRVR.BIN", kItemConfig}},
         "",
         crlf({"DEVICE=A:\\DMDRVR.BIN"}),
         {"DMDRVR.BIN"}},
        {"an INSTALL line stays one, a batch file is called",
         crlf({"CALL C:\\BIN\\NET.BAT start"}),
         crlf({"INSTALL=C:\\DOS\\SHARE.EXE /L:500"}),
         {"BIN/NET.BAT", "DOS/SHARE.EXE"},
         "",
         "",
         {{"NET.BAT", kItemAutoexec}, {"SHARE.EXE", kItemConfig}},
         crlf({"CALL A:\\NET.BAT start"}),
         crlf({"INSTALL=A:\\SHARE.EXE /L:500"}),
         {"NET.BAT", "SHARE.EXE"}},
        {"the entry's extension replaces the line's",
         crlf({"C:\\DOS\\MOUSE.EXE"}),
         "",
         {"DOS/MOUSE.COM"},
         "",
         "",
         {{"MOUSE.COM", kItemAutoexec}},
         crlf({"A:\\MOUSE.COM"}),
         "",
         {"MOUSE.COM"}},
        {"a remarked line is not carried over",
         crlf({"REM C:\\DOS\\MOUSE.COM"}),
         "",
         {"DOS/MOUSE.COM"},
         "",
         "",
         {{"MOUSE.COM", kItemAutoexec}},
         "",
         "",
         {}},
        {"a path that leaves its drive is passed over",
         crlf({"C:\\..\\etc\\MOUSE.COM"}),
         "",
         {},
         "",
         "",
         {{"MOUSE.COM", kItemAutoexec}},
         "",
         "",
         {}},
        {"a machine without startup files",
         "",
         "",
         {},
         scriptAuto,
         "",
         {{"MOUSE.COM", kItemAutoexec}},
         script,
         "",
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Programs from an earlier row must not be found by a later one. MOUSE.COM, for instance,
        // has to be absent in the row whose path leaves its drive.
        fs::remove_all(boot);
        fs::create_directories(boot);
        items.clear();
        machine(row.machineAutoexec, row.machineConfig);
        for (const auto& p : row.programs) program(p);
        build(row.scriptAutoexec, row.scriptConfig, row.includes);
        EXPECT_EQ(carriedItems(), row.carried);
        for (const auto& name : row.carried) {
            UnlockItem* i = item(name);
            // Fatal, because the pointer is used on the next lines.
            ASSERT_TRUE(i);
            EXPECT_FALSE(i->unavailable());
            EXPECT_TRUE(i->has(kItemCopyEarly) && i->selected());
            // The source is boot, one folder and the file, so two steps up must lead back to the
            // machine's boot folder.
            EXPECT_EQ(fs::path(i->source).parent_path().parent_path(), boot);
        }
        ASSERT_TRUE(write(kSpecialAutoexecRsc, *folder));
        ASSERT_TRUE(write(kSpecialConfigRsc, *folder));
        EXPECT_EQ(readText(out / "AUTOEXEC.BAT"), row.autoexec);
        EXPECT_EQ(readText(out / "CONFIG.SYS"), row.config);
        // The item's size has to match the bytes written, line ends included.
        EXPECT_EQ(special(kSpecialAutoexecRsc).size, row.autoexec.size());
        EXPECT_EQ(special(kSpecialConfigRsc).size, row.config.size());
    }
}

TEST_F(StartupFilesTest, CarriedItemsBelongToTheirFile) {
    machine(crlf({"C:\\DOS\\MOUSE.COM"}), crlf({"DEVICE=C:\\DOS\\ANSI.SYS"}));
    program("DOS/MOUSE.COM");
    program("DOS/ANSI.SYS");
    // MOUSE.COM may be looked for in both files but is started in just one. The item gets the flag
    // of the file where its line was found, not both flags of the entry.
    build("", "", {{"MOUSE.COM", kItemAutoexec | kItemConfig}, {"ANSI.SYS", kItemConfig}});
    ASSERT_EQ(carriedItems(), (std::vector<std::string>{"MOUSE.COM", "ANSI.SYS"}));
    EXPECT_TRUE(item("MOUSE.COM")->has(kItemAutoexec));
    EXPECT_FALSE(item("MOUSE.COM")->has(kItemConfig));
    EXPECT_TRUE(item("ANSI.SYS")->has(kItemConfig));
    EXPECT_FALSE(item("ANSI.SYS")->has(kItemAutoexec));
    // Until a script is built there is nothing to write, and that is no failure.
    StartupFiles fresh;
    EXPECT_TRUE(fresh.write(StartupKind::Autoexec, items, *folder, "X.BAT", 0));
    EXPECT_FALSE(fs::exists(out / "X.BAT"));
}

// Deselecting a driver turns its line into a remark at the same place and selecting it removes the
// remark. That has to work over several writes, because the file is kept in memory between them.
TEST_F(StartupFilesTest, ADriverDeselectedAndReselectedAcrossWrites) {
    machine("", crlf({"DEVICE=C:\\DOS\\ANSI.SYS /X", "DEVICE=C:\\DOS\\HIMEM.SYS"}));
    program("DOS/ANSI.SYS");
    program("DOS/HIMEM.SYS");
    // The script has a remark of its own that looks just like a deselected ANSI.SYS line. It tests
    // that only lines carried over from the machine are switched.
    build("", crlf({"REM DEVICE=A:\\ANSI.SYS", "FILES=30"}),
          {{"ANSI.SYS", kItemConfig}, {"HIMEM.SYS", kItemConfig}});
    const std::string both =
        crlf({"REM DEVICE=A:\\ANSI.SYS", "FILES=30", "DEVICE=A:\\ANSI.SYS /X", "DEVICE=A:\\HIMEM.SYS"});
    ASSERT_TRUE(write(kSpecialConfigRsc, *folder));
    EXPECT_EQ(readText(out / "CONFIG.SYS"), both);

    item("ANSI.SYS")->flags &= ~kItemSelected;
    ASSERT_TRUE(write(kSpecialConfigRsc, *folder));
    const std::string without =
        crlf({"REM DEVICE=A:\\ANSI.SYS", "FILES=30", "REM DEVICE=A:\\ANSI.SYS /X", "DEVICE=A:\\HIMEM.SYS"});
    EXPECT_EQ(readText(out / "CONFIG.SYS"), without);
    // Four bytes more than before, for the "REM " in front of one line. The size is brought up to
    // date by the write.
    EXPECT_EQ(special(kSpecialConfigRsc).size, without.size());

    // Writing again changes nothing; selecting it again brings the line back,
    // and the script's own remark stays a remark.
    ASSERT_TRUE(write(kSpecialConfigRsc, *folder));
    EXPECT_EQ(readText(out / "CONFIG.SYS"), without);
    item("ANSI.SYS")->flags |= kItemSelected;
    // One driver comes back while the other goes, so a single write has to change two lines in
    // opposite directions.
    item("HIMEM.SYS")->flags &= ~kItemSelected;
    ASSERT_TRUE(write(kSpecialConfigRsc, *folder));
    EXPECT_EQ(readText(out / "CONFIG.SYS"), crlf({"REM DEVICE=A:\\ANSI.SYS", "FILES=30",
                                                  "DEVICE=A:\\ANSI.SYS /X", "REM DEVICE=A:\\HIMEM.SYS"}));
    item("HIMEM.SYS")->flags |= kItemSelected;
    ASSERT_TRUE(write(kSpecialConfigRsc, *folder));
    EXPECT_EQ(readText(out / "CONFIG.SYS"), both);
    EXPECT_EQ(special(kSpecialConfigRsc).size, both.size());
}

// Of the machine's two SHELL lines the last one counts. It is copied as it stands, with its
// leading blanks, lower case and C: path, unlike a driver line. The machine's FILES=30 is not
// taken over; the script's FILES=20 stays.
TEST_F(StartupFilesTest, TheShellLineOncePerFloppyAndNeverOnAFolder) {
    machine("",
            crlf({"SHELL=C:\\COMMAND.COM /P", "FILES=30", "  shell=C:\\DOS\\COMMAND.COM C:\\DOS /E:512 /P"}));
    build("", crlf({"FILES=20"}), {});
    fs::path image = temp.dir() / "floppy.img";
    // Makes a real FAT image of 1440 blocks of 1 KiB, since the shell line goes to a floppy volume
    // and a folder would not show it.
    auto made = osv::testing::run({"/usr/sbin/mkfs.fat", "-C", image.string(), "1440"});
    ASSERT_EQ(made.status, 0) << made.output;
    auto floppy = q32::openImageVolume(image.string(), 'B');
    const std::string expected = crlf({"FILES=20", "  shell=C:\\DOS\\COMMAND.COM C:\\DOS /E:512 /P"});
    // The second round shows that the line is added for the write and does not pile up: two writes
    // still give one SHELL line.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(write(kSpecialConfigRsc, *floppy));
        std::vector<std::uint8_t> bytes;
        ASSERT_EQ(q32::readVolumeFile(*floppy, "CONFIG.SYS", bytes), q32::VolumeStatus::Ok);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected) << round;
    }
    // The file kept in memory never holds it; a folder set does not get it.
    EXPECT_EQ(q32::SysFileText(generated.startupFiles().file(StartupKind::Config)), crlf({"FILES=20"}));
    ASSERT_TRUE(write(kSpecialConfigRsc, *folder));
    EXPECT_EQ(readText(out / "CONFIG.SYS"), crlf({"FILES=20"}));
    // The folder write in between must not cost the next floppy its shell line.
    ASSERT_TRUE(write(kSpecialConfigRsc, *floppy));
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(q32::readVolumeFile(*floppy, "CONFIG.SYS", bytes), q32::VolumeStatus::Ok);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
}

// The drive letter comes from the volume being written. An image opened as B gives B:\MOUSE.COM,
// where the folder volume in the rows above gives A:\.
TEST_F(StartupFilesTest, CarriedLinesNameTheFloppysDrive) {
    machine(crlf({"C:\\DOS\\MOUSE.COM"}), "");
    program("DOS/MOUSE.COM");
    build("", "", {{"MOUSE.COM", kItemAutoexec}});
    fs::path image = temp.dir() / "floppy.img";
    ASSERT_EQ(osv::testing::run({"/usr/sbin/mkfs.fat", "-C", image.string(), "1440"}).status, 0);
    auto floppy = q32::openImageVolume(image.string(), 'B');
    ASSERT_TRUE(write(kSpecialAutoexecRsc, *floppy));
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(q32::readVolumeFile(*floppy, "AUTOEXEC.BAT", bytes), q32::VolumeStatus::Ok);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), crlf({"B:\\MOUSE.COM"}));
}

// Writing to the root of a drive could replace the startup file a machine boots from, so an
// existing one there is replaced only after a Yes. A subfolder is taken to be a disk set and is
// overwritten without a question.
TEST_F(StartupFilesTest, ADriveRootAsksBeforeOverwritingAndASubfolderDoesNot) {
    // Writing the table replaces its defaults, so C: is written too.
    q32::DriveEntry c;
    c.letter = 'C';
    c.type = q32::kDriveTypeFixed;
    c.folder = boot.string();
    q32::writeDriveEntry(c);
    q32::DriveEntry d;
    // A second drive, so that the question is tested on a root other than the boot folder.
    d.letter = 'D';
    d.type = q32::kDriveTypeFixed;
    d.folder = (temp.dir() / "ddrive").string();
    fs::create_directories(fs::path(d.folder) / "sub");
    q32::writeDriveEntry(d);
    machine(crlf({"C:\\DOS\\MOUSE.COM"}), "");
    // The machine starts MOUSE.COM, but there are no include entries, so the written file is just
    // the script's one line.
    build(crlf({"@ECHO OFF"}), "", {});
    const std::string expected = crlf({"@ECHO OFF"});
    fs::path rootFile = fs::path(d.folder) / "AUTOEXEC.BAT";
    auto root = q32::openFolderVolume(d.folder);
    auto sub = q32::openFolderVolume(d.folder + "/sub");

    // No file there yet: no question.
    {
        osv::testing::ScriptedMessageBoxes boxes;
        ASSERT_TRUE(write(kSpecialAutoexecRsc, *root));
        EXPECT_TRUE(boxes.shown().empty());
        EXPECT_EQ(readText(rootFile), expected);
    }
    // Different content from what the write would give, so the checks below can tell whether the
    // file was replaced.
    std::ofstream(rootFile, std::ios::binary) << "the machine's own";
    {
        osv::testing::ScriptedMessageBoxes boxes({osv::win::kIdNo});
        EXPECT_TRUE(write(kSpecialAutoexecRsc, *root));  // left as it was, and no failure
        ASSERT_EQ(boxes.shown().size(), 1u);
        EXPECT_EQ(boxes.shown()[0].text, formatString(1036, {rootFile.string()}));
        EXPECT_EQ(boxes.shown()[0].caption, "Warning");
        // The style also holds bits for things such as the icon, so the mask picks out the buttons
        // before comparing.
        EXPECT_EQ(boxes.shown()[0].style & osv::win::kMbTypeMask, osv::win::kMbYesNo);
        EXPECT_EQ(readText(rootFile), "the machine's own");
    }
    {
        osv::testing::ScriptedMessageBoxes boxes({osv::win::kIdYes});
        EXPECT_TRUE(write(kSpecialAutoexecRsc, *root));
        EXPECT_EQ(boxes.shown().size(), 1u);
        EXPECT_EQ(readText(rootFile), expected);
    }
    std::ofstream(fs::path(d.folder) / "sub" / "AUTOEXEC.BAT", std::ios::binary) << "old";
    {
        osv::testing::ScriptedMessageBoxes boxes;
        EXPECT_TRUE(write(kSpecialAutoexecRsc, *sub));
        EXPECT_TRUE(boxes.shown().empty());
        EXPECT_EQ(readText(fs::path(d.folder) / "sub" / "AUTOEXEC.BAT"), expected);
    }
    EXPECT_TRUE(StartupFiles::isDriveRoot("/"));
    // A slash at the end must not hide a drive root. The folder is one because the drive table
    // names it; the next line shows that a folder inside it is not.
    EXPECT_TRUE(StartupFiles::isDriveRoot(d.folder + "/"));
    EXPECT_FALSE(StartupFiles::isDriveRoot(d.folder + "/sub"));
}
