// Recovery after a killed operation: which names it takes for our
// temporaries, and what it leaves alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win/clock.h"
#include "platform/win/testing/temp_root.h"
#include "platform/win/unique_fd.h"
#include "security-library/protection/recover_interrupted_files.h"
#include "security-library/protection/secure_file_names.h"
#include "security-library/protection/tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

using osv::kvx::testing::namesIn;
using osv::kvx::testing::readAll;

// Checks the names given to temporary files, how such a file is created, and how leftovers of a
// killed operation are wiped and removed. The three parts depend on each other: creation picks a
// name that the pattern accepts and holds a lock on the file, and recovery takes a matching
// regular file for a leftover once nobody holds that lock. The tests therefore set up names,
// links, folders and locks directly and look at what is left in the folder.
TEST(TemporaryNames, OnlyOurExactPatternIsOurs) {
    struct Case {
        const char* name;
        bool ours;
    };
    // The accepted shape is ~ENC, ~DEC or ~TCH, four hex digits, then .BAK, with letter case
    // ignored. The refused names each miss it in one way, such as another prefix, three or five
    // digits, a g among the digits, or text after the extension.
    const Case cases[] = {
        {"~ENC0000.BAK", true},       {"~DEC1a2b.BAK", true},   {"~TCHffff.BAK", true},
        {"~enc00AF.bak", true},       {"~Dec12Cd.Bak", true},   {"~REN0001.BAK", false},
        {"~encyclopedia.bak", false}, {"~ENC123.BAK", false},   {"~ENC12345.BAK", false},
        {"~ENC12g4.BAK", false},      {"~ENC1234.BAKX", false}, {"~ENC1234.TXT", false},
        {"ENC1234.BAK~", false},      {"~ENC1234BAK.", false},  {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(osv::kvx::isTemporaryName(c.name), c.ours) << c.name;
    EXPECT_EQ(osv::kvx::temporaryName("~ENC", 0x1a2b), "~ENC1a2b.BAK");
    // Small numbers are padded to four digits; "~DECf.BAK" would not match the pattern and
    // recovery would pass it by.
    EXPECT_EQ(osv::kvx::temporaryName("~DEC", 0x000f), "~DEC000f.BAK");
}

// The number starts from the tick count's low 16 bits and goes up past names
// taken; the new file is private and locked.
TEST(TemporaryNames, CreatedExclusivelyFromTheTickCountPrivateAndLocked) {
    osv::testing::TempRoot root;
    // The low 16 bits of 0x3FFFF are ffff. That name is taken, the number wraps to 0000, where the
    // link stands, and 0001 is the first one free.
    osv::win::FakeClock clock(osv::win::WallTime{}, 0x3FFFF);
    osv::win::ScopedClock scopedClock(clock);
    std::ofstream(root.dir() / "~ENCffff.BAK") << "taken";
    fs::create_symlink(root.dir() / "elsewhere", root.dir() / "~ENC0000.BAK");
    osv::win::UniqueFd folder(::open(root.dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // With an empty umask the 0600 checked below has to come from the creating call itself. The
    // old mask is put back right after, as it belongs to the whole process.
    const ::mode_t oldMask = ::umask(0);
    auto made = osv::kvx::createTemporary(folder.get(), "~ENC");
    ::umask(oldMask);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name, "~ENC0001.BAK");
    EXPECT_FALSE(fs::exists(root.dir() / "elsewhere")) << "never created through a link";
    struct stat st {};
    ASSERT_EQ(::fstat(made->fd.get(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // A second open of the file, so the lock is tested against another holder although both are in
    // this process.
    osv::win::UniqueFd other(::open((root.dir() / made->name).c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_FALSE(osv::kvx::lockOpenFile(other.get(), true)) << "the creator holds it";
    EXPECT_EQ(readAll(root.dir() / "~ENCffff.BAK"), "taken");
}

TEST(RecoverInterruptedFiles, WipesAndRemovesOnlyUnheldTemporaries) {
    osv::testing::TempRoot root;
    const fs::path folder = root.dir() / "Secret";
    fs::create_directory(folder);
    const std::vector<std::string> leftovers = {"~ENC0001.BAK", "~dec00af.bak", "~TCHffff.BAK",
                                                "~Enc1234.Bak"};
    for (const auto& n : leftovers) std::ofstream(folder / n) << "plaintext of " << n;
    // A leftover without write permission has to be counted and removed like the other three.
    ASSERT_EQ(::chmod((folder / "~Enc1234.Bak").c_str(), 0444), 0);  // killed after taking the file's mode
    // ~DEC0002.BAK is the one name here that fits the pattern; it stays just because of the lock
    // taken on it below.
    const std::vector<std::string> kept = {"~encyclopedia.bak", "~ENC0001.TXT", "~ENC12345.BAK",
                                           "~REN0001.BAK",      "letter.doc",   "~DEC0002.BAK"};
    for (const auto& n : kept) std::ofstream(folder / n) << "keep " << n;
    // A running operation's temporary: locked.
    osv::win::UniqueFd running(::open((folder / "~DEC0002.BAK").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(osv::kvx::lockOpenFile(running.get(), true));
    // A link and a folder that carry the name: neither is ours to remove.
    std::ofstream(root.dir() / "target.txt") << "not ours";
    fs::create_symlink(root.dir() / "target.txt", folder / "~ENC0003.BAK");
    fs::create_directory(folder / "~DEC0004.BAK");

    // Holders of the leftovers see their bytes overwritten before the names go.
    osv::win::UniqueFd holder(::open((folder / "~ENC0001.BAK").c_str(), O_RDONLY | O_CLOEXEC));

    EXPECT_EQ(osv::kvx::recoverInterruptedFiles(folder.string()), leftovers.size());

    std::vector<std::string> expected = kept;
    expected.push_back("~ENC0003.BAK");
    expected.push_back("~DEC0004.BAK");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(folder), expected);
    for (const auto& n : kept) EXPECT_EQ(readAll(folder / n), "keep " + n);
    EXPECT_EQ(readAll(root.dir() / "target.txt"), "not ours");
    // The name is gone, but the open descriptor still reaches the data. The first byte was the p
    // of "plaintext", so 0x0A shows that the content was overwritten and not merely unlinked.
    char first = 0;
    ASSERT_EQ(::pread(holder.get(), &first, 1, 0), 1);
    EXPECT_EQ(first, 0x0A);

    // Closing the descriptor gives up the lock, so the second pass finds exactly this one file;
    // the link and the folder are passed over again.
    running.reset();
    EXPECT_EQ(osv::kvx::recoverInterruptedFiles(folder.string()), 1u) << "released, it is a leftover";
    // A folder that does not exist counts as nothing to recover, not as an error.
    EXPECT_EQ(osv::kvx::recoverInterruptedFiles((root.dir() / "missing").string()), 0u);
}

}  // namespace
