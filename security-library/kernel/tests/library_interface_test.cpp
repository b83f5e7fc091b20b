// The shared library's interface: what libkvx.so exports, how every exported
// function reaches the kernel (refusing without one, one call at a time,
// messages to the agent only after the lock), and the sections every process
// shares.
#include <dlfcn.h>
#include <elf.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/machine_root.h"
#include "platform/win/message_loop.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/window.h"
#include "security-library/kernel/agent_notification.h"
#include "security-library/kernel/kernel_export.h"
#include "security-library/kernel/library_sections.h"
#include "security-library/kernel/tests/agent_window.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/testing/dynamic_symbols.h"

namespace osv::kvx::testing {
namespace {

using namespace std::chrono_literals;

// Reads the library's dynamic symbol table and checks it both ways: the names programs ask for
// must be present, and beyond a short list of C++ names nothing carrying our namespace or class
// prefix may show. A new C export is guarded here only once its name joins the list.
TEST(SharedLibrary, ExportsTheSystemsFunctionsAndNothingOfOurOwnNamespace) {
    const std::set<std::string> exported = definedDynamicSymbols(OSV_KVX_LIBRARY);
    // With an empty set the second loop would have nothing to look at and pass, so the test stops
    // here if no symbols could be read.
    ASSERT_FALSE(exported.empty());
    for (const char* name : {"KVXIntlInit",
                             "KVXTerm",
                             "KVXCreateNewKernel",
                             "KVXUserAdd",
                             "KVXUserDelete",
                             "KVXUserAddDeleteList",
                             "KVXReportPrimary",
                             "KVXSetBootsafePresent",
                             "KVXGetBootsafePresent",
                             "KVXAuditAdd",
                             "InitializeAuditing",
                             "AuditConfigurationChange",
                             "PurgeTrelmark",
                             "FlushAuditBuffer",
                             "ShutdownAuditing",
                             "PrepareForScreenLockChanges",
                             "PrepareForSecureDirChanges",
                             "PrepareForAuditChanges",
                             "PrepareForUninstall",
                             "ScreenLockConfigurationChange",
                             "ShutdownKorvidForUninstall",
                             "KVXWSConfigGet",
                             "KVXWSConfigSet",
                             "KVXWSPasswordSet",
                             "KVXUserExport",
                             "KVXUserImport",
                             "KVXUserAuthenticate",
                             "KVXUserValidate",
                             "KVXUserSetKeys",
                             "KVXPasswordSet",
                             "KVXPasswordUserSet",
                             "KORVID_GetHalvoricDirectory",
                             "KORVID_MatchWildcard",
                             "KORVID_GetRegistryKey",
                             "KORVID_ReadDirectoryRule",
                             "KORVID_IsFileInUse",
                             "KORVID_UpdateFilesInBackground",
                             "KORVID_UpdateFilesInForeground",
                             "KORVID_UpdateFilesAfterRuleChange",
                             "SKOpen",
                             "SKClose",
                             "SKOldDisableProtection",
                             "SKOldEnableProtection",
                             "KVX_WipeFile"})
        EXPECT_TRUE(exported.count(name)) << name;
    // The C++ names programs use: the protected-file and folder-list
    // classes, the recovery of interrupted files and the counted lift of a
    // rule file's protection. Nothing else of ours.
    const std::string recovery =
        "_ZN3osv3kvx23recoverInterruptedFilesERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE";
    // A mangled name fixes the parameter types too, here a const std::string& of libstdc++'s
    // __cxx11 kind. Changing the signature changes the exported name, and programs linked to the
    // old one no longer find it.
    EXPECT_TRUE(exported.count(recovery));
    // One method stands for each exported class: Decrypt(const char*, char*, tdKVXVALIDATE*) here,
    // IsValid(tdKVXVALIDATE*) below.
    EXPECT_TRUE(exported.count("_ZN14CKVXSecureFile7DecryptEPKcPcP13tdKVXVALIDATE"));
    EXPECT_TRUE(exported.count("_ZN23CKVXSecureDirectoryList7IsValidEP13tdKVXVALIDATE"));
    for (const std::string& name : exported) {
        // Mangling puts an identifier's length before it, so "14CKVXSecureFile" matches that
        // class's members but not a longer name: a class CKVXSecureFileList would appear as
        // "18CKVXSecureFileList" and go on to the checks below.
        if (name == recovery || name.find("14CKVXSecureFile") != std::string::npos ||
            name.find("3kvx18RuleProtectionLift") != std::string::npos ||
            name.find("23CKVXSecureDirectoryList") != std::string::npos)
            continue;
        // "3osv" is how the namespace osv appears inside a mangled name. "CKVX" is searched
        // without a length, so a class of that prefix is caught however long its name is.
        EXPECT_EQ(name.find("3osv"), std::string::npos) << name;
        EXPECT_EQ(name.find("CKVX"), std::string::npos) << name;
    }
}

TEST(SharedLibrary, AProgramLoadsStartsStopsAndUnloadsItTwice) {
    osv::testing::TempRoot root;
    // A program linked to nothing of the library; the sanitizer build fails
    // it for anything the unloads leave behind.
    const osv::testing::RunResult run = osv::testing::run({OSV_LOAD_CHILD, OSV_KVX_LIBRARY});
    EXPECT_EQ(run.status, 0) << run.output;
    // Nothing installed: each start returns 0 and is stopped; the boot-safe
    // value lives in the machine's section, not in the unloaded library.
    EXPECT_EQ(run.output, "round 1 0 10 1\nround 2 0 20 1\n");
}

// ---- without a kernel -------------------------------------------------------------

class WithoutKernel : public ::testing::Test {
  protected:
    void SetUp() override { hideKernel(true); }
    // Later tests in this program need the kernel, so it is put back even when the test has
    // already done so itself; hideKernel(false) may therefore run twice.
    void TearDown() override { hideKernel(false); }
    osv::testing::TempRoot root_;
};

// Two tables, because the exports refuse in two ways: those of the first return 0 and put kMemory
// in the caller's status, those of the second are judged by their return of 0 alone.
TEST_F(WithoutKernel, EveryExportRefuses) {
    struct Row {
        const char* name;
        std::function<int(tdKVXVALIDATE*)> call;
    };
    // Zeroed but real storage, so the pointers handed over are valid and the refusal has to come
    // from the absent kernel, not from a null argument.
    tdKVXWSCONFIG cfg{};
    tdKVXUSERTRANSFER transfer{};
    tdKVXLOGON logon{};
    tdKVXUSER user{};
    tdKVXUSERKEYS keys{};
    tdKVXPWCHANGE change{};
    std::vector<std::uint8_t> buffer(8192);
    // The second table calls its rows with a null status, so KVXAuditAdd gets a null event and a
    // null status together and still has to return 0.
    tagAuditEvent* noEvent = nullptr;
    const Row withStatus[] = {
        {"KVXIntlInit", [](tdKVXVALIDATE* s) { return KVXIntlInit(1, s); }},
        {"KVXTerm", [](tdKVXVALIDATE* s) { return KVXTerm(s); }},
        {"KVXCreateNewKernel", [&](tdKVXVALIDATE* s) { return KVXCreateNewKernel(buffer.data(), s); }},
        {"KVXWSConfigGet", [&](tdKVXVALIDATE* s) { return KVXWSConfigGet(&cfg, s); }},
        {"KVXWSConfigSet", [&](tdKVXVALIDATE* s) { return KVXWSConfigSet(&cfg, s); }},
        {"KVXWSPasswordSet", [&](tdKVXVALIDATE* s) { return KVXWSPasswordSet(&cfg, s); }},
        {"KVXUserExport", [&](tdKVXVALIDATE* s) { return KVXUserExport(&transfer, buffer.data(), 8192, s); }},
        {"KVXUserImport", [&](tdKVXVALIDATE* s) { return KVXUserImport(&transfer, buffer.data(), s); }},
        {"KVXUserAuthenticate", [&](tdKVXVALIDATE* s) { return KVXUserAuthenticate(&logon, s); }},
        {"KVXUserValidate", [&](tdKVXVALIDATE* s) { return KVXUserValidate(logon.password, s); }},
        {"KVXUserSetKeys", [&](tdKVXVALIDATE* s) { return KVXUserSetKeys(&user, &keys, s); }},
        {"KVXPasswordSet", [&](tdKVXVALIDATE* s) { return KVXPasswordSet(&change, s); }},
        {"KVXPasswordUserSet", [&](tdKVXVALIDATE* s) { return KVXPasswordUserSet(&user, &change, s); }},
        {"KVXUserAdd", [&](tdKVXVALIDATE* s) { return KVXUserAdd(&user, logon.password, s); }},
        {"KVXUserDelete", [&](tdKVXVALIDATE* s) { return KVXUserDelete(&user, s); }},
        {"KVXUserAddDeleteList", [&](tdKVXVALIDATE* s) { return KVXUserAddDeleteList(&user.id, s); }},
        {"KVXReportPrimary", [](tdKVXVALIDATE* s) { return KVXReportPrimary(s); }},
    };
    for (const Row& row : withStatus) {
        SCOPED_TRACE(row.name);
        // A new status for each row: a kMemory left by the row before cannot pass for this one's
        // answer.
        tdKVXVALIDATE status{};
        EXPECT_EQ(row.call(&status), 0);
        EXPECT_EQ(status.code, kMemory);
        EXPECT_EQ(status.reason, 0);
    }
    // With a kernel KVXSetBootsafePresent returns the value it was given, so a 7 here would mean
    // the call had gone through; the refusal is the 0.
    const Row withoutStatus[] = {
        {"KVXSetBootsafePresent", [](tdKVXVALIDATE*) { return int(KVXSetBootsafePresent(7)); }},
        {"KVXGetBootsafePresent", [](tdKVXVALIDATE*) { return int(KVXGetBootsafePresent()); }},
        {"KVXAuditAdd", [&](tdKVXVALIDATE* s) { return KVXAuditAdd(noEvent, s); }},
        {"InitializeAuditing", [](tdKVXVALIDATE*) { return InitializeAuditing(); }},
        {"AuditConfigurationChange", [](tdKVXVALIDATE*) { return AuditConfigurationChange(); }},
        {"PurgeTrelmark", [](tdKVXVALIDATE*) { return PurgeTrelmark(); }},
        {"FlushAuditBuffer", [](tdKVXVALIDATE*) { return FlushAuditBuffer(); }},
        {"ShutdownAuditing", [](tdKVXVALIDATE*) { return ShutdownAuditing(); }},
        {"PrepareForScreenLockChanges", [](tdKVXVALIDATE*) { return PrepareForScreenLockChanges(1, 1); }},
        {"PrepareForSecureDirChanges", [](tdKVXVALIDATE*) { return PrepareForSecureDirChanges(1, 1); }},
        {"PrepareForAuditChanges", [](tdKVXVALIDATE*) { return PrepareForAuditChanges(1, 1); }},
        {"PrepareForUninstall", [](tdKVXVALIDATE*) { return PrepareForUninstall(1, 1); }},
        {"ScreenLockConfigurationChange", [](tdKVXVALIDATE*) { return ScreenLockConfigurationChange(); }},
        {"ShutdownKorvidForUninstall", [](tdKVXVALIDATE*) { return ShutdownKorvidForUninstall(); }},
    };
    for (const Row& row : withoutStatus) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(nullptr), 0);
    }
    // Nothing reached the shared sections.
    hideKernel(false);
    // The kernel has to be back before this read, since without one the answer is 0 in any case.
    // Now a 0 proves that the 7 offered in the table was not stored, and the empty target below
    // that the registration (1, 1) was not either.
    EXPECT_EQ(KVXGetBootsafePresent(), 0u);
    EXPECT_FALSE(agentTarget(AgentCommand::ScreenLock));
}

