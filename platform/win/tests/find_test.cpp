/*
 * Runs FileSearch over a small folder built afresh for each test, where names, attributes and
 * contents are known. Constructing a search fixes the pattern and mask and reports a bad folder by
 * throwing; next then fills one FindData per match until it returns false. Most checks collect the
 * names into a set, so they don't depend on the order in which the folder is listed, while others
 * look at single fields of a record.
 */
#include "platform/win/find.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/win/attributes.h"
#include "platform/win/file_error.h"
#include "platform/win/testing/temp_root.h"

namespace fs = std::filesystem;
using namespace osv::win;

namespace {

// A folder with one entry of each kind the masks tell apart.
class Find : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = temp.dir() / "folder";
        fs::create_directory(dir);
        file("plain.txt", 0);
        file("README", 0);
        file("hidden.txt", kAttributeHidden);
        file("system.SYS", kAttributeSystem);
        file("readonly.txt", kAttributeReadOnly);
        file("archive.txt", kAttributeArchive);
        file("Annual Report 2024.docx", 0, "twelve bytes");
        fs::create_directory(dir / "sub");
        fs::create_directory(dir / "hidden-sub");
        // Hidden and a folder at once, so it turns up only when the mask allows both.
        setFileAttributes((dir / "hidden-sub").string(), kAttributeHidden);
    }
    void file(const std::string& name, std::uint32_t attributes, const std::string& text = "x") {
        std::ofstream(dir / name) << text;
        // Attributes come after the write, since the stream is closed by then and a read-only mark
        // can't get in its way.
        setFileAttributes((dir / name).string(), attributes);
    }
    std::set<std::string> names(const std::string& pattern, std::uint32_t mask) {
        std::set<std::string> out;
        FileSearch search((dir / pattern).string(), mask);
        FindData d;
        while (search.next(d)) out.insert(d.name);
        return out;
    }
    osv::testing::TempRoot temp;
    fs::path dir;
};

}  // namespace

TEST_F(Find, MasksSelectHiddenSystemAndFolders) {
    const std::set<std::string> files = {"plain.txt",
                                         "README",
                                         "hidden.txt",
                                         "system.SYS",
                                         "readonly.txt",
                                         "archive.txt",
                                         "Annual Report 2024.docx"};
    struct Case {
        std::uint32_t mask;
        std::set<std::string> expected;
    };
    std::set<std::string> plainFiles = {"plain.txt", "README", "readonly.txt", "archive.txt",
                                        "Annual Report 2024.docx"};
    std::set<std::string> plainAndSub = plainFiles;
    plainAndSub.insert("sub");
    std::set<std::string> everything = files;
    everything.insert({"sub", "hidden-sub"});
    // Bits 0x02, 0x04 and 0x10 admit hidden entries, system entries and folders on top of the
    // plain files. 0x27 has the first two but not 0x10, so both folders stay out; 0x10 alone adds
    // "sub" but not "hidden-sub", which also needs 0x02; 0x37 has all three.
    const Case cases[] = {
        {0x27, files},                            // every file, hidden and system too, and no folder
        {0x00, plainFiles},  {0x21, plainFiles},  // read-only and archive change nothing
        {0x10, plainAndSub}, {0x37, everything},
    };
    for (const Case& c : cases) EXPECT_EQ(names("*.*", c.mask), c.expected) << std::hex << c.mask;
}

TEST_F(Find, PatternsMatchIgnoringCase) {
    EXPECT_EQ(names("*.TXT", kFindFilesOnly),
              (std::set<std::string>{"plain.txt", "hidden.txt", "readonly.txt", "archive.txt"}));
    EXPECT_EQ(names("*.sys", kFindFilesOnly), std::set<std::string>{"system.SYS"});
    EXPECT_EQ(names("readme", kFindFilesOnly), std::set<std::string>{"README"});
    // The trailing dot selects names without an extension, which here includes both folders.
    EXPECT_EQ(names("*.", kFindEverything), (std::set<std::string>{"README", "sub", "hidden-sub"}));
    EXPECT_TRUE(names("*.bak", kFindEverything).empty());
}

TEST_F(Find, ReportsTheFieldsOfTheFindRecord) {
    FileSearch search((dir / "annual*").string(), kFindFilesOnly);
    FindData d;
    ASSERT_TRUE(search.next(d));
    EXPECT_EQ(d.name, "Annual Report 2024.docx");
    // The first six letters in upper case, "~1", and the extension cut from "docx" to three
    // letters.
    EXPECT_EQ(d.shortName, "ANNUAL~1.DOC");
    EXPECT_EQ(d.size, 12u);
    // An entry with no attributes set is reported as kAttributeNormal, not as 0.
    EXPECT_EQ(d.attributes, kAttributeNormal);
    FileTimes t = getFileTimes((dir / d.name).string());
    EXPECT_EQ(d.lastWriteTime, t.lastWrite);
    EXPECT_EQ(d.creationTime, t.creation);
    // The pattern "annual*" fits one file, so the search ends after it.
    EXPECT_FALSE(search.next(d));

    FileSearch ro((dir / "readonly.txt").string(), kFindFilesOnly);
    ASSERT_TRUE(ro.next(d));
    EXPECT_EQ(d.attributes, kAttributeReadOnly);
    EXPECT_EQ(d.shortName, "");  // the name is its own short name

    FileSearch sub((dir / "sub").string(), kFindEverything);
    ASSERT_TRUE(sub.next(d));
    EXPECT_EQ(d.attributes, kAttributeDirectory);
    // A folder reports size 0, whatever size the file system gives its directory entry.
    EXPECT_EQ(d.size, 0u);
}

TEST_F(Find, MissingFolderFailsAndAMissingNameFindsNothing) {
    // The three patterns name a folder that doesn't exist, a file used as a folder, and a folder
    // with nothing after the slash. Each must throw from the constructor, before any call to next.
    for (const std::string& pattern :
         {(dir / "nowhere" / "*.*").string(), (dir / "plain.txt" / "*").string(), (dir.string() + "/")}) {
        try {
            FileSearch search(pattern, kFindFilesOnly);
            FAIL() << pattern;
        } catch (const FileException& e) {
            EXPECT_EQ(e.cause(), FileCause::BadPath) << pattern;
        }
    }
    // A folder that exists but holds no match is not an error: construction succeeds and the first
    // next returns false.
    FileSearch none((dir / "*.none").string(), kFindFilesOnly);
    FindData d;
    EXPECT_FALSE(none.next(d));
}

TEST_F(Find, SearchesTheCurrentFolderAndSkipsVanishedEntries) {
    // The pattern below has no folder part, so the working directory must be set before the search
    // is constructed.
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    FileSearch search("*.txt", kFindFilesOnly);
    EXPECT_EQ(search.folder(), "");
    // The removed name was already listed, so next has to pass over it and go on to the remaining
    // matches, neither throwing nor ending early.
    fs::remove(dir / "plain.txt");  // after the listing was taken
    std::set<std::string> found;
    FindData d;
    while (search.next(d)) found.insert(d.name);
    EXPECT_EQ(found, (std::set<std::string>{"hidden.txt", "readonly.txt", "archive.txt"}));
}
