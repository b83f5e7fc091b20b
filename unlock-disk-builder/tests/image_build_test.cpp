// Builds onto FAT12 diskette images of the drive table, read back with
// mtools and checked with fsck.fat.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>

#include "platform/q32/drive_table.h"
#include "platform/q32/fmtd/format.h"
#include "platform/win/attributes.h"
#include "platform/win/dos_time.h"
#include "platform/win/files.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "platform/win/testing/temp_root.h"
#include "unlock-disk-builder/add_item.h"
#include "unlock-disk-builder/builder.h"
#include "unlock-disk-builder/tests/fakes.h"

using namespace osv::tobrinel;
using namespace osv::tobrinel::testing;
namespace fs = std::filesystem;

namespace {

// The first executable match wins, and an empty string means not found. The sbin folders are
// searched by name because they are often absent from an ordinary user's PATH.
std::string tool(const char* name) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        std::string p = std::string(dir) + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

// Builds one shell command with each argument in single quotes, so spaces in a temporary path do
// not split it. A quote inside an argument closes the string, adds an escaped quote and reopens
// it: it's becomes 'it'\''s'.
osv::testing::RunResult runTool(const std::vector<std::string>& argv) {
    std::string cmd;
    for (const auto& a : argv) {
        cmd += " '";
        for (char c : a) cmd += c == '\'' ? std::string("'\\''") : std::string(1, c);
        cmd += "'";
    }
    // Error output is merged into the normal output so that failed checks can print it. The
    // variable applies to mtools and is harmless for the other programs.
    return osv::testing::run({"/bin/sh", "-c", "MTOOLS_SKIP_CHECK=1 exec" + cmd + " 2>&1"});
}

// A file that cannot be opened gives an empty result, not an error, so callers check that the copy
// succeeded first.
Bytes readHost(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The files of an image as mdir lists them: 8.3 name -> "date time" text.
std::map<std::string, std::string> listing(const std::string& img) {
    // The -a option includes hidden files, which system files on a boot diskette may be.
    auto r = runTool({tool("mdir"), "-a", "-i", img, "::"});
    std::map<std::string, std::string> out;
    // Captures base name, extension, date and time; the size may contain spaces between groups of
    // digits. Header and summary lines do not end in a date and time and are passed over.
    std::regex line(R"(^(\S+)\s+(\S*)\s+[0-9 ]+\s+(\d{4}-\d\d-\d\d)\s+(\d+:\d\d)\s*$)");
    std::istringstream in(r.output);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (!std::regex_match(l, m, line)) continue;
        std::string name = m[1];
        // mdir prints name and extension in separate columns, so "BIG1" and "BIN" are joined again
        // as "BIG1.BIN".
        if (!std::string(m[2]).empty()) name += "." + std::string(m[2]);
        out[name] = std::string(m[3]) + " " + std::string(m[4]);
    }
    return out;
}

// Runs the real drive layer on image files instead of the fakes. The builder keeps references to
// the items, provider, UI and drives, so it is declared after them. A test calls driveA first,
// then adds items, sets options and builds.
class ImageBuild : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so the paths below stay unset and the test body does not
        // run.
        if (tool("fsck.fat").empty() || tool("mdir").empty() || tool("mkfs.fat").empty())
            GTEST_SKIP() << "dosfstools and mtools are not installed (scripts/setup installs them)";
        root = osv::win::MachineRoot::current().dir();
        fs::create_directories(root / "boot");
        fs::create_directories(root / "product");
        // Just the path is set here. A test that puts its own images there has to create the
        // folder.
        floppies = root / "floppy" / "A";
    }
    // Both entries are written to the machine's drive table: A: as a floppy whose images lie in
    // the floppies folder, and C: as a fixed drive on the boot folder, from which the system files
    // are taken.
    void driveA(std::uint32_t type) {
        osv::q32::DriveEntry a{'A', osv::q32::kDriveTypeFloppy, type, floppies.string(), "", ""};
        osv::q32::DriveEntry c{'C', osv::q32::kDriveTypeFixed, 0, "", "", (root / "boot").string()};
        osv::q32::writeDriveEntry(a);
        osv::q32::writeDriveEntry(c);
    }
    // A product file with random contents and a known write time.
    std::uint32_t product(const std::string& name, std::size_t size, std::uint32_t flags,
                          bool firstPass = false) {
        fs::path p = root / "product" / name;
        // Seeding with the size makes the contents repeatable between runs; two products of equal
        // size get the same bytes.
        std::mt19937 gen(static_cast<unsigned>(size));
        std::ofstream out(p, std::ios::binary);
        for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(gen()));
        // Closed before the time is set, since a later flush of buffered data would change the
        // write time again.
        out.close();
        osv::win::setFileTimes(p.string(), when, when);
        auto id = addItem(items, p.string(), flags);
        // addItem takes flags but not firstPass, so it is set on the stored item.
        items.find(id)->firstPass = firstPass ? 1 : 0;
        return id;
    }
    std::string image(unsigned k) { return (floppies / ("RESCUE" + std::to_string(k) + ".IMG")).string(); }

    osv::testing::TempRoot temp;
    fs::path root, floppies;
    // DOS times count seconds in steps of two, so an even second survives the trip through FAT
    // unchanged. The listing shows this time as 6:07.
    osv::win::FileTime when =
        *osv::win::fileTimeFromDosDateTime(*osv::win::packDosDateTime({2003, 4, 5, 6, 7, 8}));
    EventLog log;
    ScriptedUi ui{log};
    ItemTable items;
    std::unique_ptr<SpecialItemProvider> special = makeUnavailableSpecialItems();
    std::unique_ptr<DriveAccess> drives = makeMachineDrives();
    Builder builder{items, *special, ui, *drives};
};