// ---- one call at a time ----------------------------------------------------------

TEST(ExportLockTest, AnExportWaitsForTheOneInProgress) {
    osv::testing::TempRoot root;
    // A value other than 0 lets the final check tell a call that waited and then read the section
    // from one that was refused.
    KVXSetBootsafePresent(3);
    std::promise<void> holding;
    std::promise<void> release;
    // The lock has to be held by a second thread, because a thread that holds it already gets
    // through, as the next test shows. The first promise says the lock is taken, the second lets
    // it go.
    std::thread inProgress([&] {
        ExportLock lock;  // another export at work
        holding.set_value();
        release.get_future().wait();
    });
    holding.get_future().wait();
    // Without std::launch::async the call could be deferred until get(), and wait_for would answer
    // "deferred" instead of showing a call that waits.
    auto call = std::async(std::launch::async, [] { return KVXGetBootsafePresent(); });
    // A timeout means the export is still waiting. A slow machine can only lengthen that wait, so
    // the short time does not make the test fail by chance.
    EXPECT_EQ(call.wait_for(200ms), std::future_status::timeout);
    // The release comes before get(): the other way round this thread would wait for the export,
    // the export for the lock, and the lock for this thread.
    release.set_value();
    EXPECT_EQ(call.get(), 3u);
    inProgress.join();
}

