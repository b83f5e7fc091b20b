// Copying an item and a file: blocks, flushes, the free-space check, the
// replace question, Abort/Retry/Ignore, cancel, and no target left after a
// failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/win/testing/temp_root.h"
#include "unlock-disk-builder/builder.h"
#include "unlock-disk-builder/strings.h"
#include "unlock-disk-builder/tests/fakes.h"

using namespace osv::tobrinel;
using namespace osv::tobrinel::testing;
namespace fs = std::filesystem;
using osv::win::kIdAbort;
using osv::win::kIdIgnore;
using osv::win::kIdRetry;

namespace {

// A source whose reads fail after `failAfter` bytes.
class FailingSource : public osv::q32::VolumeFile {
  public:
    FailingSource(std::uint64_t size, std::uint64_t failAfter) : size_(size), failAfter_(failAfter) {}
    VolumeStatus write(std::span<const std::uint8_t>, std::size_t&) override { return VolumeStatus::IoError; }
    // The limit is checked where a read starts, not where it ends. With a limit of 8192 and reads
    // of 4096 bytes, those at 0 and 4096 succeed and the one at 8192 fails with got left at 0. The
    // source therefore breaks in the middle of a copy, after a target exists.
    VolumeStatus read(std::span<std::uint8_t> out, std::size_t& got) override {
        got = 0;
        if (pos_ >= failAfter_) return VolumeStatus::IoError;
        got = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - pos_));
        std::fill_n(out.begin(), got, 7);
        pos_ += got;
        return VolumeStatus::Ok;
    }
    VolumeStatus seek(std::uint64_t o) override {
        pos_ = o;
        return VolumeStatus::Ok;
    }
    std::uint64_t position() const override { return pos_; }
    std::uint64_t size() const override { return size_; }
    VolumeStatus flush() override { return VolumeStatus::Ok; }
    VolumeStatus setTimes(const osv::win::FileTimes&) override { return VolumeStatus::Ok; }
    VolumeStatus close() override { return VolumeStatus::Ok; }

  private:
    std::uint64_t size_, failAfter_, pos_ = 0;
};

// Members are built in the order they are declared, whatever the constructor's list says. The log
// has to come before the drives and UI that keep a reference to it, the table and provider before
// the builder, and the medium before the volume that shares it.
class Copy : public ::testing::Test {
  protected:
    // The volume and the tests hold the same medium, so a test can inject a failure or inspect
    // files behind the builder's back. Assigning a new FakeMedium through the pointer resets the
    // contents while the volume stays connected.
    Copy() : drives(log), ui(log), medium(std::make_shared<FakeMedium>()), volume(medium) {}

    // The bytes follow a fixed pattern, 3, 10, 17 and so on modulo 256, so a wrong offset inside a
    // block shows up when contents are compared. The stream closes on return, before a caller asks
    // for the size or copies the file.
    std::string source(const std::string& name, std::size_t size) {
        fs::path p = temp.dir() / name;
        std::ofstream out(p, std::ios::binary);
        for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 7 + 3));
        return p.string();
    }
    // The source file must exist already, because fs::file_size throws otherwise. A call appends a
    // further item, so loops that use this helper leave the items of earlier rounds in the table.
    // The returned reference is the table's own item, which is how tests see toCopy change.
    UnlockItem& item(const std::string& path, const std::string& name = "TARGET.BIN") {
        UnlockItem i;
        i.source = path;
        i.destination = name;
        i.description = "An item";
        i.size = static_cast<std::uint32_t>(fs::file_size(path));
        i.toCopy = 1;
        i.flags = kItemSelected;
        return *items.find(items.append(i));
    }
    // Picks out the entries LoggedBoxes wrote and drops their four-character prefix, leaving the
    // bare text to compare with loadString. Boxes shown while no LoggedBoxes exists are not in the
    // log.
    std::vector<std::string> boxesShown() {
        std::vector<std::string> out;
        for (const auto& e : log.events)
            if (e.rfind("box ", 0) == 0) out.push_back(e.substr(4));
        return out;
    }

    osv::testing::TempRoot temp;
    EventLog log;
    FakeDrives drives;
    ScriptedUi ui;
    ItemTable items;
    std::unique_ptr<SpecialItemProvider> special = makeUnavailableSpecialItems();
    Builder builder{items, *special, ui, drives};
    std::shared_ptr<FakeMedium> medium;
    FakeVolume volume;
};

