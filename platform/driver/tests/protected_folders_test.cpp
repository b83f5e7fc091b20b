// The protected-folder table: which paths are folders, which files a folder
// holds, and the paths of its files through its second path.
#include "platform/driver/protected_folders.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace osv::driver {
namespace {

// Each test starts from the same two folders, one reachable by two paths and one by its first path
// alone.
class Folders : public ::testing::Test {
  protected:
    void SetUp() override {
        // The order of these two calls matters: the removal test compares all() as a list, in the
        // order the folders were added.
        folders.add({"/data/Secret", "/SECRET~1"});
        folders.add({"/data/Plain", ""});
    }
    ProtectedFolders folders;
};

TEST_F(Folders, AFolderHoldsTheFilesDirectlyInItByEitherPath) {
    struct Case {
        std::string path;
        // The first path is expected even when the file was named through the second, so callers
        // get one name for the folder.
        std::optional<std::string> heldBy;  // the folder's first path
        bool isFolder;
    };
    // A folder matches as the whole parent of the file, not as leading text:
    // "/data/SecretOther/report.txt" begins with "/data/Secret" and is still not held. A folder's
    // own path is a folder but is not held by itself.
    const Case cases[] = {
        {"/data/Secret/report.txt", "/data/Secret", false},
        {"/SECRET~1/report.txt", "/data/Secret", false},
        {"/data/Plain/notes", "/data/Plain", false},
        {"/data/Secret/sub/report.txt", std::nullopt, false},  // not its subfolders' files
        {"/data/Secret", std::nullopt, true},
        {"/SECRET~1", std::nullopt, true},
        {"/data/Plain", std::nullopt, true},
        {"/data/SecretOther/report.txt", std::nullopt, false},
        {"/data/secret/report.txt", std::nullopt, false},  // paths compare exactly
        {"/top.txt", std::nullopt, false},                 // an empty second path is no folder
        {"/", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ProtectedFolder* f = folders.holding(c.path);
        // A null result becomes an empty optional, so one comparison covers both the missing
        // folder and the wrong one.
        EXPECT_EQ(f ? std::optional(f->first) : std::nullopt, c.heldBy);
        EXPECT_EQ(folders.isFolder(c.path), c.isFolder);
    }
}

TEST_F(Folders, ThePathOfAFileThroughItsFoldersSecondPath) {
    struct Case {
        std::string path;
        std::optional<std::string> through;
    };
    // The folder part is exchanged and the file name kept: "/data/Secret" becomes "/SECRET~1" in
    // front of "/report.txt". Files that no folder holds directly give nothing.
    const Case cases[] = {
        {"/data/Secret/report.txt", "/SECRET~1/report.txt"},
        {"/SECRET~1/report.txt", std::nullopt},  // given by the second path already
        {"/data/Plain/notes", std::nullopt},     // no second path
        {"/data/Secret/sub/report.txt", std::nullopt},
        {"/elsewhere/report.txt", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(folders.throughSecondPath(c.path), c.through);
    }
}

TEST_F(Folders, SamePairIsKeptOnceAndRemovalGoesByEitherPath) {
    folders.add({"/data/Secret", "/SECRET~1"});
    ASSERT_EQ(folders.all().size(), 2u) << "registered again: kept once";
    // An entry is identified by both of its paths, so the same first path with a different second
    // one is added beside the old entry.
    folders.add({"/data/Secret", ""});
    ASSERT_EQ(folders.all().size(), 3u) << "another pair for the same folder";

    // Just the entry that has this second path goes; the pair added last shares its first path and
    // stays, which keeps "/data/Secret" a folder.
    folders.remove("/SECRET~1");
    EXPECT_EQ(folders.all(), (std::vector<ProtectedFolder>{{"/data/Plain", ""}, {"/data/Secret", ""}}));
    EXPECT_FALSE(folders.isFolder("/SECRET~1"));
    folders.remove("/data/Secret");
    EXPECT_EQ(folders.all(), (std::vector<ProtectedFolder>{{"/data/Plain", ""}}));
    // Removing an unknown path changes nothing and raises no error.
    folders.remove("/not/registered");
    EXPECT_EQ(folders.all().size(), 1u);
    folders.clear();
    EXPECT_TRUE(folders.all().empty());
}

}  // namespace
}  // namespace osv::driver
