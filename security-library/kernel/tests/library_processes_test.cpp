// Programs of the system on the shared library, each a process of its own:
// the agent-like one logs its user on, the programs started afterwards take
// the user over at their start (KVXIntlInit), a password change reaches the
// programs started after it, and the agent-like one's stop at the end of its
// session leaves nobody to take over. A user one program imports is found by
// the others at their next lookup.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/shared_user_block.h"
#include "security-library/kernel/tests/support/logon_workstation.h"

namespace osv::kvx::testing {
namespace {

std::unique_ptr<osv::testing::ChildProcess> startProgram() {
    auto p = std::make_unique<osv::testing::ChildProcess>(std::vector<std::string>{OSV_LIBRARY_CHILD});
    EXPECT_EQ(p->ask("init"), "1 0 0");
    return p;
}

TEST(LibraryProcesses, LogonTakeOverPasswordChangeAndTheEndOfTheSession) {
    osv::testing::TempRoot root;
    LogonWorkstation ws;
    ws.addUser({.name = "alice", .password = "Start-1"});
    ws.addUser({.name = "dora", .password = "Dora-1"});

    // The agent: nobody to take over at its start; then its user logs on.
    auto agent = startProgram();
    EXPECT_EQ(agent->ask("validate Start-1"), "0 19 0");
    EXPECT_EQ(agent->ask("logon alice Start-1"), "1 0 0");

    // Programs started afterwards run as that user and cannot log on again.
    auto first = startProgram();
    auto second = startProgram();
    for (auto* p : {first.get(), second.get()}) {
        EXPECT_EQ(p->ask("validate Start-1"), "1 0 0");
        EXPECT_EQ(p->ask("logon alice Start-1"), "0 9 20");  // refused: a user is logged on already
    }

    // One changes the password; a program started later takes the user over
    // with the new digest.
    EXPECT_EQ(second->ask("change Start-1 Next-22"), "1 0 0");
    auto later = startProgram();
    EXPECT_EQ(later->ask("validate Next-22"), "1 0 0");

    // One imports a user the others have never seen; each finds it at its
    // next lookup, through the index the importer published.
    const std::string exported = (root.dir() / "dora.deu").string();
    EXPECT_EQ(first->ask("export DORA " + exported), "1 0 0");
    ASSERT_EQ(ws.ws().users().DeleteByName("DORA"), 1);
    ASSERT_EQ(ws.ws().mini().DeleteByName("DORA"), 1);
    for (auto* p : {first.get(), second.get(), later.get()}) EXPECT_EQ(p->ask("find DORA"), "0 19 0");
    auto importer = startProgram();
    EXPECT_EQ(importer->ask("import " + exported), "1 0 0");
    for (auto* p : {first.get(), second.get(), later.get(), importer.get()})
        EXPECT_EQ(p->ask("find DORA"), "1 0 0");

    // The programs stop; the user stays named for the next one.
    for (auto* p : {first.get(), second.get(), later.get(), importer.get()})
        EXPECT_EQ(p->ask("term"), "1 0 0");
    auto afterThem = startProgram();
    EXPECT_EQ(afterThem->ask("validate Next-22"), "1 0 0");
    EXPECT_EQ(afterThem->ask("term"), "1 0 0");

    // The agent's stop at the end of the session takes its user out: a
    // program started then has nobody logged on.
    EXPECT_EQ(agent->ask("term"), "1 0 0");
    auto next = startProgram();
    EXPECT_EQ(next->ask("validate Next-22"), "0 19 0");

    for (auto* p :
         {agent.get(), first.get(), second.get(), later.get(), afterThem.get(), next.get(), importer.get()}) {
        p->send("quit");
        EXPECT_EQ(p->wait(), 0);
    }
}

// A small file system (tmpfs) mounted over a folder for the life of the
// object; mounting needs root.
class SmallFileSystem {
  public:
    SmallFileSystem(const std::filesystem::path& over, const char* options) : dir_(over) {
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options) == 0)
            mounted_ = true;
        else
            why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

    // Writes a file until the file system has no room left.
    void fill() const {
        std::ofstream out(dir_ / "filler", std::ios::binary);
        const std::string block(1 << 16, 'x');
        while (out.write(block.data(), std::streamsize(block.size())) && out.flush()) {
        }
    }
    void makeRoom() const { std::filesystem::remove(dir_ / "filler"); }

  private:
    std::filesystem::path dir_;
    bool mounted_ = false;
    std::string why_;
};

std::map<std::string, std::string> filesIn(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            files[e.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    return files;
}

// A program started on a machine root whose file system is full: the start
// fails and says so, the program goes on (no SIGBUS from a shared object it
// could not back), the databases are as they were, and once there is room
// again the start works.
TEST(LibraryProcesses, AStartOnAFullDiskFailsWithAnErrorAndLosesNothing) {
    osv::testing::TempRoot root;
    SmallFileSystem small(root.dir(), "size=4m,mode=0700");
    if (!small.mounted()) GTEST_SKIP() << small.why();
    std::filesystem::path databases;
    {
        LogonWorkstation ws;
        ws.addUser({.name = "alice", .password = "Start-1"});
        std::string product;
        ws.kernel().GetProduct(product);
        databases = product;
    }
    const auto before = filesIn(databases);
    ASSERT_FALSE(before.empty());
    small.fill();

    osv::testing::ChildProcess full({OSV_LIBRARY_CHILD});
    const std::string answer = full.ask("init");
    EXPECT_EQ(answer.rfind("0 ", 0), 0u) << answer;
    full.send("quit");
    EXPECT_EQ(full.wait(), 0) << full.output();
    EXPECT_EQ(filesIn(databases), before);

    // The shared block lives on in a program that stays (an agent), but no
    // index does: a program started now must make one, and cannot.
    {
        small.makeRoom();
        const std::unique_ptr<SharedUserBlock> held = SharedUserBlock::openOrCreate();
        small.fill();
        osv::testing::ChildProcess joining({OSV_LIBRARY_CHILD});
        joining.send("init");
        // At once: room does not come back while the start waits for it.
        const std::string joined = joining.readLine(std::chrono::seconds(5)).value_or("<no answer in time>");
        EXPECT_EQ(joined.rfind("0 ", 0), 0u) << joined;
        joining.send("quit");
        EXPECT_EQ(joining.wait(), 0) << joining.output();
        EXPECT_EQ(filesIn(databases), before);
    }

    small.makeRoom();
    auto roomy = startProgram();
    EXPECT_EQ(roomy->ask("validate Start-1"), "0 19 0");
    roomy->send("quit");
    EXPECT_EQ(roomy->wait(), 0);
}

}  // namespace
}  // namespace osv::kvx::testing