// 200 KB is 204800 bytes, or 50 blocks of 4096. A second flush would need block 66, so exactly one
// is expected.
TEST_F(Copy, CopiesInBlocksWithOneFlushPer33BlocksAndTheTimes) {
    std::string src = source("two-hundred.bin", 200 * 1024);
    EXPECT_EQ(builder.copyFile(src, volume, "T.BIN"), kCopyOk);
    // Checked with count first, since indexing the map below would create an empty entry for a
    // missing file.
    ASSERT_EQ(medium->files.count("T.BIN"), 1u);
    std::ifstream in(src, std::ios::binary);
    Bytes expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(medium->files["T.BIN"], expected);
    EXPECT_EQ(medium->flushes, 1);  // after the 33rd of 50 blocks
    EXPECT_EQ(medium->times["T.BIN"].lastWrite, osv::win::getFileTimes(src).lastWrite);
    EXPECT_EQ(ui.steps, 200u);  // progress in KB
}

// A partly filled block counts like a full one: 32 * 4096 bytes make 32 blocks and no flush, and
// one byte more makes a 33rd block and a flush. The next flush comes at block 66, so 65 blocks
// still give one.
TEST_F(Copy, FlushCountsFollowTheBlocks) {
    struct Row {
        std::size_t bytes;
        int flushes;
    };
    for (Row row :
         {Row{0, 0}, Row{32 * 4096, 0}, Row{32 * 4096 + 1, 1}, Row{65 * 4096, 1}, Row{66 * 4096, 2}}) {
        // The medium is kept between rows, so the counter has to start again from zero.
        medium->flushes = 0;
        medium->reportedFree = 1u << 30;
        medium->capacity = 1u << 30;
        EXPECT_EQ(builder.copyFile(source("f.bin", row.bytes), volume, "F.BIN"), kCopyOk) << row.bytes;
        EXPECT_EQ(medium->flushes, row.flushes) << row.bytes;
    }
}

// 150000 bytes against a capacity of 140000 is refused by the free-space check, so neither a byte
// nor a target entry reaches the medium. The next test shows a smaller file taking the other path.
TEST_F(Copy, ALargeFileThatCannotFitFailsBeforeAnyByte) {
    medium->capacity = 140000;
    EXPECT_EQ(builder.copyFile(source("big.bin", 150000), volume, "BIG.BIN"), kCopyNoRoom);
    EXPECT_EQ(medium->bytesWritten, 0u);
    EXPECT_TRUE(medium->files.empty());
}

// Here the copy starts although 100000 bytes cannot fit in 60000. Fourteen blocks take 57344 bytes
// and the fifteenth gets the last 2656. Deleting the target does not lower bytesWritten, so the
// test can still see that the medium was filled first.
TEST_F(Copy, ASmallFileIsWrittenUntilAWriteComesUpShortThenDeleted) {
    medium->capacity = 60000;
    EXPECT_EQ(builder.copyFile(source("mid.bin", 100000), volume, "MID.BIN"), kCopyNoRoom);
    EXPECT_EQ(medium->bytesWritten, 60000u);
    EXPECT_TRUE(medium->files.empty());
}

TEST_F(Copy, EveryFailureLeavesNoTarget) {
    struct Row {
        const char* name;
        std::function<void(FakeMedium&)> inject;
        std::uint16_t code;
    };
    std::vector<Row> rows = {
        {"write-protected medium", [](FakeMedium& m) { m.createFails = VolumeStatus::WriteProtected; },
         kCopyWriteProtected},
        {"not ready", [](FakeMedium& m) { m.createFails = VolumeStatus::NotReady; }, kCopyNotReady},
        {"unformatted medium", [](FakeMedium& m) { m.createFails = VolumeStatus::NotFormatted; },
         kCopyNotFormatted},
        {"full root folder", [](FakeMedium& m) { m.createFails = VolumeStatus::DiskFull; }, kCopyNoRoom},
        {"short write",
         [](FakeMedium& m) {
             // Together these two lines make a short write that reports success: the second block
             // starts at 4096, stores 904 bytes and returns Ok. The copy has to compare the
             // written count with the block size to notice it.
             m.failAfterBytes = 5000;
             m.writeFailsAt = VolumeStatus::Ok;
         },
         kCopyNoRoom},
        {"ENOSPC on a write", [](FakeMedium& m) { m.failAfterBytes = 9000; }, kCopyNoRoom},
        {"I/O error on a write",
         [](FakeMedium& m) {
             // The third block starts at 8192, so 808 bytes are stored before the error and there
             // is a partial target to delete.
             m.failAfterBytes = 9000;
             m.writeFailsAt = VolumeStatus::IoError;
         },
         kCopyError},
        {"ENOSPC on a flush", [](FakeMedium& m) { m.flushFails = VolumeStatus::DiskFull; }, kCopyNoRoom},
        {"I/O error on a flush", [](FakeMedium& m) { m.flushFails = VolumeStatus::IoError; }, kCopyError},
    };
    // 40 blocks are enough to reach the flush after the 33rd. With fewer than 33 the two flush
    // rows would never meet their failure.
    std::string src = source("src.bin", 40 * 4096);
    for (const auto& row : rows) {
        *medium = FakeMedium{};
        row.inject(*medium);
        EXPECT_EQ(builder.copyFile(src, volume, "OUT.BIN"), row.code) << row.name;
        EXPECT_TRUE(medium->files.empty()) << row.name;
    }
    // A source that cannot be read.
    *medium = FakeMedium{};
    // The opener ignores the path and hands out a source of 50000 bytes that fails at 8192. It
    // stays installed in the builder, so this case has to come after the rows that read the real
    // file.
    builder.setSourceOpener([](const std::string&, std::unique_ptr<osv::q32::VolumeFile>& f) {
        f = std::make_unique<FailingSource>(50000, 8192);
        return VolumeStatus::Ok;
    });
    EXPECT_EQ(builder.copyFile(src, volume, "OUT.BIN"), kCopyError);
    EXPECT_TRUE(medium->files.empty());
}

