/*
 * Formats emulated diskettes in drive A through `FormatAsRequested` and checks the result by
 * mounting the medium again with `openDriveVolume` or reading its label. The host side is a
 * temporary root, whose boot folder supplies the system files that a first disk receives. An image
 * must be inserted before a format can succeed, so the tests insert one first and read the volume
 * afterwards. Refusals are checked by their return codes alone.
 */
#include "platform/q32/fmtd/format.h"

#include <gtest/gtest.h>

#include "platform/q32/drive_table.h"
#include "platform/q32/fat12_layout.h"
#include "platform/q32/volume.h"
#include "platform/win/attributes.h"
#include "platform/win/machine_root.h"

#include <filesystem>
#include <fstream>
#include "platform/win/testing/temp_root.h"

using namespace osv::q32;

namespace {

TEST(Format, QuickFormatGivesAnEmptyLabelledDisk) {
    osv::testing::TempRoot temp;
    ASSERT_EQ(insertFloppyImage('A', 1), 0);
    FormatRequest r;
    r.drive = 'A';
    r.mode = kFormatQuick;
    std::snprintf(r.label, sizeof r.label, "RESCUE DISK");
    ASSERT_EQ(FormatAsRequested(r), kFormatOk);
    std::string label;
    EXPECT_EQ(VolumeLabelGet('A', label), 0);
    EXPECT_EQ(label, "RESCUE DISK");
    auto v = openDriveVolume('A');
    std::uint64_t free = 0;
    ASSERT_EQ(v->freeBytes(free), VolumeStatus::Ok);
    // 1457664 is 2847 times 512, the whole data area of a standard 1.44 MB diskette, so the label
    // has cost no cluster.
    EXPECT_EQ(free, 1457664u);
}

}  // namespace

namespace {

// The test framework builds a new fixture for each test, so files put in one test's boot folder
// are not seen by the next.
class FormatDrive : public ::testing::Test {
  protected:
    std::filesystem::path boot() const { return osv::win::MachineRoot::current().bootDir(); }
    osv::testing::TempRoot temp;
};

TEST_F(FormatDrive, SystemFilesAreReportedInOrderIgnoringCase) {
    EXPECT_TRUE(SFReportSystemFiles().empty());
    std::filesystem::create_directories(boot());
    // Created before `io.sys` although expected after it, so creation order cannot produce the
    // expected result.
    std::ofstream(boot() / "Command.Com") << "c";
    std::ofstream(boot() / "io.sys") << "i";
    std::filesystem::create_directories(boot() / "MSDOS.SYS");  // a folder is no system file
    auto files = SFReportSystemFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], (boot() / "io.sys").string());
    EXPECT_EQ(files[1], (boot() / "Command.Com").string());
}

TEST_F(FormatDrive, TheFirstDiskGetsTheSystem) {
    std::filesystem::create_directories(boot());
    std::ofstream(boot() / "IO.SYS") << std::string(3000, 'i');
    std::ofstream(boot() / "msdos.sys") << "[Paths]";
    std::ofstream(boot() / "COMMAND.COM") << std::string(5000, 'c');
    for (std::uint32_t first : {1u, 0u}) {
        ASSERT_EQ(insertFloppyImage('A', first ? 1 : 2), 0);
        FormatRequest r;
        r.drive = 'A';
        r.firstDisk = first;
        r.mode = kFormatQuick;
        ASSERT_EQ(FormatAsRequested(r), kFormatOk);
        auto v = openDriveVolume('A');
        std::vector<VolumeEntry> entries;
        ASSERT_EQ(v->list(entries), VolumeStatus::Ok);
        if (!first) {
            EXPECT_TRUE(entries.empty());
            continue;
        }
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[0].name, "IO.SYS");
        // 0x07 is read-only, hidden and system together; the archive bit that a new file starts
        // with must be gone.
        EXPECT_EQ(entries[0].attributes, 0x07u);
        EXPECT_EQ(entries[1].name, "MSDOS.SYS");
        EXPECT_EQ(entries[1].attributes, 0x07u);
        EXPECT_EQ(entries[2].name, "COMMAND.COM");
        EXPECT_EQ(entries[2].size, 5000u);
    }
}

TEST_F(FormatDrive, RefusalsAndCancel) {
    FormatRequest r;
    r.drive = 'C';
    r.mode = kFormatFull;
    EXPECT_EQ(FormatAsRequested(r), kFormatBadRequest);
    r.drive = 'A';
    EXPECT_EQ(FormatAsRequested(r), kFormatNotReady);  // no diskette inserted
    ASSERT_EQ(insertFloppyImage('A', 1), 0);
    r.mode = 7;
    EXPECT_EQ(FormatAsRequested(r), kFormatBadRequest);
    r.mode = kFormatFull;
    int polls = 0;
    FormatCallbacks cb;
    cb.cancelled = [&] { return ++polls == 10; };
    EXPECT_EQ(FormatAsRequested(r, cb), kFormatCancelled);
    // The tenth poll asked to stop, so a count above 10 would mean work went on after the cancel.
    EXPECT_EQ(polls, 10);
    osv::win::setFileAttributes(*insertedMedium('A'), osv::win::kAttributeReadOnly);
    EXPECT_EQ(FormatAsRequested(r), kFormatWriteProtected);
}

}  // namespace
