// FAT12 diskettes checked by independent readers (dosfstools and mtools), and
// images made by those tools read back by the volume.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>

#include "platform/q32/fat12_layout.h"
#include "platform/q32/fmtd/format.h"
#include "platform/q32/volume.h"
#include "platform/win/dos_time.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"

using namespace osv::q32;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Formats diskettes of all five types, writes files to them and lets fsck.fat and the mtools
// programs judge the result; one test goes the other way and reads an image those tools made.
// Programs are looked up in fixed folders, and a missing one skips the tests instead of failing
// them. The tests share a fixture that names the image, checks it with fsck.fat and owns the
// temporary folder. A test that changes an image through a volume lets that volume go before
// fsck.fat looks at it.
std::string tool(const char* name) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        std::string p = std::string(dir) + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

// Runs a tool with its standard error folded into the output.
osv::testing::RunResult runTool(std::vector<std::string> argv) {
    std::string cmd;
    for (auto& a : argv) {
        cmd += " '";
        // Inside single quotes the shell takes everything literally except the quote itself, which
        // has to close, escape and reopen them: it's becomes 'it'\''s'. Names with blanks
        // therefore stay one argument.
        for (char c : a) cmd += c == '\'' ? std::string("'\\''") : std::string(1, c);
        cmd += "'";
    }
    // With exec the tool replaces the shell, so the status is the tool's own. The variable tells
    // mtools to skip its own plausibility checks of the disk.
    return osv::testing::run({"/bin/sh", "-c", "MTOOLS_SKIP_CHECK=1 exec" + cmd + " 2>&1"});
}

Bytes randomBytes(std::size_t n, unsigned seed) {
    // The generator's sequence is fixed by the standard, so a seed gives the same bytes on each
    // run. The calls use different seeds, so one file's contents cannot pass for another's.
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(gen());
    return b;
}