// All four failures are injected at create, so no data has been written when the question appears.
// Each answer gets its own block, because the LoggedBoxes destructor must put the previous handler
// back before the next script is installed.
TEST_F(Copy, FailuresAskAbortRetryIgnore) {
    struct Row {
        VolumeStatus create;
        std::uint32_t message;
        std::uint16_t code;
    };
    for (Row row : {Row{VolumeStatus::WriteProtected, kStrWriteProtected, kCopyWriteProtected},
                    Row{VolumeStatus::NotReady, kStrNotReady, kCopyNotReady},
                    Row{VolumeStatus::NotFormatted, kStrNotFormatted, kCopyNotFormatted},
                    Row{VolumeStatus::IoError, kStrErrorSaving, kCopyError}}) {
        std::string src = source("a.bin", 100);
        // Abort: the code, and the build is cancelled.
        {
            // Boxes of earlier rounds are still in the log and would make boxesShown return more
            // than one text.
            log.events.clear();
            *medium = FakeMedium{};
            medium->createFails = row.create;
            LoggedBoxes boxes(log, {kIdAbort});
            // Abort leaves a builder cancelled, so each answer is tried on a new one instead of
            // the fixture's.
            Builder b{items, *special, ui, drives};
            UnlockItem& it = item(src);
            EXPECT_EQ(b.copyItem(it, volume), row.code);
            EXPECT_TRUE(b.cancelled());
            // An aborted item stays marked for copying, while Retry and Ignore below both end with
            // toCopy at 0.
            EXPECT_EQ(it.toCopy, 1u);
            EXPECT_EQ(boxesShown(), std::vector<std::string>{loadString(row.message)});
            EXPECT_EQ(boxes.boxes.shown().at(0).style & osv::win::kMbTypeMask, osv::win::kMbAbortRetryIgnore);
        }
        // Retry after the medium was put right: copied.
        {
            *medium = FakeMedium{};
            medium->createFails = row.create;
            // The first create fails and uses up the count, so the create made after Retry
            // succeeds even though createFails is still set.
            medium->createFailuresLeft = 1;
            LoggedBoxes boxes(log, {kIdRetry});
            Builder b{items, *special, ui, drives};
            UnlockItem& it = item(src);
            EXPECT_EQ(b.copyItem(it, volume), kCopyOk);
            EXPECT_EQ(it.toCopy, 0u);
            EXPECT_EQ(medium->files.count("TARGET.BIN"), 1u);
        }
        // Ignore: skipped.
        {
            *medium = FakeMedium{};
            medium->createFails = row.create;
            LoggedBoxes boxes(log, {kIdIgnore});
            Builder b{items, *special, ui, drives};
            UnlockItem& it = item(src);
            // Skipping has its own code and clears toCopy without cancelling, which lets the
            // caller tell it from both a copy and an abort.
            EXPECT_EQ(b.copyItem(it, volume), kCopySkipped);
            EXPECT_EQ(it.toCopy, 0u);
            EXPECT_FALSE(b.cancelled());
        }
    }
}

// Three blocks are stored and the fourth fails at 12288 without adding a byte. Ignore moves past
// the item, but the 12288 bytes already on the medium must not remain as a file.
TEST_F(Copy, IgnoreAfterAFailedWriteLeavesNoTruncatedFile) {
    medium->failAfterBytes = 4096 * 3;
    medium->writeFailsAt = VolumeStatus::IoError;
    LoggedBoxes boxes(log, {kIdIgnore});
    UnlockItem& it = item(source("s.bin", 4096 * 10));
    EXPECT_EQ(builder.copyItem(it, volume), kCopySkipped);
    EXPECT_TRUE(medium->files.empty());
}