// The selected files come to a little over 713000 bytes, while a 360K diskette holds fewer than
// 368640, so at least two disks are needed. Formatting is part of this build; the images are not
// prepared beforehand.
TEST_F(ImageBuild, ABuildOver360KImagesReadsBackWithMtools) {
    driveA(1);
    // Written in lower case on purpose for the check at the end, which expects IO.SYS in the image
    // listing.
    std::ofstream(root / "boot" / "io.sys") << std::string(40000, 'i');
    std::ofstream(root / "boot" / "MSDOS.SYS") << "[Options]\r\n";
    std::ofstream(root / "boot" / "COMMAND.COM") << std::string(90000, 'c');
    for (auto name : {"io.sys", "MSDOS.SYS", "COMMAND.COM"})
        addItem(items, (root / "boot" / name).string(), kItemSystemBoot | kItemRequired | kItemSelected);
    std::map<std::string, std::uint32_t> ids;
    ids["BREVOSS.EXE"] = product("BREVOSS.EXE", 120000, kItemSelected | kItemRequired, true);
    ids["EARLY.DAT"] = product("EARLY.DAT", 60000, kItemSelected | kItemCopyEarly);
    ids["BIG1.BIN"] = product("BIG1.BIN", 200000, kItemSelected);
    ids["BIG2.BIN"] = product("BIG2.BIN", 200000, kItemSelected);
    ids["SMALL.TXT"] = product("SMALL.TXT", 3000, kItemSelected);
    // No flags, so it is not selected and must turn up on no disk.
    ids["SKIPPED.BIN"] = product("SKIPPED.BIN", 1000, 0);
    builder.options().drive = 'A';
    builder.options().formatting = Formatting::Quick;
    osv::testing::ScriptedMessageBoxes boxes;  // OK at every prompt
    // Called once items and options are both settled, and before build.
    builder.recalculate();
    BuildResult r = builder.build();
    ASSERT_EQ(r.code, 0);
    ASSERT_GE(r.disks, 2u);

    std::map<std::string, unsigned> foundOn;
    for (unsigned k = 1; k <= r.disks; ++k) {
        SCOPED_TRACE("disk " + std::to_string(k));
        // With -n the check changes nothing on the image, and status 0 means that no errors were
        // found.
        auto fsck = runTool({tool("fsck.fat"), "-n", image(k)});
        EXPECT_EQ(fsck.status, 0) << fsck.output;
        auto label = runTool({tool("mlabel"), "-i", image(k), "-s", "::"});
        EXPECT_NE(label.output.find("RESCUE DISK"), std::string::npos) << label.output;
        for (const auto& [name, stamp] : listing(image(k))) {
            // Tested before the name is recorded, so a file that was written to a second disk is
            // caught.
            EXPECT_EQ(foundOn.count(name), 0u) << name << " is on two disks";
            foundOn[name] = k;
            // System files are in the listing too but have no known time, so the stamp is compared
            // for product files alone.
            if (ids.count(name)) {
                EXPECT_EQ(stamp, "2003-04-05 6:07") << name;
            }
        }
    }
    for (const auto& [name, id] : ids) {
        const UnlockItem* item = items.find(id);
        if (name == "SKIPPED.BIN") {
            EXPECT_EQ(foundOn.count(name), 0u);
            continue;
        }
        // Must stop the test here, because the lookups below would otherwise insert disk 0 for a
        // missing name.
        ASSERT_EQ(foundOn.count(name), 1u) << name;
        // The disk number the builder stored in the item has to agree with the image where the
        // file was really found.
        EXPECT_EQ(item->disk, foundOn[name]) << name;
        fs::path out = temp.dir() / "out.bin";
        // Removes the previous round's copy, so that stale data cannot be mistaken for this file.
        fs::remove(out);
        auto cp = runTool({tool("mcopy"), "-n", "-i", image(foundOn[name]), "::" + name, out.string()});
        ASSERT_EQ(cp.status, 0) << cp.output;
        EXPECT_EQ(readHost(out), readHost(root / "product" / name)) << name;
    }
    // BREVOSS.EXE was marked firstPass, and the three others are boot files; all must be on the
    // first disk.
    EXPECT_EQ(foundOn["BREVOSS.EXE"], 1u);
    EXPECT_EQ(foundOn["IO.SYS"], 1u);
    EXPECT_EQ(foundOn["MSDOS.SYS"], 1u);
    EXPECT_EQ(foundOn["COMMAND.COM"], 1u);
}

