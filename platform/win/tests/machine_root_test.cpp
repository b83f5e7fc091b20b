/*
 * Checks the folder tree that stands for one Windows machine: which folders it creates, who may
 * access them, and how it names the files of shared objects. Most tests set up a temporary root
 * and then ask for the current one, which follows the root in force at that moment. Others build
 * roots directly or look at the default location. Environment variables and the umask are
 * process-wide, so the tests that change them depend on the order of setting, use and restoring.
 */
#include "platform/win/machine_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/win/profile.h"
#include "platform/win/registry.h"
#include "platform/win/testing/temp_root.h"

namespace fs = std::filesystem;
using osv::win::MachineRoot;

TEST(MachineRoot, CreatesItsFoldersWithPrivateRunDir) {
    osv::testing::TempRoot temp;
    const MachineRoot& root = MachineRoot::current();
    // The temporary folder may be reached through a symbolic link, so its canonical form is what
    // the root's folder is compared with.
    EXPECT_EQ(root.dir(), fs::canonical(temp.dir()));
    for (const auto& d :
         {root.windowsDir(), root.bootDir(), root.runDir(), root.productDir(), root.databaseDir()})
        EXPECT_TRUE(fs::is_directory(d)) << d;
    struct stat st {};
    ASSERT_EQ(::stat(root.runDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

namespace {
// Returns the permission bits together with set-user-ID, set-group-ID and sticky, so a comparison
// with 0700 also proves those are clear. If stat fails, the zeroed struct gives 0, which matches
// none of the expected modes.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}
}  // namespace

// What a root holds (the registry, WIN.INI, the folders) is for its owner
// alone, whatever the umask lets through; what holds the root is made as
// usual.
TEST(MachineRoot, FoldersAndStoresArePrivateToTheirOwner) {
    osv::testing::TempRoot temp;
    // This umask alone would leave new folders at 0755 and new files at 0644, so the stricter
    // modes below must come from the code under test.
    mode_t previous = ::umask(022);
    // Neither "home" nor "ostrival" exists yet; creating the root has to make both, with different
    // modes.
    fs::path dir = temp.dir() / "home" / "ostrival";
    ::setenv("OSTRIVAL_ROOT", dir.c_str(), 1);
    const MachineRoot& root = MachineRoot::current();
    // The registry and WIN.INI are written to so that their files exist when the modes are read.
    osv::win::Registry::create(osv::win::RegRoot::LocalMachine, "Software\\Quenlark").writeDword("N", 1);
    ASSERT_TRUE(osv::win::writeProfileString("Intl", "sDate", "."));
    ::umask(previous);

    // The parent gets the usual 0777 less the umask 022, that is 0755.
    EXPECT_EQ(modeOf(temp.dir() / "home"), 0755u);
    for (const auto& d : {root.dir(), root.windowsDir(), root.bootDir(), root.runDir(), root.productDir(),
                          root.databaseDir()})
        EXPECT_EQ(modeOf(d), 0700u) << d;
    std::string store = root.registryFile().string();
    for (const auto& f : {store, store + "-wal", store + "-shm", osv::win::winIniPath().string()})
        EXPECT_EQ(modeOf(f), 0600u) << f;
}

TEST(MachineRoot, TwoRootsNeverShareObjectNames) {
    osv::testing::TempRoot a;
    // The path is taken while `a` is in force. Once `b` has ended, the same name must give this
    // path again.
    fs::path inA = MachineRoot::current().objectPath("KVXMAP.001");
    {
        osv::testing::TempRoot b;
        fs::path inB = MachineRoot::current().objectPath("KVXMAP.001");
        EXPECT_NE(inA, inB);
    }
    EXPECT_EQ(MachineRoot::current().objectPath("KVXMAP.001"), inA);
}

TEST(MachineRoot, SameFolderThroughAnotherPathHasTheSameHash) {
    osv::testing::TempRoot temp;
    MachineRoot direct(temp.dir());
    // "windows/.." leads back to the root itself, so the hash must depend on the folder and not on
    // how its path is written.
    MachineRoot viaDots(temp.dir() / "windows" / "..");
    EXPECT_EQ(direct.hash(), viaDots.hash());
    EXPECT_EQ(direct.hash().size(), 12u);
}

TEST(MachineRoot, ObjectFilesLieDirectlyInThePrivateRunFolder) {
    osv::testing::TempRoot temp;
    const MachineRoot& root = MachineRoot::current();
    // The last name has an explicit length, because without it the text would end at the embedded
    // zero byte and that case would test nothing but "n".
    for (std::string_view name :
         {std::string_view("a/b\\c"), std::string_view("../x"), std::string_view("n\0ul", 4)}) {
        const fs::path file = root.objectPath(name);
        EXPECT_EQ(file.parent_path(), root.runDir()) << file;
        EXPECT_EQ(file.filename().string().rfind("shm-", 0), 0u) << file;
        // The set of forbidden characters also needs its length, 3, to include the zero byte.
        EXPECT_EQ(file.filename().string().find_first_of(std::string("/\\\0", 3)), std::string::npos) << file;
    }
}

TEST(MachineRoot, DefaultFollowsXdgDataHome) {
    const char* old = std::getenv("XDG_DATA_HOME");
    // The value is copied because the setenv below may invalidate the pointer getenv returned.
    std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", "/tmp/xdg-home-test", 1);
    EXPECT_EQ(osv::win::defaultRootDir(), fs::path("/tmp/xdg-home-test/ostrival"));
    if (old)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}
