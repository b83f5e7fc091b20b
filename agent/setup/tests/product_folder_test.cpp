// The product folder the installation fills: what the system starts from it
// is found there by the names the system uses, and a refresh puts the build's
// files in place of whatever was there.
#include "agent/setup/product_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/win/library.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"
#include "platform/win/trusted_file.h"

namespace osv::setup {
namespace {

namespace fs = std::filesystem;

TEST(ProductFolder, HoldsEveryProgramAndLibraryTheSystemStartsByItsOwnName) {
    osv::testing::TempRoot root;
    const fs::path product = root.dir() / "product";
    const std::vector<fs::path> files = readProductList(OSV_PRODUCT_LIST);
    ASSERT_FALSE(files.empty());
    const std::vector<std::string> problems = fillProductFolder(product, files);
    EXPECT_TRUE(problems.empty()) << problems.front();

    // The agent, the launcher's program, the control center, the viewer, the
    // unlock-disk builder and the helper agents, as the system names them.
    for (const char* name : {"Korvid.exe", "MIRKA.EXE", "TESSLOR.EXE", "TOBRINEL.EXE", "ZELLIGAN.EXE",
                             "FENWARIS.EXE", "agentlauncher", "passwords-panel"}) {
        int error = 0;
        const auto program = win::resolveProgram((product / name).string(), &error);
        ASSERT_TRUE(program) << name << ": error " << error;
        EXPECT_EQ(::access(program->c_str(), X_OK), 0) << name;
    }
    // The libraries loaded by full path from the folder, each one the password
    // plug-in's loader accepts.
    for (const char* name :
         {"WESKALIN.DLL", "kvx.dll", "monitor.dll", "HVADB32.DLL", "T32DB7.DLL", "PEXDB32.DLL"}) {
        const fs::path file = product / win::libraryFileName(name);
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
        EXPECT_TRUE(win::isTrustedLibraryFile(file.string())) << file;
    }
    EXPECT_TRUE(fs::is_regular_file(product / "TOBRINEL.INI"));
}

TEST(ProductFolder, RefreshReplacesWhatWasThereAndSaysWhatIsMissing) {
    osv::testing::TempRoot root;
    const fs::path build = root.dir() / "build";
    const fs::path product = root.dir() / "product";
    fs::create_directories(build);
    fs::create_directories(product);
    fs::permissions(product, fs::perms::all);
    fs::permissions(build, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    std::ofstream(build / "mirka") << "new";
    std::ofstream(build / "libkvx.so") << "new";
    std::ofstream(root.dir() / "old") << "old";
    fs::create_symlink(root.dir() / "old", product / "mirka");  // an earlier build's
    std::ofstream(product / "libkvx.so") << "a copy";           // a file put there by hand

    const std::vector<std::string> problems =
        fillProductFolder(product, {build / "mirka", build / "libkvx.so", build / "tesslor"});
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], (build / "tesslor").string() + " is not built.");
    for (const char* name : {"mirka", "libkvx.so"}) {
        EXPECT_EQ(fs::read_symlink(product / name), build / name) << name;
    }
    // Nobody else may put a program or library where the system starts it.
    EXPECT_EQ(fs::status(product).permissions() & (fs::perms::group_write | fs::perms::others_write),
              fs::perms::none);
    // Nothing of the replacement is left behind; a second fill changes nothing.
    EXPECT_EQ(std::distance(fs::directory_iterator(product), fs::directory_iterator()), 2);
    EXPECT_EQ(fillProductFolder(product, {build / "mirka", build / "libkvx.so"}).size(), 0u);

    // A library others may change is named: the plug-in would refuse it.
    fs::permissions(build, fs::perms::others_write, fs::perm_options::add);
    const std::vector<std::string> open = fillProductFolder(product, {build / "mirka", build / "libkvx.so"});
    ASSERT_EQ(open.size(), 1u);
    EXPECT_NE(open[0].find((build / "libkvx.so").string() + " or its folder may be written by others"),
              std::string::npos)
        << open[0];
}

TEST(ProductFolder, TheSetUpFillsTheFolderTheRegistryNames) {
    osv::testing::TempRoot root;
    // Not installed: the machine root's own product folder.
    auto filled = osv::testing::run({"/bin/sh", "-c", "exec \"$0\" --product 2>&1", OSV_KORVID_SETUP});
    EXPECT_EQ(filled.status, 0) << filled.output;
    EXPECT_NE(filled.output.find("Product folder: " + (root.dir() / "product").string()), std::string::npos)
        << filled.output;
    EXPECT_TRUE(fs::is_symlink(root.dir() / "product" / "korvid"));

    const fs::path elsewhere = root.dir() / "elsewhere";
    win::Registry::create(win::RegRoot::LocalMachine, "SOFTWARE\\Quenlark\\Ostrival")
        .writeString("Directory", elsewhere.string());
    filled = osv::testing::run({OSV_KORVID_SETUP, "--product"});
    EXPECT_EQ(filled.status, 0) << filled.output;
    EXPECT_TRUE(fs::is_symlink(elsewhere / "libweskalin.so"));

    const auto refused = osv::testing::run({OSV_KORVID_SETUP, "--product", "--folder", "/tmp"});
    EXPECT_EQ(refused.status, 64);
}

}  // namespace
}  // namespace osv::setup
