// Wiping: the passes and chunks the file gets, each synced, and the files a
// wipe must leave alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win/clock.h"
#include "platform/win/testing/temp_root.h"
#include "platform/win/unique_fd.h"
#include "security-library/protection/secure_file_names.h"
#include "security-library/protection/tests/support/recording_file_io.h"
#include "security-library/protection/tests/support/test_files.h"
#include "security-library/protection/wipe.h"

namespace fs = std::filesystem;
using osv::kvx::testing::RecordingFileIo;
using Call = RecordingFileIo::Call;

namespace {

using osv::kvx::testing::namesIn;
using osv::kvx::testing::readAll;

void writeFile(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// The writes and syncs a wipe of `size` bytes makes with these pass bytes.
std::vector<Call> expectedCalls(std::size_t size, const std::vector<std::uint8_t>& passes) {
    std::vector<Call> out;
    for (std::size_t offset = 0; offset < size; offset += osv::kvx::kWipeChunk) {
        const std::size_t n = std::min(size - offset, osv::kvx::kWipeChunk);
        for (std::uint8_t b : passes) {
            out.push_back({'w', n, static_cast<off_t>(offset), b});
            out.push_back({'s', 0, 0, 0});
        }
    }
    return out;
}

class Wipe : public ::testing::Test {
  protected:
    osv::testing::TempRoot root;
    fs::path folder = root.dir() / "docs";
    RecordingFileIo io;
    osv::kvx::ScopedFileIo scopedIo{io};

    void SetUp() override { fs::create_directory(folder); }
};

TEST_F(Wipe, PassesRunChunkByChunkEachSyncedAndTheFileGoes) {
    struct Case {
        std::uint16_t type;
        std::size_t size;
        std::vector<std::uint8_t> passes;
    };
    const Case cases[] = {
        {3, 100000, {0x0A, 0x05, 0x03}},  // chunks 49152, 49152, 1696
        {2, 100000, {0x0A}},
        {2, 49152, {0x0A}},
        {2, 0, {0x0A}},
        {1, 100000, {}},  // no overwriting: renamed and removed
        {0, 10, {}},
        {4, 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + ", " + std::to_string(c.size) + " bytes");
        const fs::path file = folder / "plain.txt";
        writeFile(file, std::string(c.size, 'p'));
        const std::size_t before = io.calls().size();
        osv::win::UniqueFd held(::open(file.c_str(), O_RDONLY | O_CLOEXEC));

        KVX_WipeFile(file.c_str(), c.type);

        const std::vector<Call> seen(io.calls().begin() + static_cast<std::ptrdiff_t>(before),
                                     io.calls().end());
        EXPECT_EQ(seen, expectedCalls(c.size, c.passes));
        EXPECT_TRUE(namesIn(folder).empty()) << "neither the file nor a ~TCH name is left";
        // What the last pass left on the medium, as a holder still reads it.
        std::string left(c.size, '\0');
        ASSERT_EQ(::pread(held.get(), left.data(), c.size, 0), static_cast<ssize_t>(c.size));
        const char last = c.passes.empty() ? 'p' : static_cast<char>(c.passes.back());
        EXPECT_EQ(left, std::string(c.size, last));
    }
}

// The library's own temporaries: every byte overwritten, in large writes,
// and one sync for the whole file.
TEST_F(Wipe, ATemporaryIsOverwrittenWholeAndSyncedOnce) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{(1 << 20) + 4097}}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        const fs::path file = folder / "~REN0001.BAK";
        writeFile(file, std::string(size, 'p'));
        const std::size_t before = io.calls().size();
        osv::win::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(osv::kvx::overwriteTemporary(fd.get()));

        std::vector<Call> expected;
        for (std::size_t offset = 0; offset < size; offset += 1 << 20)
            expected.push_back(
                {'w', std::min<std::size_t>(size - offset, 1 << 20), static_cast<off_t>(offset), 0x0A});
        expected.push_back({'s', 0, 0, 0});
        EXPECT_EQ(
            std::vector<Call>(io.calls().begin() + static_cast<std::ptrdiff_t>(before), io.calls().end()),
            expected);
        EXPECT_EQ(readAll(file), std::string(size, '\x0A'));
    }
}

// A read-only file is made writable and wiped like any other.
TEST_F(Wipe, AReadOnlyFileIsWipedToo) {
    const fs::path file = folder / "frozen.txt";
    writeFile(file, std::string(5000, 'p'));
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    EXPECT_TRUE(osv::kvx::wipeFile(file.string(), 2));
    EXPECT_EQ(io.calls(), expectedCalls(5000, {0x0A}));
    EXPECT_FALSE(fs::exists(file));
}

// What a wipe never touches: a link (nor what it points at), a folder, a file
// another holds locked against writing, a name that is empty or missing.
TEST_F(Wipe, LeavesWhatIsNotAPlainFileItMayWrite) {
    const fs::path target = root.dir() / "target.txt";
    writeFile(target, "keep me");
    fs::create_symlink(target, folder / "link.txt");
    fs::create_directory(folder / "sub");
    const fs::path locked = folder / "locked.txt";
    writeFile(locked, "in use");
    osv::win::UniqueFd holder(::open(locked.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(osv::kvx::lockOpenFile(holder.get(), true));

    for (const fs::path& p :
         {folder / "link.txt", folder / "sub", locked, folder / "missing.txt", fs::path()}) {
        SCOPED_TRACE(p.string());
        for (std::uint16_t type : {3, 2, 1}) {
            EXPECT_FALSE(osv::kvx::wipeFile(p.string(), type));
            KVX_WipeFile(p.c_str(), type);
        }
    }
    KVX_WipeFile(nullptr, 3);
    EXPECT_TRUE(io.calls().empty());
    EXPECT_EQ(readAll(target), "keep me");
    EXPECT_TRUE(fs::is_symlink(folder / "link.txt"));
    EXPECT_TRUE(fs::is_directory(folder / "sub"));
    EXPECT_EQ(readAll(locked), "in use");
}

// The ~TCH name comes from the tick count and never replaces a file that
// already has it.
TEST_F(Wipe, TheTemporaryNameNeverReplacesAFile) {
    osv::win::FakeClock clock(osv::win::WallTime{}, 0x5002A);  // low 16 bits: 0x002a
    osv::win::ScopedClock scopedClock(clock);
    writeFile(folder / "~TCH002a.BAK", "someone's");
    writeFile(folder / "~TCH002b.BAK", "someone else's");
    const fs::path file = folder / "plain.txt";
    writeFile(file, "secret");
    EXPECT_TRUE(osv::kvx::wipeFile(file.string(), 2));
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"~TCH002a.BAK", "~TCH002b.BAK"}));
    EXPECT_EQ(readAll(folder / "~TCH002a.BAK"), "someone's");
    EXPECT_EQ(readAll(folder / "~TCH002b.BAK"), "someone else's");
}

// A pass that cannot be written is reported to the operations; the file still
// goes, since leaving it would leave its plaintext under its name.
TEST_F(Wipe, AFailedPassIsReportedAndTheFileStillGoes) {
    const fs::path file = folder / "plain.txt";
    writeFile(file, std::string(100000, 'p'));
    io.failCall(3, EIO);
    EXPECT_FALSE(osv::kvx::wipeFile(file.string(), 3));
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