Bytes readHostFile(const fs::path& p) {
    // A file that cannot be opened reads as empty, so callers must check on their own that it was
    // made.
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Fat12Readers : public ::testing::Test {
  protected:
    void SetUp() override {
        // The one lookup of mdir stands for the whole mtools package, which also brings minfo,
        // mlabel and mcopy.
        if (tool("fsck.fat").empty() || tool("mdir").empty() || tool("mkfs.fat").empty())
            GTEST_SKIP() << "dosfstools and mtools are not installed (scripts/setup installs them)";
    }
    // Calls with the same name give the same path within a test, so a loop must remove the old
    // image itself.
    std::string image(const char* name = "disk.img") { return (temp.dir() / name).string(); }
    // fsck.fat -n: exit status 0 and nothing to fix.
    void expectClean(const std::string& img) {
        auto r = runTool({tool("fsck.fat"), "-n", img});
        EXPECT_EQ(r.status, 0) << r.output;
    }
    osv::testing::TempRoot temp;
};

struct TypeRow {
    std::uint32_t type;
    int sectors, heads, cylinders, clusterSectors, rootEntries;
    std::uint64_t capacity;  // free bytes of a fresh disk, where it equals the planning capacity
};
// Capacity is what the system area leaves over. Type 1 has 720 sectors, less 1 for the boot
// sector, 4 for the tables and 7 for the root folder: 708 * 512 = 362,496. The 0 of type 5 turns
// that comparison off.
const TypeRow kTypes[] = {
    {1, 9, 2, 40, 2, 112, 362496},   {2, 9, 2, 80, 2, 112, 730112}, {3, 15, 2, 80, 1, 224, 1213952},
    {4, 18, 2, 80, 1, 224, 1457664}, {5, 36, 2, 80, 2, 240, 0},
};

TEST_F(Fat12Readers, EveryTypeFormatsCleanWithItsGeometryAndLabel) {
    for (const auto& row : kTypes) {
        for (bool full : {true, false}) {
            SCOPED_TRACE("type " + std::to_string(row.type) + (full ? " full" : " quick"));
            std::string img = image();
            // Each round starts from an empty file, so the formatter has to set the size, and
            // nothing of the previous format can make this one pass.
            fs::remove(img);
            std::ofstream(img).close();
            ASSERT_EQ(formatFloppyMedium(img, row.type, full, "RESCUE DISK", {}), kFormatOk);
            EXPECT_EQ(fs::file_size(img), floppyGeometry(row.type)->totalBytes());
            expectClean(img);
            auto info = runTool({tool("minfo"), "-i", img, "::"});
            ASSERT_EQ(info.status, 0) << info.output;
            auto field = [&](const std::string& name) {
                std::smatch m;
                std::regex re(name + ": ([0-9]+)");
                // A field that minfo does not print becomes -1, which equals none of the expected
                // values, so it fails the comparison instead of throwing.
                return std::regex_search(info.output, m, re) ? std::stoi(m[1]) : -1;
            };
            EXPECT_EQ(field("sectors per track"), row.sectors);
            EXPECT_EQ(field("heads"), row.heads);
            EXPECT_EQ(field("cylinders"), row.cylinders);
            EXPECT_EQ(field("max available root directory slots"), row.rootEntries);
            EXPECT_EQ(field("cluster size"), row.clusterSectors);
            auto label = runTool({tool("mlabel"), "-i", img, "-s", "::"});
            EXPECT_NE(label.output.find("Volume label is RESCUE DISK"), std::string::npos) << label.output;
            auto volume = openImageVolume(img);
            std::uint64_t free = 0;
            ASSERT_EQ(volume->freeBytes(free), VolumeStatus::Ok);
            if (row.capacity) {
                EXPECT_EQ(free, row.capacity);
            }
            std::string ours;
            ASSERT_EQ(volume->label(ours), VolumeStatus::Ok);
            EXPECT_EQ(ours, "RESCUE DISK");
        }
    }
}

TEST_F(Fat12Readers, FilesWrittenAreReadByMtools) {
    std::string img = image();
    std::ofstream(img).close();
    ASSERT_EQ(formatFloppyMedium(img, 1, false, "RESCUE DISK", {}), kFormatOk);
    auto volume = openImageVolume(img);
    struct File {
        std::string name;
        Bytes data;
    };
    // On type 1 a cluster is 1024 bytes, and the sizes are picked around that: 70,000 bytes need a
    // chain of 69 clusters, 2048 fill exactly two, 5 use part of one and the empty file needs
    // none. The names cover plain upper case, lower case and one too long for the 8.3 form.
    std::vector<File> files = {{"BREVOSS.EXE", randomBytes(70000, 1)},
                               {"autoexec.sav", randomBytes(5, 2)},
                               {"empty.txt", {}},
                               {"A long file name.data", randomBytes(3000, 3)},
                               {"exact.bin", randomBytes(2048, 4)}};
    // 2001-02-03 04:05:06 local time.
    auto when = osv::win::fileTimeFromDosDateTime(*osv::win::packDosDateTime({2001, 2, 3, 4, 5, 6}));
    ASSERT_TRUE(when);
    for (const auto& f : files) {
        ASSERT_EQ(writeVolumeFile(*volume, f.name, f.data, osv::win::FileTimes{*when, *when, *when}),
                  VolumeStatus::Ok)
            << f.name;
    }
    volume.reset();
    expectClean(img);
    auto dir = runTool({tool("mdir"), "-i", img, "::"});
    ASSERT_EQ(dir.status, 0) << dir.output;
    // mdir pads the base name to eight characters and adds a blank before the extension, hence the
    // two blanks after seven letters.
    EXPECT_NE(dir.output.find("BREVOSS  EXE"), std::string::npos) << dir.output;
    EXPECT_NE(dir.output.find("A long file name.data"), std::string::npos) << dir.output;
    EXPECT_NE(dir.output.find("2001-02-03   4:05"), std::string::npos) << dir.output;
    for (const auto& f : files) {
        fs::path out = temp.dir() / "out.bin";
        // Removing the previous copy means that the bytes compared below can come only from this
        // mcopy.
        fs::remove(out);
        auto r = runTool({tool("mcopy"), "-n", "-i", img, "::" + f.name, out.string()});
        ASSERT_EQ(r.status, 0) << f.name << r.output;
        EXPECT_EQ(readHostFile(out), f.data) << f.name;
    }
}

TEST_F(Fat12Readers, SeekingPastTheEndLeavesZerosAndReplacingFreesSpace) {
    std::string img = image();
    std::ofstream(img).close();
    ASSERT_EQ(formatFloppyMedium(img, 4, false, "", {}), kFormatOk);
    auto volume = openImageVolume(img);
    std::uint64_t fresh = 0;
    ASSERT_EQ(volume->freeBytes(fresh), VolumeStatus::Ok);
    std::unique_ptr<VolumeFile> f;
    ASSERT_EQ(volume->create("PARTINFO.DAT", f), VolumeStatus::Ok);
    Bytes body = randomBytes(1500, 5), header = randomBytes(82, 6);
    std::size_t n = 0;
    // Writing 1500 bytes at 1024 makes the file 2524 long with nothing yet before them. The header
    // then covers bytes 0 to 81, so 82 to 1023 were never written and must read as zeros, as in
    // the expected bytes.
    ASSERT_EQ(f->seek(1024), VolumeStatus::Ok);
    ASSERT_EQ(f->write(body, n), VolumeStatus::Ok);
    ASSERT_EQ(f->seek(0), VolumeStatus::Ok);
    ASSERT_EQ(f->write(header, n), VolumeStatus::Ok);
    ASSERT_EQ(f->close(), VolumeStatus::Ok);
    f.reset();
    Bytes expected(1024 + body.size(), 0);
    std::copy(header.begin(), header.end(), expected.begin());
    std::copy(body.begin(), body.end(), expected.begin() + 1024);
    Bytes got;
    // The lower-case name also checks that lookup ignores case.
    ASSERT_EQ(readVolumeFile(*volume, "partinfo.dat", got), VolumeStatus::Ok);
    EXPECT_EQ(got, expected);
    ASSERT_EQ(writeVolumeFile(*volume, "PARTINFO.DAT", Bytes(10, 1)), VolumeStatus::Ok);
    std::uint64_t free = 0;
    ASSERT_EQ(volume->freeBytes(free), VolumeStatus::Ok);
    // Type 4 has one sector per cluster, so ten bytes cost 512. Had the replaced file kept its
    // clusters, its 2524 bytes would hold another five.
    EXPECT_EQ(free, fresh - 512);
    ASSERT_EQ(volume->remove("PARTINFO.DAT"), VolumeStatus::Ok);
    ASSERT_EQ(volume->freeBytes(free), VolumeStatus::Ok);
    EXPECT_EQ(free, fresh);
    volume.reset();
    expectClean(img);
}

TEST_F(Fat12Readers, AFullDiskAndAFullRootAreShortWrites) {
    std::string img = image();
    std::ofstream(img).close();
    ASSERT_EQ(formatFloppyMedium(img, 1, false, "RESCUE DISK", {}), kFormatOk);
    auto volume = openImageVolume(img);
    std::unique_ptr<VolumeFile> f;
    ASSERT_EQ(volume->create("BIG.BIN", f), VolumeStatus::Ok);
    Bytes big = randomBytes(400000, 7);
    std::size_t n = 0;
    EXPECT_EQ(f->write(big, n), VolumeStatus::DiskFull);
    // The count must tell how much fitted: the whole capacity of an empty type 1 disk, although
    // 400,000 bytes were offered.
    EXPECT_EQ(n, 362496u);
    // Closing must still succeed after the full disk, so that the partial file is a valid one that
    // can be removed.
    ASSERT_EQ(f->close(), VolumeStatus::Ok);
    f.reset();
    ASSERT_EQ(volume->remove("BIG.BIN"), VolumeStatus::Ok);
    // 112 root entries, one taken by the label.
    for (int i = 0; i < 111; ++i)
        ASSERT_EQ(writeVolumeFile(*volume, "F" + std::to_string(i), {}), VolumeStatus::Ok) << i;
    // The files above are empty and use no clusters, and their short upper-case names need one
    // entry each. It is therefore the root folder that is full here, while the data area is still
    // free.
    EXPECT_EQ(volume->create("ONEMORE", f), VolumeStatus::DiskFull);
    volume.reset();
    expectClean(img);
}

TEST_F(Fat12Readers, ImagesOfOtherFormattersAreUsed) {
    std::string img = image();
    // With -C the tool creates the image itself, and 1440 counts blocks of 1024 bytes.
    auto mk = runTool({tool("mkfs.fat"), "-C", "-n", "OTHER", img, "1440"});
    ASSERT_EQ(mk.status, 0) << mk.output;
    fs::path src = temp.dir() / "hello.txt";
    std::ofstream(src, std::ios::binary) << "hello from mtools";
    auto cp = runTool({tool("mcopy"), "-i", img, src.string(), "::HELLO.TXT"});
    ASSERT_EQ(cp.status, 0) << cp.output;
    auto cp2 = runTool({tool("mcopy"), "-i", img, src.string(), "::Mixed Case Long Name.txt"});
    ASSERT_EQ(cp2.status, 0) << cp2.output;

    auto volume = openImageVolume(img);
    std::string label;
    ASSERT_EQ(volume->label(label), VolumeStatus::Ok);
    EXPECT_EQ(label, "OTHER");
    std::vector<VolumeEntry> entries;
    ASSERT_EQ(volume->list(entries), VolumeStatus::Ok);
    // The label OTHER has an entry in the root folder too, so a count of two shows that the list
    // leaves it out.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "HELLO.TXT");
    EXPECT_EQ(entries[1].name, "Mixed Case Long Name.txt");
    Bytes got;
    ASSERT_EQ(readVolumeFile(*volume, "mixed case long name.txt", got), VolumeStatus::Ok);
    EXPECT_EQ(std::string(got.begin(), got.end()), "hello from mtools");
    std::uint64_t before = 0, after = 0;
    ASSERT_EQ(volume->freeBytes(before), VolumeStatus::Ok);
    ASSERT_EQ(writeVolumeFile(*volume, "NEW.BIN", randomBytes(5000, 8)), VolumeStatus::Ok);
    ASSERT_EQ(volume->remove("Mixed Case Long Name.txt"), VolumeStatus::Ok);
    ASSERT_EQ(volume->freeBytes(after), VolumeStatus::Ok);
    // 5000 bytes round up to ten clusters of 512, or 5120, and removing the 17-byte file gives one
    // cluster back.
    EXPECT_EQ(before - after, 5120u - 512u);
    volume.reset();
    expectClean(img);
    auto dir = runTool({tool("mdir"), "-i", img, "::"});
    // Removing a file must also clear the entries holding its long name, or mdir could still show
    // it.
    EXPECT_EQ(dir.output.find("Mixed Case"), std::string::npos) << dir.output;
    EXPECT_NE(dir.output.find("NEW      BIN"), std::string::npos) << dir.output;
}

}  // namespace
