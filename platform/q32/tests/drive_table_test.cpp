/*
 * Runs the drive table, DOS path mapping, machine search path and diskette functions against a
 * throwaway machine root. The fixture's TempRoot lives as long as one test, and root() asks
 * MachineRoot for the folder in force, so the expected paths are built from the same root the code
 * under test reads. A test first sets up state with writeDriveEntry, a direct registry write or
 * touch(), then calls the free functions, which read that state back. Where nothing has been
 * written, the built-in defaults apply.
 */
#include "platform/q32/drive_table.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/q32/fat12_layout.h"
#include "platform/q32/search_path.h"
#include "platform/win/machine_root.h"
#include "platform/win/registry.h"
#include "platform/win/testing/temp_root.h"

using namespace osv::q32;
namespace fs = std::filesystem;

namespace {

class DriveTable : public ::testing::Test {
  protected:
    fs::path root() const { return osv::win::MachineRoot::current().dir(); }
    // Creates missing parent folders first, because an ofstream cannot. Binary mode keeps the CRLF
    // text and the byte counts exactly as given.
    void touch(const fs::path& rel, const std::string& text = "x") {
        fs::create_directories((root() / rel).parent_path());
        std::ofstream(root() / rel, std::ios::binary) << text;
    }
    osv::testing::TempRoot temp;
};

TEST_F(DriveTable, DefaultsAreAFloppyAndTheBootFolder) {
    // Nothing has been written to the registry yet, so both entries come from the defaults.
    auto table = readDriveTable();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0], (DriveEntry{'A', kDriveTypeFloppy, 4, (root() / "floppy" / "A").string(), "", ""}));
    EXPECT_EQ(table[1], (DriveEntry{'C', kDriveTypeFixed, 0, "", "", (root() / "boot").string()}));
    EXPECT_EQ(DiskGetType('a'), kDriveTypeFloppy);
    EXPECT_EQ(DiskGetFloppyType('A'), 4u);
    EXPECT_EQ(DiskGetFloppyType('C'), 0u);
    EXPECT_EQ(DiskGetType('D'), kDriveTypeNone);
    EXPECT_EQ(DiskGetBootDrive(), 'C');
    EXPECT_EQ(DiskGetFirstFloppyDrive(), 'A');
    EXPECT_EQ(driveFolder('C'), (root() / "boot").string());
    // A floppy has an image folder but no folder of its own, so there is nothing for DOS paths to
    // map to.
    EXPECT_FALSE(driveFolder('A'));
}

TEST_F(DriveTable, AWrittenTableReplacesTheDefaults) {
    writeDriveEntry({'B', kDriveTypeFloppy, 2, "disks", "", ""});
    writeDriveEntry({'D', kDriveTypeFixed, 0, "", "", "/srv/d"});
    // Written straight to the registry, past writeDriveEntry. An entry with an unknown type is
    // dropped on reading, so three keys give a table of two.
    auto bad = osv::win::Registry::create(osv::win::RegRoot::LocalMachine, std::string(kDrivesKey) + "\\E");
    bad.writeDword("Type", 99);
    auto table = readDriveTable();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].letter, 'B');
    // A relative image folder is taken from the machine root, while the absolute /srv/d below
    // stays as written.
    EXPECT_EQ(table[0].imageFolder, (root() / "disks").string());
    EXPECT_EQ(table[1].folder, "/srv/d");
    // One written entry is enough to switch off all the defaults: A is gone, and D, the only fixed
    // drive, becomes the boot drive.
    EXPECT_EQ(DiskGetType('A'), kDriveTypeNone);
    EXPECT_EQ(DiskGetBootDrive(), 'D');
    EXPECT_TRUE(removeDriveEntry('b'));
    EXPECT_EQ(DiskGetFirstFloppyDrive(), 0);
}

TEST_F(DriveTable, DosPathsMapThroughFixedDrives) {
    touch("boot/Dos/Mouse.com");
    std::string boot = (root() / "boot").string();
    // The result takes its spelling from the disk, so DOS becomes Dos and MOUSE.COM becomes
    // Mouse.com.
    EXPECT_EQ(dosPathToNative("C:\\DOS\\MOUSE.COM"), boot + "/Dos/Mouse.com");
    EXPECT_EQ(dosPathToNative("c:/dos"), boot + "/Dos");
    // A path with no drive letter but a leading backslash goes to the boot drive. NEW.EXE does not
    // exist, so its given spelling is kept.
    EXPECT_EQ(dosPathToNative("\\DOS\\NEW.EXE"), boot + "/Dos/NEW.EXE");
    EXPECT_FALSE(dosPathToNative("A:\\X"));
    // A parent step is refused rather than resolved, and a path without a leading backslash is
    // refused because it has no fixed starting point.
    EXPECT_FALSE(dosPathToNative("C:\\..\\etc\\passwd"));
    EXPECT_FALSE(dosPathToNative("DOS\\MOUSE.COM"));
    EXPECT_FALSE(dosPathToNative("Q:\\"));
}

