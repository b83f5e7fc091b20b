// Field files: their bytes, reading them whole or refusing them, and saving
// that never leaves a part of a file behind.
#include "audit-viewer/field_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "audit-viewer/column_ids.h"
#include "platform/win/testing/temp_root.h"

using namespace osv::tesslor;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The stream-buffer iterators take each byte as it is, where a formatted read would skip
// whitespace bytes. A file that cannot be opened gives an empty vector.
Bytes readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held. The stream closes on return, so the bytes are in the file
// before the caller loads it.
void writeBytes(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

const std::vector<std::uint32_t> kSeven(kDefaultColumns.begin(), kDefaultColumns.end());

// Fixes the format byte by byte: a two-byte count, then four bytes for each id, low byte first. 07
// 00 is seven, and 01 F0 00 00 is 0xF001, or 61441; the size is 2 + 7 * 4 = 30. Parsing the same
// bytes must give the list back.
TEST(FieldFile, TheSevenDefaultColumnsAreThirtyBytes) {
    const Bytes expected = {0x07, 0x00, 0x01, 0xF0, 0x00, 0x00, 0x02, 0xF0, 0x00, 0x00,
                            0x03, 0xF0, 0x00, 0x00, 0x04, 0xF0, 0x00, 0x00, 0x05, 0xF0,
                            0x00, 0x00, 0x06, 0xF0, 0x00, 0x00, 0x07, 0xF0, 0x00, 0x00};
    EXPECT_EQ(encodeFieldFile(kSeven), expected);
    const FieldFileContents back = parseFieldFile(expected);
    EXPECT_EQ(back.status, FieldFileStatus::Ok);
    EXPECT_EQ(back.ids, kSeven);
}

// The size has to be exactly 2 + 4 * count. A count of 3 with two ids is 10 bytes where 14 are
// needed, so it is malformed and yields no ids at all. Unknown ids are a different matter: they
// are dropped from a file that stays Ok, so four ids can load as two. The id 0x0001F001 must not
// be cut down to 0xF001 and taken for a column.
TEST(FieldFile, ContentsAreReadOnlyWhenTheSizeMatchesTheCount) {
    struct Case {
        const char* what;
        Bytes bytes;
        FieldFileStatus status;
        std::vector<std::uint32_t> ids;
    } cases[] = {
        {"no columns", {0x00, 0x00}, FieldFileStatus::Ok, {}},
        {"Date twice", {0x02, 0x00, 0x04, 0xF0, 0, 0, 0x04, 0xF0, 0, 0}, FieldFileStatus::Ok, {61444, 61444}},
        {"unknown ids are dropped",
         {0x04, 0x00, 0x00, 0x10, 0, 0, 0x02, 0xF0, 0, 0, 0x08, 0xF0, 0, 0, 0x07, 0xF0, 0, 0},
         FieldFileStatus::Ok,
         {61442, 61447}},
        {"an id with high bytes is no column", {0x01, 0x00, 0x01, 0xF0, 0x01, 0x00}, FieldFileStatus::Ok, {}},
        {"empty file", {}, FieldFileStatus::Malformed, {}},
        {"half a count", {0x01}, FieldFileStatus::Malformed, {}},
        {"a count larger than the ids",
         {0x03, 0x00, 0x01, 0xF0, 0, 0, 0x02, 0xF0, 0, 0},
         FieldFileStatus::Malformed,
         {}},
        {"a cut id", {0x01, 0x00, 0x01, 0xF0, 0}, FieldFileStatus::Malformed, {}},
        {"trailing bytes", {0x01, 0x00, 0x01, 0xF0, 0, 0, 0}, FieldFileStatus::Malformed, {}},
        {"a count of 65535 without its ids", {0xFF, 0xFF}, FieldFileStatus::Malformed, {}},
    };
    for (const Case& c : cases) {
        const FieldFileContents got = parseFieldFile(c.bytes);
        EXPECT_EQ(got.status, c.status) << c.what;
        EXPECT_EQ(got.ids, c.ids) << c.what;
    }
}

// Each test has its own root, so path() names a file that does not exist until the test writes it.
class FieldFileOnDisk : public ::testing::Test {
  protected:
    fs::path path() const { return root.dir() / "report.fld"; }
    osv::testing::TempRoot root;
};

TEST_F(FieldFileOnDisk, SavedColumnsLoadBack) {
    const std::vector<std::uint32_t> ids = {61445, 61441, 61445};
    ASSERT_EQ(saveFieldFile(path().string(), ids), FieldFileStatus::Ok);
    // Three ids take 2 + 3 * 4 = 14 bytes; the repeated id is stored twice.
    EXPECT_EQ(readBytes(path()).size(), 14u);
    const FieldFileContents back = loadFieldFile(path().string());
    EXPECT_EQ(back.status, FieldFileStatus::Ok);
    EXPECT_EQ(back.ids, ids);
    // Saving again replaces the list whole and keeps the file's mode.
    ::chmod(path().c_str(), 0640);
    // One id replaces three, so leftover bytes of the longer list would show up as a wrong size.
    // The mode set just before must survive the save.
    ASSERT_EQ(saveFieldFile(path().string(), std::vector<std::uint32_t>{61443}), FieldFileStatus::Ok);
    EXPECT_EQ(loadFieldFile(path().string()).ids, (std::vector<std::uint32_t>{61443}));
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // No copy is left beside it.
    std::size_t entries = 0;
    // Looks for the marker in the names instead of counting entries, as the folder may hold other
    // files.
    for (auto& e : fs::directory_iterator(root.dir()))
        entries += e.path().filename().string().find(".writing.") != std::string::npos;
    EXPECT_EQ(entries, 0u);
}

TEST_F(FieldFileOnDisk, FilesThatCannotBeReachedAreSystemErrors) {
    EXPECT_EQ(loadFieldFile((root.dir() / "missing.fld").string()).status, FieldFileStatus::SystemError);
    EXPECT_EQ(saveFieldFile((root.dir() / "no-folder" / "x.fld").string(), kSeven),
              FieldFileStatus::SystemError);
    // A failed save must not create the missing folder on its way.
    EXPECT_FALSE(fs::exists(root.dir() / "no-folder"));
    writeBytes(path(), {0x05, 0x00});
    // The count says five ids, which needs 22 bytes, but the file has 2. It can be opened and
    // read, so this is Malformed and not SystemError.
    EXPECT_EQ(loadFieldFile(path().string()).status, FieldFileStatus::Malformed);
    // A file much longer than any field list is malformed, and is not read whole.
    writeBytes(path(), Bytes(1 << 20, 0));
    // The zero bytes read as a count of 0, for which only a file of 2 bytes would be right.
    EXPECT_EQ(loadFieldFile(path().string()).status, FieldFileStatus::Malformed);
}

// Holds an exclusive lock on the file while loading and saving it. Both calls must fail instead of
// waiting, and the refused save must leave the bytes as they were. Closing the descriptor gives up
// the lock, after which the file loads as before.
TEST_F(FieldFileOnDisk, AFileAnotherHolderHasIsNeitherReadNorReplaced) {
    ASSERT_EQ(saveFieldFile(path().string(), kSeven), FieldFileStatus::Ok);
    const Bytes before = readBytes(path());
    const int held = ::open(path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // The lock is per open file: a second open of this process is refused too.
    EXPECT_EQ(loadFieldFile(path().string()).status, FieldFileStatus::SystemError);
    EXPECT_EQ(saveFieldFile(path().string(), std::vector<std::uint32_t>{61441}),
              FieldFileStatus::SystemError);
    EXPECT_EQ(readBytes(path()), before);
    ::close(held);
    EXPECT_EQ(loadFieldFile(path().string()).ids, kSeven);
}

// The limit itself is allowed: kMaxFieldCount columns are saved and load back, and one more is
// refused with TooMany, before any file appears.
TEST_F(FieldFileOnDisk, TooManyColumnsAreNotSaved) {
    const std::vector<std::uint32_t> many(kMaxFieldCount + 1, 61441);
    EXPECT_EQ(saveFieldFile(path().string(), many), FieldFileStatus::TooMany);
    EXPECT_FALSE(fs::exists(path()));
    const std::vector<std::uint32_t> most(kMaxFieldCount, 61442);
    ASSERT_EQ(saveFieldFile(path().string(), most), FieldFileStatus::Ok);
    EXPECT_EQ(loadFieldFile(path().string()).ids.size(), kMaxFieldCount);
}

// A saver killed at any moment leaves the old list or the new one, whole.
TEST_F(FieldFileOnDisk, ASaveKilledMidwayLeavesAWholeFile) {
    // The lists differ greatly in size, 30 bytes against 2 + 3000 * 4 = 12002, so a cut or mixed
    // file would fail the size check or match neither list.
    const std::vector<std::uint32_t> a(kSeven), b(3000, 61446);
    // Puts a whole file in place first, so the load below finds one even when the child dies
    // before its first save ends.
    ASSERT_EQ(saveFieldFile(path().string(), a), FieldFileStatus::Ok);
    for (int run = 0; run < 20; ++run) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Never leaves the loop. The child can end only by the signal, so it never returns
            // into the test framework and never runs the destructor of its copy of the root.
            for (int i = 0;; ++i) saveFieldFile(path().string(), i % 2 ? a : b);
        }
        // Waits 2 to 8 milliseconds depending on the run, so the kill lands at different points of
        // a save.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + run % 7));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Read only after waitpid: by then the child is gone and its descriptors are closed, so a
        // lock it held cannot make this load fail.
        const FieldFileContents now = loadFieldFile(path().string());
        ASSERT_EQ(now.status, FieldFileStatus::Ok) << "run " << run;
        EXPECT_TRUE(now.ids == a || now.ids == b) << "run " << run;
    }
}

}  // namespace
