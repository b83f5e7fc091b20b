// Shared objects belong to the user of their machine root alone: another local
// user can neither plant an object for the root to join nor join one, and an
// object that is not private to the root's user is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/win/machine_root.h"
#include "platform/win/named_mutex.h"
#include "platform/win/shared_memory.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/other_user.h"
#include "platform/win/testing/temp_root.h"
#include "platform/win/tests/ipc_helper.h"
#include "platform/win/unique_fd.h"

namespace fs = std::filesystem;
using osv::testing::TempRoot;
using osv::win::MachineRoot;
using osv::win::NamedMutex;
using osv::win::SharedMemory;
using osv::win::UniqueFd;

namespace {

// Where the root keeps the object of this name.
fs::path objectFile(std::string_view name) {
    return MachineRoot::current().objectPath(name);
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(SharedMemoryPrivacy, AnotherUserCannotPlantAnObjectForTheRootToJoin) {
    if (!osv::testing::canActAsOtherUser()) GTEST_SKIP() << "acting as a second user needs root";
    TempRoot root;
    // A root folder other users may look into, as a careless set-up leaves it.
    fs::permissions(root.dir(), fs::perms(0755));
    const fs::path file = objectFile("TRELMARK.SHAREDA");

    // The other user tries to create the object where the root will look for
    // it, readable and writable by all, and to hold it so that it counts as
    // live.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t attacker = osv::testing::startAsOtherUser([&] {
        ::close(pipeFds[0]);
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        const char planted = fd >= 0 ? 'y' : 'n';
        if (fd >= 0) {
            ::fchmod(fd, 0666);
            if (::ftruncate(fd, 65536) != 0) return 3;
            ::flock(fd, LOCK_SH);
        }
        if (::write(pipeFds[1], &planted, 1) != 1) return 4;
        ::pause();
        return 0;
    });
    ASSERT_GT(attacker, 0);
    ::close(pipeFds[1]);
    char planted = '?';
    ASSERT_EQ(::read(pipeFds[0], &planted, 1), 1);
    ::close(pipeFds[0]);
    EXPECT_EQ(planted, 'n') << "another user created " << file;

    // The root's own open makes a new, private object all the same.
    SharedMemory mine = SharedMemory::openOrCreate("TRELMARK.SHAREDA", 16661);
    EXPECT_TRUE(mine.created()) << "joined an object another user made";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::kill(attacker, SIGKILL);
    osv::testing::waitForChild(attacker);

    // Nor can the other user open the root's object afterwards.
    EXPECT_EQ(osv::testing::runAsOtherUser([&] {
                  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
                  return fd < 0 ? 0 : 1;
              }),
              0);
}

TEST(SharedMemoryPrivacy, AnObjectNotPrivateToTheRootsUserIsRefused) {
    struct Case {
        const char* what;
        mode_t mode;
        bool otherOwner;
        bool link;
    };
    const Case cases[] = {
        {"readable and writable by all", 0666, false, false},
        {"readable by the group", 0640, false, false},
        {"owned by another user", 0600, true, false},
        {"a link to a file elsewhere", 0600, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.otherOwner && !osv::testing::canActAsOtherUser()) continue;
        TempRoot root;
        const fs::path file = objectFile("KVXMAP.001");
        const fs::path elsewhere = root.dir() / "elsewhere";
        {
            std::ofstream out(c.link ? elsewhere : file, std::ios::binary);
            out << std::string(4096, 'k');
        }
        if (c.link) fs::create_symlink(elsewhere, file);
        ASSERT_EQ(::chmod((c.link ? elsewhere : file).c_str(), c.mode), 0);
        if (c.otherOwner) {
            ASSERT_EQ(::chown(file.c_str(), osv::testing::kOtherUid, osv::testing::kOtherGid), 0);
        }
        // Held, so that it counts as a live object rather than a leftover.
        UniqueFd held(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(held);
        ASSERT_EQ(::flock(held.get(), LOCK_SH), 0);

        EXPECT_THROW(SharedMemory::openOrCreate("KVXMAP.001", 142), std::system_error);
        EXPECT_THROW(SharedMemory::openExisting("KVXMAP.001"), std::system_error);
        EXPECT_EQ(readAll(c.link ? elsewhere : file), std::string(4096, 'k')) << "the file was changed";
    }
}

TEST(SharedMemoryPrivacy, ARunFolderOthersCanReachIsRefused) {
    TempRoot root;
    const fs::path run = root.root().runDir();
    ASSERT_EQ(::chmod(run.c_str(), 0755), 0);
    EXPECT_THROW(SharedMemory::openOrCreate("KVXMAP.001", 142), std::system_error);
    EXPECT_THROW(NamedMutex::openOrCreate("QuenlarkTrelmarkMutex"), std::system_error);
    ASSERT_EQ(::chmod(run.c_str(), 0700), 0);
    EXPECT_TRUE(SharedMemory::openOrCreate("KVXMAP.001", 142).created());
}

TEST(SharedMemoryPrivacy, ObjectsLiveInsideTheirRootAndGoWithIt) {
    fs::path rootDir;
    std::vector<fs::path> files;
    {
        TempRoot root;
        rootDir = fs::canonical(root.dir());
        SharedMemory section = SharedMemory::openOrCreate("TRELMARK.SHAREDA", 16661);
        NamedMutex mutex = NamedMutex::openOrCreate("QuenlarkTrelmarkMutex");
        // A holder killed as the last one leaves its object behind.
        osv::testing::ChildProcess killed({osv::testing::ipcHelper(), "shm", "KVX00000.USR", "64"});
        ASSERT_TRUE(killed.readLine());
        killed.kill();
        killed.wait();
        for (const char* name : {"TRELMARK.SHAREDA", "mutex.QuenlarkTrelmarkMutex", "KVX00000.USR"}) {
            const fs::path file = objectFile(name);
            files.push_back(file);
            EXPECT_TRUE(fs::exists(file)) << file;
            EXPECT_EQ(file.string().rfind(rootDir.string() + "/", 0), 0u) << file << " is outside the root";
        }
    }
    for (const fs::path& file : files) EXPECT_FALSE(fs::exists(file)) << file << " outlived its root";
}

TEST(NamedMutex, AnOpenThatFailsIsReportedNotACrash) {
    TempRoot root;
    {
        // An object of the mutex's name too small to hold it.
        SharedMemory small = SharedMemory::openOrCreate("mutex.small", 8);
        EXPECT_THROW(NamedMutex::openOrCreate("small"), std::system_error);
    }
    // A root whose run folder cannot be used.
    fs::remove_all(root.root().runDir());
    std::ofstream(root.root().runDir()) << "not a folder";
    EXPECT_THROW(NamedMutex::openOrCreate("other"), std::system_error);
}