TEST_F(DriveTable, TheSearchPathIsTheMachinesNotLinuxs) {
    touch("windows/only-windows.exe");
    touch("windows/Command/only-command.exe");
    touch("boot/Utils/tool.exe");
    touch("boot/Later/later.exe");
    touch("elsewhere/onpath.exe");
    // Neither C:\IGNORED nor C:\MISSING exists under boot, so neither shows up in the result,
    // while c:\later still finds the folder Later.
    touch("boot/AUTOEXEC.BAT",
          "@ECHO OFF\r\nPATH C:\\IGNORED\r\nSET PATH=C:\\UTILS;%PATH%;C:\\MISSING;c:\\later\r\n");
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    std::string oldPath = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", (root() / "elsewhere").c_str(), 1);
    auto folders = machineSearchPath();
    ::setenv("PATH", oldPath.c_str(), 1);
    std::vector<std::string> expected = {
        (root() / "windows").string(), (root() / "windows" / "Command").string(),
        (root() / "boot" / "Utils").string(), (root() / "boot" / "Later").string()};
    // Order matters: the Windows folder and its Command folder come first, then the AUTOEXEC.BAT
    // folders in the order they are listed.
    EXPECT_EQ(folders, expected);
    EXPECT_EQ(ConfigSearchPath("TOOL.EXE"), (root() / "boot" / "Utils" / "tool.exe").string());
    EXPECT_EQ(ConfigSearchPath("Only-Command.EXE"),
              (root() / "windows" / "Command" / "only-command.exe").string());
    EXPECT_FALSE(ConfigSearchPath("onpath.exe"));
    // Only a bare file name is searched for; one with a folder part is refused, although
    // boot/Utils/tool.exe exists.
    EXPECT_FALSE(ConfigSearchPath("Utils/tool.exe"));
}

TEST_F(DriveTable, InsertingADisketteMakesABlankImageOnce) {
    EXPECT_FALSE(insertedMedium('A'));
    std::string label;
    EXPECT_EQ(VolumeLabelGet('A', label), kErrorNotReady);
    ASSERT_EQ(insertFloppyImage('A', 3), 0);
    fs::path img = root() / "floppy" / "A" / "RESCUE3.IMG";
    EXPECT_EQ(insertedMedium('A'), img.string());
    EXPECT_EQ(fs::file_size(img), floppyGeometry(4)->totalBytes());
    // A blank image is a medium without a volume, which is a different error from the empty drive
    // above.
    EXPECT_EQ(VolumeLabelGet('A', label), kErrorUnrecognizedVolume);
    // Four extra bytes mark the image, so creating it afresh would show in its size.
    std::ofstream(img, std::ios::binary | std::ios::app) << "more";
    ASSERT_EQ(insertFloppyImage('A', 3), 0);
    EXPECT_EQ(fs::file_size(img), floppyGeometry(4)->totalBytes() + 4);  // an existing image is kept
    // An image that is a link is not used: it could lead to any file or device.
    fs::create_symlink("/dev/null", root() / "floppy" / "A" / "RESCUE4.IMG");
    EXPECT_EQ(insertFloppyImage('A', 4), kErrorNotReady);
    // The failed insertion also leaves the drive empty: RESCUE3.IMG is no longer the medium.
    EXPECT_FALSE(insertedMedium('A'));
    EXPECT_EQ(insertFloppyImage('C', 1), kErrorNotReady);
    EXPECT_EQ(VolumeLabelGet('C', label), 0);
    EXPECT_EQ(label, "");
}

TEST_F(DriveTable, OnlyUnmountedFloppySizedBlockDevicesAreUsable) {
    EXPECT_FALSE(isUsableFloppyDevice("/dev/null"));  // not a block device
    // Has the size of a 1.44 MB diskette, so only its being a regular file can rule it out.
    touch("fake.img", std::string(1474560, '\0'));
    EXPECT_FALSE(isUsableFloppyDevice((root() / "fake.img").string()));
    EXPECT_FALSE(isUsableFloppyDevice("/nonexistent/device"));
    writeDriveEntry({'A', kDriveTypeFloppy, 4, "", "/dev/null", ""});
    EXPECT_EQ(insertFloppyImage('A', 1), kErrorNotReady);
    std::string label;
    EXPECT_EQ(VolumeLabelGet('A', label), kErrorNotReady);
}

}  // namespace