TEST(ExportLockTest, NestedCallsOfOneThreadGoThrough) {
    osv::testing::TempRoot root;
    // An export may call another on its own thread, so the lock counts as held by the thread and
    // does not block it a second time.
    ExportLock outer;
    EXPECT_TRUE(holdsExportLock());
    EXPECT_EQ(KVXSetBootsafePresent(4), 4u);
    EXPECT_EQ(KVXGetBootsafePresent(), 4u);
}

TEST(ExportLockTest, MessagesToTheAgentGoOutAfterTheLock) {
    osv::testing::TempRoot root;
    AgentWindowThread agent;
    // Both registrations are made before the lock is taken below, so that the two commands have a
    // window and an id to go to: 13133 for the folder list, 13135 for auditing.
    ASSERT_EQ(PrepareForSecureDirChanges(agent.handle(), 13133), 1);
    ASSERT_EQ(PrepareForAuditChanges(agent.handle(), 13135), 1);
    {
        ExportLock lock;  // an export at work that changes the folder list
        // This command is sent, which waits for the window's answer, and the agent's procedure
        // takes the export lock. Sent at once, it would leave this thread and the agent waiting
        // for each other, so it is put off until the lock is released.
        sendSecureDirCommandAfterLock();
        postAgentCommandAfterLock(AgentCommand::Audit);
        // Gives a message that went out too early time to arrive, so that the empty list means
        // something.
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(agent.commands().empty()) << "nothing goes out while the lock is held";
    }
    // The send has been answered before the export returned: the agent's
    // procedure took the lock meanwhile.
    ASSERT_FALSE(agent.commands().empty());
    EXPECT_EQ(agent.commands().front(), 13133);
    // The sent command is there as soon as the block is left, but the posted one is handled
    // whenever the agent's loop comes to it, hence the wait before comparing the whole list.
    ASSERT_TRUE(agent.waitFor(2));
    // The order is part of the check: the commands go out in the order in which they were put off.
    EXPECT_EQ(agent.commands(), (std::vector<int>{13133, 13135}));
}

