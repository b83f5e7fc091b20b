// osvskd run as root over a machine root of another user (as it must run to
// hold programs' opens through fanotify): it serves that user and leaves
// nothing of root's in the root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "platform/driver/control_client.h"
#include "platform/driver/device_names.h"
#include "platform/driver/service_owner.h"
#include "platform/driver/socket_server.h"
#include "platform/driver/testing/eventually.h"
#include "platform/driver/testing/service_process.h"
#include "platform/win/testing/other_user.h"
#include "platform/win/testing/temp_root.h"

namespace osv::driver {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using osv::testing::kOtherUid;

// The root and every folder in it handed to the other user, and the way
// down to it opened to them.
void giveRootToOtherUser(const fs::path& dir) {
    for (fs::path p = dir.parent_path(); p != p.root_path(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) ::chmod(p.c_str(), st.st_mode | 0111);
    }
    ASSERT_EQ(::chown(dir.c_str(), kOtherUid, osv::testing::kOtherGid), 0);
    for (const auto& e : fs::recursive_directory_iterator(dir))
        ASSERT_EQ(::lchown(e.path().c_str(), kOtherUid, osv::testing::kOtherGid), 0);
}

// A folder of root's beside the user's root, gone with the test.
struct RootsFolder {
    fs::path dir;
    RootsFolder() {
        std::string templ = (fs::temp_directory_path() / "osv-roots-XXXXXX").string();
        if (::mkdtemp(templ.data())) dir = templ;
        ::chmod(dir.c_str(), 0755);
    }
    ~RootsFolder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

std::set<std::string> entriesOf(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

TEST(ServiceOwner, RootServesAUsersMachineRootAsThatUser) {
    if (!osv::testing::canActAsOtherUser()) GTEST_SKIP() << "needs root";
    osv::testing::TempRoot root;
    root.root();  // its folders, as the user's first program makes them
    const fs::path run = root.dir() / "run";
    giveRootToOtherUser(root.dir());
    const auto before = entriesOf(run);

    // Started as root; it answers the root's owner (root's own clients keep
    // away from a root of another user).
    ChildProcess service({ServiceProcess::programPath()});
    auto answers = [] {
        return osv::testing::runAsOtherUser([] { return ControlClient::serviceAnswers() ? 0 : 1; }) == 0;
    };
    ASSERT_TRUE(eventually(answers)) << "the root's owner reaches the service";
    std::set<std::string> made;
    for (const auto& name : entriesOf(run))
        if (!before.count(name)) made.insert(name);
    EXPECT_EQ(made, (std::set<std::string>{"hvvxd.sock", "osvsk.sock", "osvskd.sock", "osvskd.lock"}))
        << "nothing else is made";
    for (const auto& name : made) {
        SCOPED_TRACE(name);
        struct stat st {};
        ASSERT_EQ(::lstat((run / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kOtherUid);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    for (const char* sub : {"", "windows", "boot", "product", "database", "run"}) {
        struct stat st {};
        ASSERT_EQ(::lstat((root.dir() / sub).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kOtherUid) << sub;
    }

    EXPECT_EQ(osv::testing::runAsOtherUser([] {
                  try {
                      return ControlClient().status().eventSources == "control, fanotify" ? 0 : 2;
                  } catch (...) {
                      return 1;
                  }
              }),
              0);
    service.kill(SIGTERM);
    EXPECT_EQ(service.wait(), 0);
}

// The user owns run/ and may swap a socket the service just made for a link
// to any file; handing the socket over must leave that file as it was.
TEST(ServiceOwner, HandingOverFollowsNoLink) {
    if (!osv::testing::canActAsOtherUser()) GTEST_SKIP() << "needs root";
    osv::testing::TempRoot root;
    root.root();
    giveRootToOtherUser(root.dir());
    const RootsFolder roots;
    const fs::path victim = roots.dir / "root-file";
    { std::ofstream(victim) << "root's"; }
    ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
    ASSERT_EQ(settleServiceOwner(), std::nullopt);
    const fs::path link = root.dir() / "run" / "osvskd.sock";
    fs::create_symlink(victim, link);
    handToServedUser(link);

    struct stat st {};
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(st.st_uid, 0u);
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOtherUid) << "the link itself is the user's";

    // Back to serving root's own root, for the tests that follow.
    ASSERT_EQ(::chown(root.dir().c_str(), 0, 0), 0);
    settleServiceOwner();
}

// The user may also swap run/ itself for a link to a folder of root's once
// the root has been checked: the files are made with the user's rights, so
// nothing lands there.
TEST(ServiceOwner, FilesAreMadeWithTheServedUsersRights) {
    if (!osv::testing::canActAsOtherUser()) GTEST_SKIP() << "needs root";
    osv::testing::TempRoot root;
    root.root();
    giveRootToOtherUser(root.dir());
    const RootsFolder roots;
    const fs::path& rootsOwn = roots.dir;
    ASSERT_EQ(settleServiceOwner(), std::nullopt);
    fs::remove_all(root.dir() / "run");
    fs::create_directory_symlink(rootsOwn, root.dir() / "run");
    ASSERT_EQ(::lchown((root.dir() / "run").c_str(), kOtherUid, osv::testing::kOtherGid), 0);

    {
        const AsServedUser asOwner;
        EXPECT_LT(::open((root.dir() / "run" / "osvskd.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600),
                  0);
        EXPECT_EQ(errno, EACCES);
        EXPECT_THROW(SocketServer({root.dir() / "run" / "osvskd.sock"}, [](int, const PeerCredentials&) {}),
                     std::system_error);
    }
    EXPECT_TRUE(entriesOf(rootsOwn).empty());
    // The thread is root again.
    const fs::path mine = rootsOwn / "made-by-root";
    UniqueFd fd(::open(mine.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    struct stat st {};
    ASSERT_EQ(::fstat(fd.get(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);

    ASSERT_EQ(::chown(root.dir().c_str(), 0, 0), 0);
    settleServiceOwner();
}

TEST(ServiceOwner, RootMakesNothingInAUsersRootThatLacksItsFolders) {
    if (!osv::testing::canActAsOtherUser()) GTEST_SKIP() << "needs root";
    osv::testing::TempRoot root;
    root.root();
    ASSERT_TRUE(fs::is_directory(root.dir() / "run"));
    fs::remove_all(root.dir() / "run");
    giveRootToOtherUser(root.dir());
    const RunResult r = run({ServiceProcess::programPath(), "--no-fanotify"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(root.dir() / "run")) << "a folder of root's would shut the user out";
}

}  // namespace
}  // namespace osv::driver
