// The core's dispatch of control calls: which operations only the agent is
// answered on, what an agent that shut down (or any caller once the driver
// stops) gets instead, and that no answer outgrows the caller's rooms.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>

#include "platform/driver/driver_core.h"
#include "platform/win/byte_order.h"

namespace osv::driver {
namespace {

constexpr pid_t kStranger = 4242;

// The operations of the agent's: the switches, the folder list, the
// queues and their answers, the boot-lock credentials and the activity.
const std::set<Op> kAgentsOperations = {
    Op::Shutdown,           Op::DisableKernel,       Op::EnableKernel,           Op::InitializeQuivaneFolders,
    Op::AddQuivaneFolder,   Op::RemoveQuivaneFolder, Op::ShutdownQuivaneFolders, Op::DisableProtection,
    Op::EnableProtection,   Op::DaemonCall,          Op::DisableQuivane,         Op::EnableQuivane,
    Op::ForceEncryptAll,    Op::StopDaemon,          Op::QueryActivity,          Op::GetBootLockLogon,
    Op::AddFileObject,      Op::DisableEncrypt,      Op::EnableEncrypt,          Op::SetCurrentUser,
    Op::ReadyToCallKVXSAFE, Op::KVXSAFEComplete,     Op::DisableInput,           Op::EnableInput,
    Op::SetConfig,          Op::QuivaneScanComplete, Op::ReadyToEncrypt,         Op::ReadyToDecrypt,
    Op::ReadyToACL,         Op::ReadyToSecureDir,    Op::EncryptComplete,        Op::DecryptComplete,
    Op::ACLComplete,        Op::DirComplete,         Op::SetProtectDatabase,     Op::ShutdownVantor,
    Op::DisableVantor,      Op::EnableVantor,        Op::ReadyToCallVantor,      Op::VantorComplete,
    Op::ReadyToProtect,     Op::ProtectComplete,
};

// A call with an input that would do something if it were taken: a folder
// record (which reads as a path and as a word too) and rooms for any answer.
IoRequest call(Op op, std::uint32_t outRoom = kFileRequestSize) {
    FolderRecord folder;
    folder.firstPath = "/data/Secret";
    IoRequest r;
    r.code = controlCode(op);
    r.in = folder.encode();
    r.inDeclared = static_cast<std::uint32_t>(r.in.size());
    r.outDeclared = outRoom;
    r.outRoom = outRoom;
    return r;
}

// What a caller can see of the driver's state.
std::string stateOf(const DriverCore& core) {
    const DriverSnapshot s = core.snapshot();
    std::string out = std::to_string(s.status) + (s.agentConnected ? " agent" : "") +
                      (s.kernelEnabled ? " kernel" : "") + (s.autoDecrypt ? " decrypt" : "") +
                      (s.autoEncrypt ? " encrypt" : "") + (s.inputEnabled ? " input" : "") +
                      (s.daemonRunning ? " daemon" : "") + (s.protectionEnabled ? " protection" : "") +
                      (s.scanRunning ? " scan" : "") + " delay " + std::to_string(s.delaySeconds) +
                      " config " + std::to_string(s.config) + " folders " + std::to_string(s.folders.size()) +
                      " files " + std::to_string(s.files.size());
    for (auto n : s.queued) out += " " + std::to_string(n);
    return out;
}

class Dispatch : public ::testing::Test {
  protected:
    IoReply handle(pid_t pid, const IoRequest& r) { return core.handle(Caller{pid}, r); }
    void becomeAgent() {
        Bytes window(4);
        osv::win::storeU32(window.data(), 0x1001);
        IoRequest r = call(Op::Initialize, 4);
        r.in = window;
        ASSERT_EQ(osv::win::loadU32(handle(agent, r).out.data()), kInitializeConnected);
    }

