// Whole builds with every special item, onto FAT12 images and into a folder,
// from a machine's recorded sources; the images are read back with mtools.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/q32/drive_table.h"
#include "platform/q32/q32krnld_machine.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "unlock-disk-builder/builder.h"
#include "unlock-disk-builder/generated_items.h"
#include "unlock-disk-builder/machine_data_files.h"
#include "unlock-disk-builder/script_loader.h"
#include "unlock-disk-builder/tests/disk_image.h"
#include "unlock-disk-builder/tests/fakes.h"
#include "unlock-disk-builder/tests/machine_fixture.h"

using namespace osv::tobrinel;
using namespace osv::tobrinel::testing;
namespace q32 = osv::q32;

namespace {

// Runs a tool through the shell so that its error output lands in the same string as its normal
// output. Each argument is put in single quotes, and a quote inside one closes the string, adds an
// escaped quote and opens it again, so paths with spaces arrive whole. exec makes the returned
// status that of the tool.
osv::testing::RunResult runTool(const std::vector<std::string>& argv) {
    std::string cmd;
    for (const auto& a : argv) {
        cmd += " '";
        for (char c : a) cmd += c == '\'' ? std::string("'\\''") : std::string(1, c);
        cmd += "'";
    }
    return osv::testing::run({"/bin/sh", "-c", "MTOOLS_SKIP_CHECK=1 exec" + cmd + " 2>&1"});
}

// The root files of an image as mdir lists them (8.3 names).
std::vector<std::string> filesOn(const std::string& image) {
    auto r = runTool({"/usr/bin/mdir", "-b", "-i", image, "::"});
    std::vector<std::string> names;
    std::istringstream in(r.output);
    for (std::string l; std::getline(in, l);) {
        // Error text shares this output, so only lines with the root prefix count as names; the
        // prefix is cut off.
        if (l.rfind("::/", 0) == 0) names.push_back(l.substr(3));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Copies one file out of an image with mcopy and returns its bytes. The status is checked with
// EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<std::uint8_t> fileFrom(const std::string& image, const std::string& name,
                                   const fs::path& scratch) {
    fs::path out = scratch / ("copy-" + name);
    // A copy left by an earlier call with the same name must go, or a failed mcopy would be hidden
    // behind the old bytes.
    fs::remove(out);
    auto r = runTool({"/usr/bin/mcopy", "-n", "-i", image, "::" + name, out.string()});
    EXPECT_EQ(r.status, 0) << r.output;
    return readBytes(out);
}

std::string text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Sets up a recorded machine, a product script and empty item lists, then loads the script, so
// that a test starts with items ready to build.
class MachineBuild : public ::testing::Test {
  protected:
    void SetUp() override {
        root = m.dir();
        boot = root / "boot";
        floppies = root / "floppy" / "A";
        fs::create_directories(boot / "DOS");
        fs::create_directories(root / "product");
        fs::create_directories(root / "machine");

        // The boot drive: its startup files, two programs they start.
        std::ofstream(boot / "AUTOEXEC.BAT", std::ios::binary)
            << "@ECHO OFF\r\nLH /L:1 C:\\DOS\\MOUSE.COM /Y\r\n";
        std::ofstream(boot / "CONFIG.SYS", std::ios::binary)
            << "DEVICE=C:\\DOS\\ANSI.SYS /X\r\nSHELL=C:\\COMMAND.COM C:\\ /P\r\n";
        std::ofstream(boot / "DOS" / "MOUSE.COM", std::ios::binary) << std::string(3000, 'm');
        std::ofstream(boot / "DOS" / "ANSI.SYS", std::ios::binary) << std::string(9000, 'a');

        // The machine's sources: C: stands on a FAT volume, one hard disk
        // with a primary partition and one logical drive.
        volumeImage = root / "machine" / "c.img";
        // The image is 2048 blocks of 1 KiB. Its four reserved sectors are the boot area that
        // BOOTINFO.DAT has to hold later.
        auto made =
            runTool({"/usr/sbin/mkfs.fat", "-C", "-R", "4", "-i", "0BADCAFE", volumeImage.string(), "2048"});
        ASSERT_EQ(made.status, 0) << made.output;
        diskImage = root / "machine" / "disk80.img";
        // A cylinder is 16 * 63 = 1008 sectors, so sector 2016 is the start of cylinder 2. The
        // last two positions given to entry are the absolute start and the start as stored in the
        // table: the logical drive lies at 2079, stored as 63 from its own boot record at 2016.
        DiskImage d(64, 16, 63);
        d.entry(0, 0, 0x06, 63, 63, 1000, 0x80);
        d.entry(0, 1, 0x05, 2016, 2016, 1008);
        d.entry(2016, 0, 0x83, 2079, 63, 945);
        d.save(diskImage);
        m.setting("Disk80", diskImage.string());
        m.setting("Geometry80", "64/16/63");

        q32::writeDriveEntry({'A', q32::kDriveTypeFloppy, 4, floppies.string(), "", ""});
        m.fixedDrive('C', "boot", volumeImage.string());

        // The [AUTOEXEC] and [CONFIG] lines open the new startup files. The [INCLUDE] programs are
        // then looked up in the machine's own startup files, MOUSE.COM in AUTOEXEC.BAT and
        // ANSI.SYS in CONFIG.SYS, and their lines are carried over.
        std::ofstream(root / "product" / "TOBRINEL.INI", std::ios::binary)
            << "[VERSION]\r\nVER = 1\r\n"
               "[SETUP]\r\n"
               "Startup file, no, no, @AUTOEXEC.BAT\r\n"
               "Configuration file, no, no, @CONFIG.SYS\r\n"
               "New startup file, yes, no, @AUTOEXEC.RSC\r\n"
               "New configuration file, yes, no, @CONFIG.RSC\r\n"
               "CMOS settings, yes, no, @CMOSINFO.DAT\r\n"
               "Boot records, yes, no, @BOOTINFO.DAT\r\n"
               "Partition tables, yes, no, @PARTINFO.DAT\r\n"
               "Registry, no, no, @REGISTRY\r\n"
               "[INCLUDE]\r\nMOUSE.COM, yes, no\r\nANSI.SYS, no, yes\r\n"
               "[AUTOEXEC]\r\nPROMPT $P$G\r\n"
               "[CONFIG]\r\nFILES=30\r\n";
        // The order matters: before runs parallel to this list, and a test below picks the disk
        // image out of it as index 3.
        sources = {m.cmosImage, m.biosImage,           volumeImage,
                   diskImage,   boot / "AUTOEXEC.BAT", boot / "CONFIG.SYS"};
        // Taken before the script is loaded, so a change made by loading would show up as well as
        // one made by building.
        for (const auto& s : sources) before.push_back(stateOf(s));

        LoadContext load{items, includes, generated, ui, false, ""};
        osv::testing::ScriptedMessageBoxes boxes;
        ASSERT_EQ(loadScript(load), 1);
        ASSERT_TRUE(boxes.shown().empty()) << boxes.shown()[0].text;
    }

    // Finds the item by its kind and returns a reference into the table. A kind the script did not
    // yield throws, which fails the test at once.
    const UnlockItem& special(std::uint16_t kind) const {
        for (const auto& i : items.items())
            if (i.specialKind == kind) return i;
        throw std::logic_error("missing");
    }

    std::string image(unsigned k) const {
        return (floppies / ("RESCUE" + std::to_string(k) + ".IMG")).string();
    }

    MachineFixture m;
    fs::path root, boot, floppies, volumeImage, diskImage;
    std::vector<fs::path> sources;
    std::vector<FileState> before;
    // Must stay above ui, which is constructed from it.
    EventLog log;
    ScriptedUi ui{log};
    ItemTable items;
    std::vector<IncludeEntry> includes;
    GeneratedItems generated;
    std::unique_ptr<DriveAccess> drives = makeMachineDrives();
};

}  // namespace

TEST_F(MachineBuild, EverySpecialKindOnFat12ImagesAndInAFolder) {
    // At load every kind has a source and a size that matches what is made.
    for (std::uint16_t kind = kSpecialAutoexecBat; kind <= kSpecialRegistry; ++kind)
        EXPECT_FALSE(special(kind).unavailable()) << kind;
    // A 512-byte header and 64 bytes of CMOS.
    EXPECT_EQ(special(kSpecialCmosInfo).size, 576u);
    // Header, one drive record and the four reserved sectors of C:, 3072 bytes in all.
    EXPECT_EQ(special(kSpecialBootInfo).size, 512u + 512 + 4 * 512);
    // Header and one sector table, then the MBR and one extended boot record, 2048 bytes in all.
    EXPECT_EQ(special(kSpecialPartInfo).size, 2u * 512 + 2 * 512);

    Builder floppyBuild{items, generated, ui, *drives};
    floppyBuild.options().drive = 'A';
    floppyBuild.options().formatting = Formatting::Quick;
    {
        osv::testing::ScriptedMessageBoxes boxes;  // OK at every prompt
        floppyBuild.recalculate();
        BuildResult r = floppyBuild.build();
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(r.disks, 1u);
    }

    fs::path folder = root / "unlock set";
    fs::create_directories(folder);
    Builder folderBuild{items, generated, ui, *drives};
    folderBuild.options().drive = 'C';
    // Building to C: goes into a folder the user picks. The scripted answer has to be queued
    // before build asks for it.
    ui.picks.push_back(folder.string());
    {
        osv::testing::ScriptedMessageBoxes boxes;
        folderBuild.recalculate();
        BuildResult r = folderBuild.build();
        ASSERT_EQ(r.code, 0);
    }

    // With -n the check only reads, so the image compared below is still the one the builder
    // wrote.
    auto fsck = runTool({"/usr/sbin/fsck.fat", "-n", image(1)});
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    auto names = filesOn(image(1));
    for (const char* name : {"AUTOEXEC.BAT", "AUTOEXEC.SAV", "BOOTINFO.DAT", "CMOSINFO.DAT", "CONFIG.SAV",
                             "CONFIG.SYS", "PARTINFO.DAT", "ANSI.SYS", "MOUSE.COM", "SYSTEM.REG", "USER.REG"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;

    fs::path scratch = root / "scratch";
    fs::create_directories(scratch);
    // The machine-data files: the same bytes on the diskette and in the folder.
    for (const char* name : {"CMOSINFO.DAT", "BOOTINFO.DAT", "PARTINFO.DAT"}) {
        auto onDisk = fileFrom(image(1), name, scratch);
        EXPECT_FALSE(onDisk.empty()) << name;
        EXPECT_EQ(onDisk, readBytes(folder / name)) << name;
    }
    auto part = readBytes(folder / "PARTINFO.DAT");
    ASSERT_EQ(part.size(), 2048u);
    // Byte 63 is the count of saved sectors in the first disk record of the header.
    EXPECT_EQ(part[63], 2);  // the MBR and one extended boot record
    auto bootInfo = readBytes(folder / "BOOTINFO.DAT");
    auto volumeBytes = readBytes(volumeImage);
    // The boot area follows the header and one drive record, hence offset 1024.
    EXPECT_TRUE(std::equal(volumeBytes.begin(), volumeBytes.begin() + 2048, bootInfo.begin() + 1024));
    auto cmos = readBytes(folder / "CMOSINFO.DAT");
    EXPECT_EQ(std::vector<std::uint8_t>(cmos.begin() + 512, cmos.end()), m.cmos);

    // The startup files: carried-over lines on A:, the SHELL line on the
    // diskette only, the machine's own files saved as they are.
    EXPECT_EQ(text(fileFrom(image(1), "AUTOEXEC.BAT", scratch)), "PROMPT $P$G\r\nA:\\MOUSE.COM /Y\r\n");
    EXPECT_EQ(text(fileFrom(image(1), "CONFIG.SYS", scratch)),
              "FILES=30\r\nDEVICE=A:\\ANSI.SYS /X\r\nSHELL=C:\\COMMAND.COM C:\\ /P\r\n");
    // The carried-over lines name A: in the folder build too, although the files were written to a
    // folder on C:.
    EXPECT_EQ(text(readBytes(folder / "AUTOEXEC.BAT")), "PROMPT $P$G\r\nA:\\MOUSE.COM /Y\r\n");
    EXPECT_EQ(text(readBytes(folder / "CONFIG.SYS")), "FILES=30\r\nDEVICE=A:\\ANSI.SYS /X\r\n");
    EXPECT_EQ(fileFrom(image(1), "AUTOEXEC.SAV", scratch), readBytes(boot / "AUTOEXEC.BAT"));
    EXPECT_EQ(fileFrom(image(1), "CONFIG.SAV", scratch), readBytes(boot / "CONFIG.SYS"));
    EXPECT_EQ(fileFrom(image(1), "MOUSE.COM", scratch), readBytes(boot / "DOS" / "MOUSE.COM"));

    // Nothing the machine's data came from was changed.
    for (std::size_t i = 0; i < sources.size(); ++i)
        EXPECT_TRUE(stateOf(sources[i]) == before[i]) << sources[i];
}

// Inserting an image must fail when its file is also a source of the machine, since formatting it
// would destroy that source.
TEST_F(MachineBuild, AFloppyDriveSetToAMachineSourceIsRefused) {
    // The hard link needs the folder to exist, and SetUp only names it.
    fs::create_directories(floppies);
    // A diskette image that is one of the machine's sources under another name.
    fs::create_hard_link(diskImage, image(1));
    EXPECT_EQ(q32::insertFloppyImage('A', 1), q32::kErrorNotReady);
    // Removes only the second name; the disk image stays under its own.
    fs::remove(image(1));
    EXPECT_EQ(q32::insertFloppyImage('A', 1), 0);
    // The same for a source named after the image was made.
    m.setting("Disk81", image(1));
    // The same insertion succeeded a moment ago, so the sources are looked up at each insertion
    // and not remembered from the first.
    EXPECT_EQ(q32::insertFloppyImage('A', 1), q32::kErrorNotReady);
    EXPECT_TRUE(stateOf(diskImage) == before[3]);
}
