// The 66 operations against a fake driver: what each sends, and how the
// driver's answer becomes 0, 1 or 2.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "platform/driver/device_names.h"
#include "platform/driver/records.h"
#include "platform/win/byte_order.h"
#include "security-library/driver-client/driver_client.h"
#include "security-library/driver-client/tests/fake_driver.h"

namespace osv::driver {
namespace {

using testing::FakeDriver;
using testing::FakeTransport;

// Runs the driver operations, one table row apiece, through the same checks against a fake driver:
// the answer when the driver is absent, the request sent, and the result of a failed, short or
// oversized reply. A row's lambda calls one client method with the shared argument buffers, and
// the parameterized tests compare the recorded request and the returned code with the numbers in
// the row. The buffer contents matter: the four-character path gives the sent sizes of 4, and the
// zeroed arrays reveal a copy that should not have happened.
struct Buffers {
    std::uint32_t word = 0;
    std::uint32_t count = 0;
    char first[261] = "/p/a";
    char second[261] = {};
    std::uint8_t record[815] = {};
    std::uint8_t folder[528] = {};
    std::uint8_t table[2610] = {};
    std::uint8_t boot[260] = {};
    std::uint8_t userId[20] = {};
    std::uint8_t buffer[64] = {};
    KVXSAFERequest safe{};
};

// One row: the call to make and what the fake must then have recorded. Declared sizes are kept
// apart from the bytes that travel because some operations use them differently: EnumQuivaneFolder
// declares 6, its index argument, and sends nothing, while SetNeverDecryptApps declares 0 and
// sends 2610 bytes.
struct OpCase {
    Op op;
    std::function<int(DriverClient&, Buffers&)> invoke;
    std::uint32_t inDeclared;
    std::size_t inBytes;
    std::uint32_t outDeclared;
    // The operation checks the byte count: exactly 4 bytes ("word"), or at
    // least one byte ("some").
    enum Check { kNone, kWord, kSome } check;
};

using C = DriverClient;
using B = Buffers;

// What each operation sends: input size as declared, input bytes that
// travel, output room as declared.
const OpCase kCases[] = {
    {Op::GetVersion, [](C& c, B& b) { return c.getVersion(&b.word); }, 0, 0, 4, OpCase::kWord},
    {Op::IsInitialized, [](C& c, B& b) { return c.isInitialized(&b.word); }, 0, 0, 4, OpCase::kWord},
    {Op::Initialize, [](C& c, B& b) { return c.initialize(0x1234, &b.word); }, 4, 4, 4, OpCase::kWord},
    {Op::Shutdown, [](C& c, B&) { return c.shutdown(); }, 0, 0, 0, OpCase::kNone},
    {Op::SetFileOverride, [](C& c, B& b) { return c.setFileOverride(b.first); }, 4, 4, 0, OpCase::kNone},
    {Op::ResetFileOverride, [](C& c, B& b) { return c.resetFileOverride(b.first); }, 4, 4, 0, OpCase::kNone},
    {Op::DisableKernel, [](C& c, B&) { return c.disableKernel(); }, 0, 0, 0, OpCase::kNone},
    {Op::EnableKernel, [](C& c, B&) { return c.enableKernel(); }, 0, 0, 0, OpCase::kNone},
    {Op::InitializeQuivaneFolders, [](C& c, B&) { return c.initializeQuivaneFolders(); }, 0, 0, 0,
     OpCase::kNone},
    {Op::AddQuivaneFolder, [](C& c, B& b) { return c.addQuivaneFolder(b.folder); }, 528, 528, 0,
     OpCase::kNone},
    {Op::RemoveQuivaneFolder, [](C& c, B& b) { return c.removeQuivaneFolder(b.first); }, 4, 4, 0,
     OpCase::kNone},
    {Op::ShutdownQuivaneFolders, [](C& c, B&) { return c.shutdownQuivaneFolders(); }, 0, 0, 0, OpCase::kNone},
    {Op::DisableProtection, [](C& c, B&) { return c.disableProtection(9); }, 4, 4, 0, OpCase::kNone},
    {Op::EnableProtection, [](C& c, B&) { return c.enableProtection(9); }, 4, 4, 0, OpCase::kNone},
    {Op::GetFileStatus, [](C& c, B& b) { return c.getFileStatus(b.first, &b.word); }, 4, 4, 4, OpCase::kWord},
    {Op::DaemonCall, [](C& c, B&) { return c.daemonCall(); }, 0, 0, 0, OpCase::kNone},
    {Op::DisableQuivane, [](C& c, B&) { return c.disableQuivane(); }, 0, 0, 0, OpCase::kNone},
    {Op::EnableQuivane, [](C& c, B&) { return c.enableQuivane(); }, 0, 0, 0, OpCase::kNone},
    {Op::QueryQuivane, [](C& c, B& b) { return c.queryQuivane(&b.word); }, 0, 0, 4, OpCase::kWord},
    {Op::SetQuivaneDelay, [](C& c, B&) { return c.setQuivaneDelay(20); }, 4, 4, 0, OpCase::kNone},
    {Op::ForceEncryptAll, [](C& c, B&) { return c.forceEncryptAll(); }, 0, 0, 0, OpCase::kNone},
    {Op::StopDaemon, [](C& c, B&) { return c.stopDaemon(); }, 0, 0, 0, OpCase::kNone},
    {Op::QueryDaemon, [](C& c, B& b) { return c.queryDaemon(&b.word); }, 0, 0, 4, OpCase::kWord},
    {Op::QuerySubst, [](C& c, B& b) { return c.querySubst(3, b.second); }, 1, 1, 260, OpCase::kSome},
    {Op::GetLFN, [](C& c, B& b) { return c.getLFN(b.first, b.second); }, 260, 260, 260, OpCase::kNone},
    {Op::QueryActivity, [](C& c, B& b) { return c.queryActivity(&b.word); }, 0, 0, 4, OpCase::kWord},
    {Op::GetBootLockLogon, [](C& c, B& b) { return c.getBootLockLogon(b.boot, &b.count); }, 0, 0, 0,
     OpCase::kNone},
    {Op::EnumQuivaneFolder, [](C& c, B& b) { return c.enumQuivaneFolder(6, b.first, b.second, 261); }, 6, 0,
     261, OpCase::kNone},
    {Op::SetNeverDecryptApps, [](C& c, B& b) { return c.setNeverDecryptApps(b.table); }, 0, 2610, 0,
     OpCase::kNone},
    {Op::SetNeverEncryptFiles, [](C& c, B& b) { return c.setNeverEncryptFiles(b.table); }, 0, 0, 0,
     OpCase::kNone},
    {Op::QueryStatus, [](C& c, B& b) { return c.queryStatus(&b.word); }, 0, 0, 4, OpCase::kWord},
    {Op::AddFileObject, [](C& c, B& b) { return c.addFileObject(b.first); }, 4, 4, 0, OpCase::kNone},
    {Op::EnumFileObject, [](C& c, B& b) { return c.enumFileObject(b.first, b.second, 9); }, 260, 0, 9,
     OpCase::kNone},
    {Op::DisableEncrypt, [](C& c, B&) { return c.disableEncrypt(); }, 0, 0, 0, OpCase::kNone},
    {Op::EnableEncrypt, [](C& c, B&) { return c.enableEncrypt(); }, 0, 0, 0, OpCase::kNone},
    {Op::SetCurrentUser, [](C& c, B& b) { return c.setCurrentUser(b.userId); }, 20, 20, 0, OpCase::kNone},
    {Op::ReadyToCallKVXSAFE, [](C& c, B& b) { return c.readyToCallKVXSAFE(&b.safe, 34); }, 0, 0, 34,
     OpCase::kNone},
    {Op::KVXSAFEComplete,
     [](C& c, B& b) {
         // A completion answers a request fetched earlier, so the row fetches one first. Its
         // result is dropped: when the fetch fails, the completion has nothing to answer, and its
         // own result is what the tests compare.
         c.readyToCallKVXSAFE(&b.safe, 34);
         return c.kvxsafeComplete(&b.safe, 34);
     },
     34, 8 + 34, 0, OpCase::kNone},
    {Op::DisableInput, [](C& c, B&) { return c.disableInput(); }, 0, 0, 0, OpCase::kNone},
    {Op::EnableInput, [](C& c, B&) { return c.enableInput(); }, 0, 0, 0, OpCase::kNone},
    {Op::SetConfig, [](C& c, B&) { return c.setConfig(6); }, 4, 4, 0, OpCase::kNone},
    {Op::QuivaneScan, [](C& c, B&) { return c.quivaneScan(0x77, 4179); }, 4, 4, 4, OpCase::kNone},
    {Op::QuivaneScanComplete, [](C& c, B&) { return c.quivaneScanComplete(); }, 0, 0, 0, OpCase::kNone},
    {Op::GetReloadFlag, [](C& c, B& b) { return c.getReloadFlag(&b.word); }, 0, 0, 4, OpCase::kWord},
    {Op::SetReloadFlag, [](C& c, B&) { return c.setReloadFlag(); }, 0, 0, 0, OpCase::kNone},
    {Op::EnableFileAutocrypt, [](C& c, B& b) { return c.enableFileAutocrypt(b.first, &b.word); }, 261, 261, 4,
     OpCase::kWord},
    {Op::DisableFileAutocrypt, [](C& c, B& b) { return c.disableFileAutocrypt(b.first, &b.word); }, 261, 261,
     4, OpCase::kWord},
    {Op::GetFileAutocrypt, [](C& c, B& b) { return c.getFileAutocrypt(b.first, &b.word); }, 261, 261, 4,
     OpCase::kWord},
    {Op::OldDisableProtection, [](C& c, B& b) { return c.oldDisableProtection(b.first); }, 261, 261, 0,
     OpCase::kNone},
    {Op::OldEnableProtection, [](C& c, B& b) { return c.oldEnableProtection(b.first); }, 261, 261, 0,
     OpCase::kNone},
    {Op::ReadyToEncrypt, [](C& c, B& b) { return c.readyToEncrypt(b.record, 815); }, 0, 0, 815,
     OpCase::kNone},
    {Op::ReadyToDecrypt, [](C& c, B& b) { return c.readyToDecrypt(b.record, 815); }, 0, 0, 815,
     OpCase::kNone},
    {Op::ReadyToACL, [](C& c, B& b) { return c.readyToACL(b.record, 815); }, 0, 0, 815, OpCase::kNone},
    {Op::ReadyToSecureDir, [](C& c, B& b) { return c.readyToSecureDir(b.record, 815); }, 0, 0, 815,
     OpCase::kNone},
    {Op::EncryptComplete, [](C& c, B& b) { return c.encryptComplete(b.record, 815); }, 815, 815, 0,
     OpCase::kNone},
    {Op::DecryptComplete, [](C& c, B& b) { return c.decryptComplete(b.record, 815); }, 815, 815, 0,
     OpCase::kNone},
    {Op::ACLComplete, [](C& c, B& b) { return c.aclComplete(b.record, 815); }, 815, 815, 0, OpCase::kNone},
    {Op::DirComplete, [](C& c, B& b) { return c.dirComplete(b.record, 815); }, 815, 815, 0, OpCase::kNone},
    {Op::SetProtectDatabase, [](C& c, B& b) { return c.setProtectDatabase(b.buffer, 17); }, 17, 17, 0,
     OpCase::kNone},
    {Op::ShutdownVantor, [](C& c, B&) { return c.shutdownVantor(); }, 0, 0, 0, OpCase::kNone},
    {Op::DisableVantor, [](C& c, B&) { return c.disableVantor(); }, 0, 0, 0, OpCase::kNone},
    {Op::EnableVantor, [](C& c, B&) { return c.enableVantor(); }, 0, 0, 0, OpCase::kNone},
    {Op::ReadyToCallVantor, [](C& c, B& b) { return c.readyToCallVantor(b.buffer, 64); }, 0, 0, 64,
     OpCase::kNone},
    {Op::VantorComplete, [](C& c, B& b) { return c.vantorComplete(b.buffer, 64); }, 64, 64, 0, OpCase::kNone},
    {Op::ReadyToProtect, [](C& c, B& b) { return c.readyToProtect(b.buffer, 64); }, 0, 0, 64, OpCase::kNone},
    {Op::ProtectComplete, [](C& c, B& b) { return c.protectComplete(b.buffer, 64); }, 64, 64, 0,
     OpCase::kNone},
};

// An operation added to the count without a row here stops the build instead of going untested.
// This compares numbers, not which operations the rows name.
static_assert(std::size(kCases) == kOperationCount);

// Googletest finds this by argument-dependent lookup, so it must stay in OpCase's namespace.
// Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const OpCase& c, std::ostream* os) {
    *os << opFunctionName(c.op);
}

// A well-behaved answer: the call works and every output gets a 1 word; a
// stream request gets a small valid record.
IoReply goodAnswer(const IoRequest& q, std::size_t wordBytes = 4) {
    IoReply a;
    a.ok = true;
    // Must come before the size test: a stream request also has room for more than 4 bytes, and a
    // bare word would not decode as a message.
    if (q.code == controlCode(Op::ReadyToCallKVXSAFE)) {
        StreamMessage m;
        m.id = 5;
        m.record.code = stream_code::kDecryptPiece;
        m.record.output = 16;
        a.out = m.encode();
    } else if (q.outRoom >= 4) {
        // The word is 1, low byte first. The value matters for Initialize, where an answer other
        // than 1 counts as failure. The resize then shortens it for the byte count test: 3 leaves
        // {1, 0, 0} and 0 leaves nothing.
        a.out = {1, 0, 0, 0};
        a.out.resize(wordBytes);
    }
    a.bytesReturned = static_cast<std::uint32_t>(a.out.size());
    return a;
}

// Googletest builds a new fixture for every test, so the client starts without a connection, the
// fake starts absent and the buffers hold their initial values.
class Operations : public ::testing::TestWithParam<OpCase> {
  protected:
    std::shared_ptr<FakeDriver> driver = std::make_shared<FakeDriver>();
    // Declared after driver because the transport is built from that pointer. Test and client
    // share one fake, so its answers and presence can change after the client exists.
    DriverClient client{std::make_shared<FakeTransport>(driver)};
    Buffers buffers;
};

TEST_P(Operations, NoDriverGivesTwoThenOpensOnceItAppears) {
    const OpCase& c = GetParam();
    EXPECT_EQ(c.invoke(client, buffers), kSkNoDriver);
    EXPECT_EQ(c.invoke(client, buffers), kSkNoDriver);
    EXPECT_EQ(driver->opens(), 0);
    // Two invocations times two device names makes 4. It is a lower bound because the
    // KVXSAFEComplete row makes two client calls per invocation.
    EXPECT_GE(driver->openAttempts(), 4) << "each call looks for both device names again";

    driver->setPresent(true);
    driver->setAnswer([](const IoRequest& q) { return goodAnswer(q); });
    EXPECT_EQ(c.invoke(client, buffers), kSkOk);
    EXPECT_EQ(c.invoke(client, buffers), kSkOk);
    // The second successful call reused the first one's connection, and the failed attempts above
    // were not counted as opens.
    EXPECT_EQ(driver->opens(), 1);
    EXPECT_EQ(driver->openedNames().front(), kDeviceHvvxd);
}

TEST_P(Operations, SendsItsControlCodeAndBuffers) {
    const OpCase& c = GetParam();
    driver->setPresent(true);
    driver->setAnswer([](const IoRequest& q) { return goodAnswer(q); });
    ASSERT_EQ(c.invoke(client, buffers), kSkOk);
    IoRequest q = driver->lastCall();
    // Spelled out rather than taken from controlCode, so a change there shows up as a mismatch.
    // Codes rise by 4 per enumerator: the value 3 gives 0xA640000C. Reordering Op therefore
    // changes what the driver is asked to do.
    EXPECT_EQ(q.code, 0xA6400000u + 4u * static_cast<std::uint32_t>(c.op));
    EXPECT_EQ(q.inDeclared, c.inDeclared);
    // The answer to a stream request carries a variable payload behind its fixed part, so for this
    // row the table gives a minimum.
    if (c.op == Op::KVXSAFEComplete)
        EXPECT_GE(q.in.size(), c.inBytes);
    else
        EXPECT_EQ(q.in.size(), c.inBytes);
    EXPECT_EQ(q.outDeclared, c.outDeclared);
}

TEST_P(Operations, FailedCallGivesOne) {
    const OpCase& c = GetParam();
    driver->setPresent(true);
    // The driver was reached but refused, which must give 1 and not the 2 of an absent driver.
    driver->setAnswer([](const IoRequest&) { return IoReply{false, 0, {}, {}}; });
    EXPECT_EQ(c.invoke(client, buffers), kSkFailed);
}

TEST_P(Operations, WrongByteCountGivesOne) {
    const OpCase& c = GetParam();
    driver->setPresent(true);
    // The wrong count depends on the check. Exactly 4 is broken by 3 bytes, but 3 would satisfy
    // "at least one byte", so that row gets 0. Rows without a check must accept the 3 bytes;
    // GetLFN among them still finds the zero it needs in {1, 0, 0}.
    driver->setAnswer([&](const IoRequest& q) { return goodAnswer(q, c.check == OpCase::kSome ? 0 : 3); });
    EXPECT_EQ(c.invoke(client, buffers), c.check == OpCase::kNone ? kSkOk : kSkFailed);
}

TEST_P(Operations, AnswerLargerThanTheCallersBufferGivesOne) {
    const OpCase& c = GetParam();
    driver->setPresent(true);
    driver->setAnswer([](const IoRequest& q) {
        // bytesReturned keeps the count set by goodAnswer, such as 4 for a word, while the bytes
        // grow past the room. The count alone would pass, so the refusal has to come from the size
        // of the data. A room of 0 gets one byte, which is already too many.
        IoReply a = goodAnswer(q);
        // A stream request's room is a whole message; there a damaged
        // message stands for the answer that does not fit.
        if (q.code == controlCode(Op::ReadyToCallKVXSAFE))
            a.out = {1, 2, 3};
        else
            a.out.assign(q.outRoom + 1, 0xEE);
        return a;
    });
    EXPECT_EQ(c.invoke(client, buffers), kSkFailed);
    // The arrays started as zeros and the filler is 0xEE, so a first byte still at 0 shows that
    // the refused answer did not reach the caller.
    EXPECT_EQ(buffers.second[0], 0) << "nothing was copied";
    EXPECT_EQ(buffers.record[0], 0);
    EXPECT_EQ(buffers.safe.label, nullptr);
}

INSTANTIATE_TEST_SUITE_P(AllSixtySix, Operations, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OpCase>& info) {
                             // Googletest wants names made of letters, digits and underscores,
                             // unique within the suite. Cutting two characters drops the function
                             // name's prefix: SKQueryStatus becomes QueryStatus.
                             return std::string(opFunctionName(info.param.op).substr(2));
                         });

}  // namespace
}  // namespace osv::driver