    RecordingNotifier notifier;
    DriverCore core{notifier};
    const pid_t agent = ::getpid();  // a live process: the core watches it end
};

TEST_F(Dispatch, OtherProgramsAreNotAnsweredOnTheAgentsOperations) {
    becomeAgent();
    const std::string before = stateOf(core);
    for (Op op : kAgentsOperations) {
        SCOPED_TRACE(std::string(opFunctionName(op)));
        const IoReply a = handle(kStranger, call(op));
        EXPECT_FALSE(a.ok);
        EXPECT_TRUE(a.in.empty() && a.out.empty());
    }
    EXPECT_EQ(stateOf(core), before) << "nothing changed";

    // Every other operation is anyone's: the same call from the agent and
    // from a stranger gets the same kind of answer.
    for (unsigned n = 1; n <= kOperationCount; ++n) {
        const Op op = static_cast<Op>(n);
        if (kAgentsOperations.count(op) || op == Op::Initialize) continue;
        SCOPED_TRACE(std::string(opFunctionName(op)));
        EXPECT_EQ(handle(kStranger, call(op)).ok, handle(agent, call(op)).ok);
    }
}

TEST_F(Dispatch, AnAgentThatShutDownIsToldToQuitWithinItsRooms) {
    becomeAgent();
    ASSERT_TRUE(handle(agent, call(Op::Shutdown)).ok);
    struct Case {
        Op op;
        std::uint32_t outDeclared;
        std::uint32_t outRoom;
        bool ok;
        std::size_t outSize;
    };
    const std::uint32_t file = kFileRequestSize;
    const std::uint32_t stream = kStreamRecordSize;
    const std::uint32_t streamMessage = 8 + kStreamRecordSize;  // number and record
    const Case cases[] = {
        {Op::ReadyToEncrypt, file, file, true, file},
        {Op::ReadyToSecureDir, file, file, true, file},
        {Op::ReadyToDecrypt, file, file - 1, false, 0},
        {Op::ReadyToCallKVXSAFE, stream, streamMessage, true, streamMessage},
        {Op::ReadyToCallKVXSAFE, stream - 1, streamMessage, false, 0},
        {Op::ReadyToCallKVXSAFE, stream, stream, false, 0},  // the quit message does not fit
        {Op::DecryptComplete, 0, 0, true, 0},                // an answer that came too late
        {Op::KVXSAFEComplete, 0, 0, true, 0},
        {Op::DisableKernel, 0, 0, false, 0},
        {Op::ReadyToCallVantor, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(opFunctionName(c.op)) + " " + std::to_string(c.outRoom));
        IoRequest r = call(c.op);
        r.outDeclared = c.outDeclared;
        r.outRoom = c.outRoom;
        const IoReply a = handle(agent, r);
        EXPECT_EQ(a.ok, c.ok);
        ASSERT_EQ(a.out.size(), c.outSize);
        if (c.op == Op::ReadyToCallKVXSAFE && c.ok) {
            const auto m = StreamMessage::decode(a.out.data(), a.out.size());
            ASSERT_TRUE(m);
            EXPECT_EQ(m->record.code, stream_code::kQuit);
        } else if (c.outSize == file) {
            EXPECT_EQ(FileRequest::decode(a.out.data(), a.out.size())->status, kRequestQuit);
        }
        EXPECT_FALSE(handle(kStranger, r).ok) << "a process that never was the agent is just refused";
    }
}

TEST_F(Dispatch, OnceStoppedEveryCallFailsAndEveryWorkerIsToldToQuit) {
    becomeAgent();
    core.stop();
    for (pid_t pid : {agent, kStranger}) {
        SCOPED_TRACE(pid);
        EXPECT_FALSE(handle(pid, call(Op::GetVersion)).ok);
        EXPECT_FALSE(handle(pid, call(Op::Initialize, 4)).ok);
        EXPECT_EQ(FileRequest::decode(handle(pid, call(Op::ReadyToACL)).out.data(), kFileRequestSize)->status,
                  kRequestQuit);
        EXPECT_TRUE(handle(pid, call(Op::ACLComplete)).ok);
    }
}

TEST_F(Dispatch, CodesOutsideTheDriversSetFail) {
    const std::uint32_t codes[] = {
        0xA6400000u,                      // operation 0
        controlCode(Op::GetVersion) + 1,  // not a buffered call
        0xA6400000u + 4 * (kOperationCount + 1),
        0xA6410000u + 4,  // another device
        0,
    };
    for (std::uint32_t code : codes) {
        IoRequest r = call(Op::GetVersion);
        r.code = code;
        EXPECT_FALSE(handle(agent, r).ok) << std::hex << code;
    }
}

TEST_F(Dispatch, AnswersNeverOutgrowTheRooms) {
    struct Case {
        Op op;
        std::uint32_t outRoom;
        bool ok;
    };
    const Case cases[] = {
        {Op::GetVersion, 4, true},   {Op::GetVersion, 3, false},    {Op::QueryStatus, 0, false},
        {Op::QueryQuivane, 4, true}, {Op::GetReloadFlag, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(opFunctionName(c.op)) + " " + std::to_string(c.outRoom));
        const IoReply a = handle(kStranger, call(c.op, c.outRoom));
        EXPECT_EQ(a.ok, c.ok);
        EXPECT_LE(a.out.size(), c.outRoom);
    }
}

}  // namespace
}  // namespace osv::driver
