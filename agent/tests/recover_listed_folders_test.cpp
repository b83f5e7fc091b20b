// The agent's recovery before its first request: every folder on the list is
// put right (a leftover temporary wiped, an in-place backup put back), a
// folder that is gone is passed over, and nothing outside the listed folders
// is touched.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "agent/recover_listed_folders.h"
#include "platform/win/message_box.h"
#include "platform/win/registry.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/protection/commit_record.h"
#include "security-library/protection/product_directory.h"
#include "security-library/protection/secure_directory_list.h"
#include "security-library/protection/secure_file_names.h"
#include "security-library/protection/tests/support/test_files.h"

namespace osv::korvid {
namespace {

using osv::kvx::testing::readAll;
using osv::kvx::testing::writeFile;

namespace fs = std::filesystem;

class RecoverListedFoldersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        product = root.dir() / "product";
        fs::create_directories(product);
        win::Registry::create(win::RegRoot::LocalMachine, kvx::kProductKey)
            .writeString("Directory", product.string());
    }
    void createEmptyList() {
        osv::testing::ScriptedMessageBoxes yes({win::kIdYes});
        CKVXSecureDirectoryList list;
        tdKVXVALIDATE st{};
        ASSERT_EQ(list.CreateSecureDirFile(&st), 1);
    }
    void add(const fs::path& folder) {
        CKVXSecureDirectoryList list;
        tdKVXVALIDATE st{};
        ASSERT_EQ(list.Add(folder.c_str(), 0, 0, &st), 1) << folder << ": " << st.code;
    }
    // A file cut short mid-write by an in-place commit of this workstation,
    // its new content in the backup naming it.
    bool halfWritten(const fs::path& folder, const std::string& name) {
        writeFile(folder / name, "half");
        const fs::path backup = folder / "~REN0a0a.BAK";
        writeFile(backup, "new content of " + name);
        const std::optional<std::string> token = kvx::recordCommit();
        return token && ::setxattr(backup.c_str(), kvx::kOriginXattrName, name.data(), name.size(), 0) == 0 &&
               ::setxattr(backup.c_str(), kvx::kCommitXattrName, token->data(), token->size(), 0) == 0;
    }

    osv::testing::TempRoot root;
    osv::testing::ScriptedMessageBoxes boxes;
    fs::path product;
};

TEST_F(RecoverListedFoldersTest, EveryListedFolderIsPutRightAndNothingElse) {
    const fs::path one = root.dir() / "One";
    const fs::path two = root.dir() / "Two";
    const fs::path gone = root.dir() / "Gone";
    const fs::path unlisted = root.dir() / "Unlisted";
    for (const fs::path& f : {one, two, gone, unlisted}) fs::create_directories(f);
    if (!halfWritten(one, "a.doc")) GTEST_SKIP() << "no user attributes in " << root.dir();
    writeFile(two / "~ENC1234.BAK", "leftover");
    writeFile(two / "keep.doc", "kept");
    writeFile(unlisted / "~ENC1234.BAK", "not ours to look at");
    createEmptyList();
    add(one);
    add(gone);
    add(two);
    fs::remove(gone);

    const RecoveredFolders r = recoverListedFolders();
    EXPECT_TRUE(r.listRead);
    EXPECT_EQ(r.folders, (std::vector<std::string>{one.string(), gone.string(), two.string()}));
    EXPECT_EQ(r.files, 2u);
    EXPECT_EQ(readAll(one / "a.doc"), "new content of a.doc");
    EXPECT_FALSE(fs::exists(one / "~REN0a0a.BAK"));
    EXPECT_FALSE(fs::exists(two / "~ENC1234.BAK"));
    EXPECT_EQ(readAll(two / "keep.doc"), "kept");
    EXPECT_TRUE(fs::exists(unlisted / "~ENC1234.BAK"));
}

// No list at all (a workstation with no protected folder yet): nothing to
// do, and no question asked.
TEST_F(RecoverListedFoldersTest, NoListMeansNothingToRecover) {
    const RecoveredFolders r = recoverListedFolders();
    EXPECT_FALSE(r.listRead);
    EXPECT_TRUE(r.folders.empty());
    EXPECT_EQ(r.files, 0u);
}

}  // namespace
}  // namespace osv::korvid