// The UI reports a cancel from its fifth poll on. The nonzero bytesWritten proves that the cancel
// arrived after data had been written, so the empty file map means a partial target was removed.
TEST_F(Copy, ACancelMidFileLeavesNoTarget) {
    ui.cancelAtPoll = 5;
    UnlockItem& it = item(source("c.bin", 4096 * 10));
    EXPECT_EQ(builder.copyItem(it, volume), kCopyCancelled);
    EXPECT_TRUE(builder.cancelled());
    EXPECT_TRUE(medium->files.empty());
    EXPECT_GT(medium->bytesWritten, 0u);
}

// The old target has 3 bytes and the source 10, so the size alone tells whether the file was
// replaced.
TEST_F(Copy, TheReplaceQuestionDecides) {
    std::string src = source("r.bin", 10);
    Bytes old = {1, 2, 3};
    struct Row {
        ReplaceAnswer answer;
        std::uint16_t code;
        bool replaced;
        bool cancelled;
    };
    for (Row row :
         {Row{ReplaceAnswer::Yes, kCopyOk, true, false}, Row{ReplaceAnswer::No, kCopySkipped, false, false},
          Row{ReplaceAnswer::Cancel, kCopyCancelled, false, true},
          Row{ReplaceAnswer::YesToAll, kCopyOk, true, false}}) {
        *medium = FakeMedium{};
        medium->files["TARGET.BIN"] = old;
        Builder b{items, *special, ui, drives};
        ui.replaceAnswers = {row.answer};
        log.events.clear();
        UnlockItem& it = item(src);
        EXPECT_EQ(b.copyItem(it, volume), row.code);
        // The fixture's volume has no log, so its creates and removes are not recorded and the
        // question is the sole event.
        EXPECT_EQ(log.events, std::vector<std::string>{"replace A:\\TARGET.BIN"});
        EXPECT_EQ(medium->files["TARGET.BIN"].size(), row.replaced ? 10u : 3u);
        EXPECT_EQ(b.cancelled(), row.cancelled);
        // Cancel is the one answer that leaves the item to be copied; No counts as dealt with.
        EXPECT_EQ(it.toCopy, row.code == kCopyCancelled ? 1u : 0u);
        EXPECT_EQ(b.yesToAll(), row.answer == ReplaceAnswer::YesToAll);
    }
    // After "Yes to All" no question is asked again.
    Builder b{items, *special, ui, drives};
    // The target from the last row is still on the medium, so without this setting the copy would
    // ask.
    b.setYesToAll(true);
    log.events.clear();
    UnlockItem& it = item(src);
    EXPECT_EQ(b.copyItem(it, volume), kCopyOk);
    EXPECT_TRUE(log.events.empty());
}

TEST_F(Copy, ASourceThatIsTheTargetCountsAsCopied) {
    fs::create_directories(temp.dir() / "dest");
    std::string src = (temp.dir() / "dest" / "Same.BIN").string();
    std::ofstream(src) << "same";
    auto folder = osv::q32::openFolderVolume((temp.dir() / "dest").string());
    // Opening the source would mean that the copy had gone ahead on a file that is also its own
    // target, so any call fails the test.
    builder.setSourceOpener([](const std::string&, std::unique_ptr<osv::q32::VolumeFile>&) {
        ADD_FAILURE() << "the source was opened";
        return VolumeStatus::IoError;
    });
    // item() reads the file size and needs the real spelling on a case-sensitive file system. The
    // other spelling is put in afterwards.
    UnlockItem& it = item(src, "same.bin");
    it.source = (temp.dir() / "dest" / "SAME.bin").string();  // the same path in another case
    EXPECT_EQ(builder.copyItem(it, *folder), kCopyOk);
    EXPECT_EQ(it.toCopy, 0u);
    EXPECT_TRUE(log.events.empty());
}

TEST_F(Copy, ATargetThatIsALinkIsReplacedNotWrittenThrough) {
    fs::create_directories(temp.dir() / "dest");
    fs::path victim = temp.dir() / "victim.txt";
    std::ofstream(victim) << "keep me";
    fs::create_symlink(victim, temp.dir() / "dest" / "LINK.BIN");
    auto folder = osv::q32::openFolderVolume((temp.dir() / "dest").string());
    // The link counts as an existing target, so the replace question is answered in advance.
    builder.setYesToAll(true);
    UnlockItem& it = item(source("payload.bin", 100), "LINK.BIN");
    EXPECT_EQ(builder.copyItem(it, *folder), kCopyOk);
    // Had the copy opened the link for writing, the link would remain and the 100 bytes would have
    // landed in victim.txt. A plain file here and the old text below together rule that out.
    EXPECT_FALSE(fs::is_symlink(temp.dir() / "dest" / "LINK.BIN"));
    EXPECT_EQ(fs::file_size(temp.dir() / "dest" / "LINK.BIN"), 100u);
    std::ifstream in(victim);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "keep me");
}

}  // namespace