// ---- the shared sections ---------------------------------------------------------

TEST(LibrarySections, ArePrivateZeroAtFirstOpenAndSized) {
    osv::testing::TempRoot root;
    // These two reads come before the stat calls below because the root is new and both sections
    // have to exist by then. They also show that a new section reads as zero and names no agent.
    EXPECT_EQ(KVXGetBootsafePresent(), 0u);
    EXPECT_FALSE(agentTarget(AgentCommand::Audit));
    const win::MachineRoot& machine = win::MachineRoot::current();
    for (const auto& [name, size] : {std::pair{"KVX.KVXSHAR", 124}, std::pair{"KVX.SHARDAT", 22}}) {
        SCOPED_TRACE(name);
        struct stat st {};
        ASSERT_EQ(::stat(machine.objectPath(name).c_str(), &st), 0);
        // The mask drops the file type bits; 0600 leaves the section to its owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The sizes are lower bounds, 124 and 22 bytes; an object larger than its section passes.
        EXPECT_GE(st.st_size, size);
    }
}

TEST(LibrarySections, RegistrationsAreWholeFieldsOfTheirOwn) {
    osv::testing::TempRoot root;
    // The window is one field common to the four commands, while each command has an id field of
    // its own. The last call replaces 0x12345678 by 0x9ABCDEF0 for the other three as well, yet
    // their ids stay as they were.
    PrepareForScreenLockChanges(0x12345678, 13132);
    PrepareForSecureDirChanges(0x12345678, 13133);
    PrepareForAuditChanges(0x12345678, 13135);
    PrepareForUninstall(0x9ABCDEF0, 13138);  // the last window registered is the one in force
    for (const auto& [command, id] :
         {std::pair{AgentCommand::ScreenLock, 13132}, std::pair{AgentCommand::SecureDir, 13133},
          std::pair{AgentCommand::Audit, 13135}, std::pair{AgentCommand::Uninstall, 13138}}) {
        const auto target = agentTarget(command);
        ASSERT_TRUE(target);
        // The four bytes of the handle differ from each other, so a field cut short or overlapped
        // by its neighbour would not compare equal.
        EXPECT_EQ(target->window, 0x9ABCDEF0u);
        EXPECT_EQ(target->id, id);
    }
    // A zero id is as good as none.
    PrepareForAuditChanges(0x9ABCDEF0, 0);
    // The window is still registered here; the zero id alone makes the target empty, and only for
    // its own command, as Uninstall below keeps 13138.
    EXPECT_FALSE(agentTarget(AgentCommand::Audit));
    EXPECT_TRUE(agentTarget(AgentCommand::Uninstall));
}