// Each disk starts with 757248 bytes free. A.BIN takes 500224 in whole 512-byte clusters and
// leaves 257024, too little for B.BIN, which therefore goes to disk 2. The images come from
// mkfs.fat, so the build also has to cope with a layout it did not write itself.
TEST_F(ImageBuild, ImagesOfOtherFormattersTakeTheRestWithAvailableSpace) {
    driveA(4);
    fs::create_directories(floppies);
    fs::path src = temp.dir() / "keep.txt";
    std::ofstream(src) << std::string(700000, 'k');
    for (unsigned k : {1u, 2u}) {
        // -C creates the image file, with its size given as 1440 blocks of 1024 bytes.
        auto mk = runTool({tool("mkfs.fat"), "-C", "-n", "OLDDISK", image(k), "1440"});
        ASSERT_EQ(mk.status, 0) << mk.output;
        auto cp = runTool({tool("mcopy"), "-i", image(k), src.string(), "::KEEP.TXT"});
        ASSERT_EQ(cp.status, 0) << cp.output;
    }
    std::string label;
    ASSERT_EQ(osv::q32::insertFloppyImage('A', 1), 0);
    ASSERT_EQ(osv::q32::VolumeLabelGet('A', label), 0);
    EXPECT_EQ(label, "OLDDISK");
    std::uint64_t free = 0;
    ASSERT_EQ(osv::q32::openDriveVolume('A')->freeBytes(free), osv::q32::VolumeStatus::Ok);
    // 700000 bytes occupy 1368 clusters of 512, which is 700416. The free space must be counted in
    // clusters, not in file bytes.
    EXPECT_EQ(free, 1457664u - 700416u);

    auto a = product("A.BIN", 500000, kItemSelected);
    auto b = product("B.BIN", 500000, kItemSelected);
    builder.options().drive = 'A';
    builder.options().formatting = Formatting::UseAvailable;
    osv::testing::ScriptedMessageBoxes boxes;
    builder.recalculate();
    BuildResult r = builder.build();
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(items.find(a)->disk, 1);
    EXPECT_EQ(items.find(b)->disk, 2);
    for (unsigned k : {1u, 2u}) {
        auto fsck = runTool({tool("fsck.fat"), "-n", image(k)});
        EXPECT_EQ(fsck.status, 0) << fsck.output;
        auto files = listing(image(k));
        // The old file and, below, the old label prove that the disks were filled up and not
        // formatted.
        EXPECT_EQ(files.count("KEEP.TXT"), 1u);
        auto lbl = runTool({tool("mlabel"), "-i", image(k), "-s", "::"});
        EXPECT_NE(lbl.output.find("OLDDISK"), std::string::npos);
    }
}

TEST_F(ImageBuild, ImageDrivesReportTheirTroubles) {
    driveA(4);
    // An image that cannot be written: 205, even for root.
    ASSERT_EQ(osv::q32::insertFloppyImage('A', 1), 0);
    osv::win::setReadOnly(image(1), true);
    auto volume = osv::q32::openDriveVolume('A');
    std::unique_ptr<osv::q32::VolumeFile> f;
    EXPECT_EQ(volume->create("X", f), osv::q32::VolumeStatus::NotFormatted);  // blank: not formatted first
    // Formatting has to write to the image, so the protection is lifted for it and put back
    // afterwards.
    osv::win::setReadOnly(image(1), false);
    ASSERT_EQ(osv::q32::formatFloppyMedium(image(1), 4, false, "", {}), osv::q32::kFormatOk);
    osv::win::setReadOnly(image(1), true);
    // Opened again so that the volume is read from the image as it is after formatting.
    volume = osv::q32::openDriveVolume('A');
    EXPECT_EQ(volume->create("X", f), osv::q32::VolumeStatus::WriteProtected);
    std::string label;
    // Reading the label still works on a protected image; creating a file is what fails.
    EXPECT_EQ(osv::q32::VolumeLabelGet('A', label), 0);
    // A blank image: not formatted.
    ASSERT_EQ(osv::q32::insertFloppyImage('A', 2), 0);
    EXPECT_EQ(osv::q32::VolumeLabelGet('A', label), osv::q32::kErrorUnrecognizedVolume);
    // An image folder that cannot be used: not ready (error 21).
    fs::remove_all(floppies);
    // A plain file under the folder's name keeps the folder from being created again, so
    // inserting, reading the label and creating a file all report not ready.
    std::ofstream(floppies.string()) << "a file where the folder should be";
    EXPECT_EQ(osv::q32::insertFloppyImage('A', 3), osv::q32::kErrorNotReady);
    EXPECT_EQ(osv::q32::VolumeLabelGet('A', label), osv::q32::kErrorNotReady);
    volume = osv::q32::openDriveVolume('A');
    EXPECT_EQ(volume->create("X", f), osv::q32::VolumeStatus::NotReady);
}

}  // namespace
