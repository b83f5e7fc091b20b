// The set-up's work on a machine root of its own: installing, logging on and
// protecting folders, in this process through the security library.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "agent/setup/workstation_setup.h"
#include "platform/win/attributes.h"
#include "platform/win/machine_root.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/protection/directory_rule.h"
#include "security-library/protection/korvid.h"
#include "security-library/protection/secure_directory_list.h"

namespace osv::setup {
namespace {

namespace fs = std::filesystem;

class WorkstationSetupTest : public ::testing::Test {
  protected:
    InstallRequest request(std::string_view password = "Secret-1") {
        const auto& root = win::MachineRoot::current();
        return {.name = "alice",
                .password = password,
                .databaseDir = root.databaseDir(),
                .productDir = root.productDir()};
    }

    // The folders of the list, in order.
    static std::vector<std::string> listed() {
        CKVXSecureDirectoryList list;
        std::vector<std::string> folders;
        char path[261], shortPath[261];
        tdKVXVALIDATE status{};
        for (int more = list.GetFirst(path, shortPath, nullptr, &status); more == 1;
             more = list.GetNext(path, shortPath, nullptr, &status))
            folders.emplace_back(path);
        return folders;
    }

    osv::testing::TempRoot root_;
    fs::path home_ = root_.dir() / "home";
};

TEST_F(WorkstationSetupTest, InstallsLogsOnAndProtectsAFolderOnce) {
    const fs::path folder = home_ / "Protected";
    LibrarySession library;
    EXPECT_FALSE(library.installed());
    ASSERT_EQ(installWorkstation(library, request()), "");
    EXPECT_TRUE(library.installed());
    EXPECT_EQ(minimumPasswordLength(), 6u);
    EXPECT_EQ(logOn("alice", "Wrong-pass1"), "The user name or password is not correct.");
    ASSERT_EQ(logOn("alice", "Secret-1"), "");
    EXPECT_EQ(currentUser(), std::optional<std::string>("ALICE"));
    // A second logon, even right, says who is in the way, not a wrong password.
    EXPECT_EQ(logOn("alice", "Secret-1"), "A user is logged on already.");

    EXPECT_FALSE(folderProtected(folder));
    ASSERT_EQ(protectFolder(folder), "");
    EXPECT_TRUE(folderProtected(folder));
    EXPECT_FALSE(folderProtected(home_ / "Other"));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    const std::string rulePath = osv::kvx::ruleFilePath(folder.string());
    EXPECT_TRUE(win::getFileAttributes(rulePath) & win::kAttributeReadOnly);
    tdKVXFILE rule{};
    ASSERT_EQ(KORVID_ReadDirectoryRule(folder.c_str(), &rule), 1);
    tdKVXVALIDATE status{};
    EXPECT_EQ(KVXLabelIsUserMember(&rule, "ALICE", &status), 1);
    KVXLabelDestructor(&rule, &status);

    // Again: nothing new, the rule kept.
    const auto written = fs::last_write_time(rulePath);
    ASSERT_EQ(protectFolder(folder), "");
    EXPECT_EQ(listed(), std::vector<std::string>{folder.string()});
    EXPECT_EQ(fs::last_write_time(rulePath), written);
}

TEST_F(WorkstationSetupTest, AFolderItCannotUseIsLeftAsItWas) {
    LibrarySession library;
    ASSERT_EQ(installWorkstation(library, request()), "");
    ASSERT_EQ(logOn("alice", "Secret-1"), "");

    // A path the folder list could not name.
    EXPECT_NE(protectFolder("relative/folder").find("not a full path"), std::string::npos);
    EXPECT_FALSE(fs::exists("relative"));

    // A file where the folder should be.
    const fs::path file = root_.dir() / "plain.txt";
    std::ofstream(file) << "plain";
    EXPECT_NE(protectFolder(file).find("not a folder"), std::string::npos);

    // A rule nobody can read: kept, and the folder not listed.
    const fs::path damaged = root_.dir() / "damaged";
    fs::create_directories(damaged);
    const std::string rule = osv::kvx::ruleFilePath(damaged.string());
    std::ofstream(rule) << "not a rule";
    EXPECT_NE(protectFolder(damaged).find("cannot be read"), std::string::npos);
    std::ifstream in(rule);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a rule");

    // Folders missing on the way are made.
    const fs::path nested = root_.dir() / "a" / "b" / "c";
    EXPECT_EQ(protectFolder(nested), "");
    EXPECT_EQ(listed(), std::vector<std::string>{nested.string()});
}

TEST_F(WorkstationSetupTest, AnInstalledWorkstationIsNotInstalledAgain) {
    LibrarySession library;
    ASSERT_EQ(installWorkstation(library, request()), "");
    // Nobody with the right to uninstall is logged on: the library refuses,
    // and alice's password still works.
    EXPECT_NE(installWorkstation(library, request("Other-pass2")), "");
    EXPECT_EQ(logOn("alice", "Secret-1"), "");
}

}  // namespace
}  // namespace osv::setup