TEST(LibrarySections, TheBootSafeValueCrossesProcesses) {
    osv::testing::TempRoot root;
    EXPECT_EQ(KVXSetBootsafePresent(7), 7u);
    osv::testing::ChildProcess child({OSV_LIBRARY_CHILD});
    EXPECT_EQ(child.ask("get-bootsafe"), "7");
    // 4294967295 is 0xFFFFFFFF, the largest 32-bit value: it has to cross in both directions
    // without turning negative or being cut.
    EXPECT_EQ(child.ask("set-bootsafe 4294967295"), "4294967295");
    EXPECT_EQ(KVXGetBootsafePresent(), 0xFFFFFFFFu);
    child.send("quit");
    EXPECT_EQ(child.wait(), 0);
}

// ---- notifying another process's agent --------------------------------------------

TEST(AgentNotification, CommandsReachTheAgentsWindowInAnotherProcessAndAPostThatFailsSaysSo) {
    osv::testing::TempRoot root;
    // Nobody registered yet.
    EXPECT_EQ(ScreenLockConfigurationChange(), 0);
    // With no target registered the notifications return 0 instead of failing in some other way.
    EXPECT_EQ(ShutdownKorvidForUninstall(), 0);

    osv::testing::ChildProcess agent({OSV_LIBRARY_CHILD, "agent", "KORVIDTEST"});
    const auto registered = agent.readLine();
    // rfind with position 0 is a test for the prefix. Waiting for this line also makes sure that
    // the agent has registered before its target is read and the first command goes out.
    ASSERT_TRUE(registered && registered->rfind("window ", 0) == 0) << registered.value_or("(none)");
    EXPECT_EQ(agentTarget(AgentCommand::ScreenLock)->id, 13132);

    EXPECT_EQ(ScreenLockConfigurationChange(), 1);
    EXPECT_EQ(agent.readLine(), "command 13132");
    sendSecureDirCommandAfterLock();  // no lock held: sent at once, answered
    EXPECT_EQ(agent.readLine(), "command 13133");
    EXPECT_EQ(ShutdownKorvidForUninstall(), 1);
    EXPECT_EQ(agent.readLine(), "command 13138");
    // The agent ends by itself after the uninstall command; no "quit" is sent. Waiting for its
    // exit makes certain that the window is gone before the posts below.
    EXPECT_EQ(agent.wait(), 0);

    // The registration stays, the window is gone: the post fails, and the
    // notification says so.
    EXPECT_TRUE(agentTarget(AgentCommand::ScreenLock));
    EXPECT_EQ(ScreenLockConfigurationChange(), 0);
    EXPECT_EQ(ShutdownKorvidForUninstall(), 0);
}

}  // namespace
}  // namespace osv::kvx::testing
