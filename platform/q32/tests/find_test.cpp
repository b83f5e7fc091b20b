/*
 * Drives the find-first, find-next and close calls over a small real folder and checks the mask
 * rules, the record contents and the life of a handle. A successful first call fills the record
 * and gives a handle, which goes to FileFindNext until that fails and then to FileFindClose. The
 * search() helper runs this whole cycle and returns the records by name; the handle tests make the
 * calls themselves to step out of that order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "platform/q32/q32krnld.h"
#include "platform/win/testing/temp_root.h"

namespace fs = std::filesystem;

namespace {

const char* const kRuleFile = "~ Files in this folder are automatically encrypted and decrypted.acl";

class Find : public ::testing::Test {
  protected:
    // Builds four files and one subfolder holding a fifth. The counts in the tests below depend on
    // exactly this set, so a new file here changes them.
    void SetUp() override {
        dir = temp.dir() / "folder";
        fs::create_directories(dir / "sub");
        std::ofstream(dir / "letter.doc") << "0123456789";
        std::ofstream(dir / "README") << "r";
        std::ofstream(dir / kRuleFile) << "label";
        std::ofstream(dir / "~ENC1a2b.BAK") << "t";
        std::ofstream(dir / "sub" / "inner.txt") << "i";
        // Asserted, because the mask tests mean nothing if the rule file is not really hidden.
        ASSERT_EQ(
            FileSetAttr((dir / kRuleFile).c_str(), Q32_ATTR_READONLY | Q32_ATTR_HIDDEN | Q32_ATTR_SYSTEM), 1);
    }

    // name -> record, for every entry a search returns.
    std::map<std::string, Q32FINDDATA> search(const std::string& pattern, uint32_t mask) {
        std::map<std::string, Q32FINDDATA> found;
        Q32FINDDATA rec;
        Q32FINDHANDLE h = FileFindFirstAttr((dir / pattern).c_str(), mask, &rec);
        if (!h) return found;
        // The first call has already filled rec, so it is stored before FileFindNext overwrites
        // it.
        do {
            found[rec.fileName] = rec;
        } while (FileFindNext(h, &rec));
        // ENOENT is the normal end of a search. It is checked before the close, which could change
        // errno.
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(FileFindClose(h), 1);
        return found;
    }

    osv::testing::TempRoot temp;
    fs::path dir;
};

}  // namespace

TEST_F(Find, MaskOf0x27ReturnsEveryFileButNoFolder) {
    // 0x27 lacks the 0x10 bit that brings in folders further down, so sub is left out.
    auto found = search("*.*", 0x27);
    ASSERT_EQ(found.size(), 4u);
    EXPECT_TRUE(found.count("README"));  // no dot, still matched by *.*
    EXPECT_FALSE(found.count("sub"));
    EXPECT_FALSE(found.count("inner.txt"));  // nothing from subfolders

    const Q32FINDDATA& rule = found.at(kRuleFile);
    EXPECT_EQ(rule.attributes, Q32_ATTR_READONLY | Q32_ATTR_HIDDEN | Q32_ATTR_SYSTEM);
    // The alias drops the spaces, keeps the first six characters in upper case and adds a number:
    // "~ Files in" gives ~FILES, then ~1, then .ACL.
    EXPECT_STREQ(rule.alternateFileName, "~FILES~1.ACL");
    // Callers read the name at byte 44 of the record.
    EXPECT_STREQ(reinterpret_cast<const char*>(&rule) + 44, kRuleFile);

    const Q32FINDDATA& letter = found.at("letter.doc");
    EXPECT_EQ(letter.sizeLow, 10u);
    EXPECT_EQ(letter.sizeHigh, 0u);
    EXPECT_EQ(letter.attributes, Q32_ATTR_NORMAL);
    // letter.doc already fits the 8.3 form, so it has no alias.
    EXPECT_STREQ(letter.alternateFileName, "");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "letter.doc").c_str(), &st), 0);
    // The time is split into two 32-bit halves; the high one is widened before the shift so that
    // no bits are lost.
    uint64_t write = (uint64_t(letter.lastWriteTime.high) << 32) | letter.lastWriteTime.low;
    // File times count 100 ns steps from 1601. The constant is the Unix epoch on that scale, a
    // second is 10000000 steps, and nanoseconds are divided by 100.
    EXPECT_EQ(write,
              116444736000000000ULL + uint64_t(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100);

    EXPECT_EQ(search("*.*", 0x00).size(), 3u);  // the hidden rule file needs its bit in the mask
    EXPECT_TRUE(search("*.*", 0x10).count("sub"));
}

TEST_F(Find, PatternsIgnoreCase) {
    // The rule file also begins with a tilde but ends in .acl, so one match remains.
    auto stale = search("~*.bak", 0x27);
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_TRUE(stale.count("~ENC1a2b.BAK"));
    EXPECT_EQ(search("*.DOC", 0x27).size(), 1u);
}

TEST_F(Find, NothingFoundGivesNoHandle) {
    Q32FINDDATA rec;
    // Cleared so that the ENOENT below must come from this call.
    errno = 0;
    EXPECT_EQ(FileFindFirstAttr((dir / "*.xyz").c_str(), 0x27, &rec), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(FileFindFirstAttr((dir / "missing" / "*.*").c_str(), 0x27, &rec), nullptr);
    EXPECT_EQ(FileFindFirstAttr(nullptr, 0x27, &rec), nullptr);
    std::string longPattern = dir.string() + "/" + std::string(260, 'x');
    EXPECT_EQ(FileFindFirstAttr(longPattern.c_str(), 0x27, &rec), nullptr);
}

TEST_F(Find, StaleHandlesAreRefused) {
    Q32FINDDATA rec;
    Q32FINDHANDLE h = FileFindFirstAttr((dir / "*.*").c_str(), 0x27, &rec);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(FileFindClose(h), 1);
    // The variable still holds the old non-null value; the library has to notice that the search
    // behind it is gone.
    EXPECT_EQ(FileFindClose(h), 0);
    EXPECT_EQ(FileFindNext(h, &rec), 0);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(FileFindClose(nullptr), 0);
}

// One thread reads a search while another closes it: each call sees the
// search whole or not at all (errno EBADF), never a search being freed.
TEST_F(Find, ClosingWhileAnotherThreadReadsIsSafe) {
    // Gives the reader a long run of entries, so that the close has a chance to land in the middle
    // of it.
    for (int i = 0; i < 300; ++i) std::ofstream(dir / ("f" + std::to_string(i) + ".dat")) << i;
    for (int round = 0; round < 40; ++round) {
        Q32FINDDATA first;
        Q32FINDHANDLE h = FileFindFirstAttr((dir / "*.*").c_str(), 0x27, &first);
        ASSERT_NE(h, nullptr);
        std::atomic<bool> reading{false};
        int lastErrno = 0;
        std::thread reader([&] {
            Q32FINDDATA rec;
            // Set before the first FileFindNext, so the main thread closes only once the reader is
            // running.
            reading = true;
            while (FileFindNext(h, &rec)) {
            }
            // errno belongs to each thread, so the reader copies its own value out. The join makes
            // it readable to the main thread.
            lastErrno = errno;
        });
        while (!reading) std::this_thread::yield();
        EXPECT_EQ(FileFindClose(h), 1);
        reader.join();
        // EBADF means the close came first, ENOENT that the reader reached the end before it.
        // Either order is valid.
        EXPECT_TRUE(lastErrno == EBADF || lastErrno == ENOENT) << lastErrno;
    }
}
