/*
 * Keeps one table of byte limits per operation and derives the sizes of encoded requests and
 * replies from it. A reader can judge from a message's head how long the whole may be, then decode
 * it and hold the actual buffers against the same table; the bound on a reply follows from the
 * request it answers. A control code that names no operation gets zero, a refusal or the bare
 * overhead, so it gains no buffer room.
 */
#include "platform/driver/operation_limits.h"

#include <algorithm>

#include "platform/driver/records.h"
#include "platform/win/byte_order.h"

namespace osv::driver {

namespace {

constexpr std::uint32_t kWord = 4;
constexpr std::uint32_t kPath260 = 260;
constexpr std::uint32_t kPath261 = 261;
constexpr std::uint32_t kUserId = 20;
constexpr auto kStream = static_cast<std::uint32_t>(kMaxStreamMessage);
constexpr auto kFileRecord = static_cast<std::uint32_t>(kFileRequestSize);

}  // namespace

// The first number of a pair bounds the input buffer, the second the output buffer. There is no
// default case, so a compiler that checks switches over enums can point out an operation that has
// no entry here.
OperationLimits operationLimits(Op op) {
    switch (op) {
        case Op::GetVersion:
        case Op::IsInitialized:
        case Op::QueryQuivane:
        case Op::QueryDaemon:
        case Op::QueryActivity:
        case Op::QueryStatus:
        case Op::GetReloadFlag:
            return {0, kWord};
        case Op::Initialize:
        case Op::QuivaneScan:
            return {kWord, kWord};
        case Op::DisableProtection:
        case Op::EnableProtection:
        case Op::SetQuivaneDelay:
        case Op::SetConfig:
            return {kWord, 0};
        case Op::SetFileOverride:
        case Op::ResetFileOverride:
        case Op::RemoveQuivaneFolder:
        case Op::AddFileObject:
            return {kMaxPathTextInput, 0};
        case Op::GetFileStatus:
            return {kMaxPathTextInput, kWord};
        case Op::AddQuivaneFolder:
            return {static_cast<std::uint32_t>(kFolderRecordSize), 0};
        case Op::QuerySubst:
            return {1, kPath260};
        case Op::GetLFN:
        case Op::EnumFileObject:
            return {kPath260, kPath260};
        case Op::GetBootLockLogon:
            return {0, static_cast<std::uint32_t>(kBootLockLogonSize)};
        case Op::EnumQuivaneFolder:
            return {kPath261, kPath261};
        case Op::SetNeverDecryptApps:
            return {static_cast<std::uint32_t>(kNeverDecryptTableSize), 0};
        case Op::SetCurrentUser:
            return {kUserId, 0};
        case Op::ReadyToCallKVXSAFE:
            return {0, kStream};
        case Op::KVXSAFEComplete:
            return {kStream, 0};
        case Op::EnableFileAutocrypt:
        case Op::DisableFileAutocrypt:
        case Op::GetFileAutocrypt:
            return {kPath261, kWord};
        case Op::OldDisableProtection:
        case Op::OldEnableProtection:
            return {kPath261, 0};
        case Op::ReadyToEncrypt:
        case Op::ReadyToDecrypt:
        case Op::ReadyToACL:
        case Op::ReadyToSecureDir:
            return {0, kFileRecord};
        case Op::EncryptComplete:
        case Op::DecryptComplete:
        case Op::ACLComplete:
        case Op::DirComplete:
            return {kFileRecord, 0};
        case Op::SetProtectDatabase:
            return {kMaxProtectDatabase, 0};
        case Op::ReadyToCallVantor:
        case Op::ReadyToProtect:
            return {0, kMaxUnusedQueueRecord};
        case Op::VantorComplete:
        case Op::ProtectComplete:
            return {kMaxUnusedQueueRecord, 0};
        case Op::Shutdown:
        case Op::DisableKernel:
        case Op::EnableKernel:
        case Op::InitializeQuivaneFolders:
        case Op::ShutdownQuivaneFolders:
        case Op::DaemonCall:
        case Op::DisableQuivane:
        case Op::EnableQuivane:
        case Op::ForceEncryptAll:
        case Op::StopDaemon:
        case Op::SetNeverEncryptFiles:
        case Op::DisableEncrypt:
        case Op::EnableEncrypt:
        case Op::DisableInput:
        case Op::EnableInput:
        case Op::QuivaneScanComplete:
        case Op::SetReloadFlag:
        case Op::ShutdownVantor:
        case Op::DisableVantor:
        case Op::EnableVantor:
            // Operations without buffers still need the fixed part: 32 bytes for the request and
            // 17 for the reply.
            return {0, 0};
    }
    // Reached only by a value with no case above, such as a number cast to Op; it gets no buffer
    // room.
    return {0, 0};
}

// Both limits are added because an encoded request carries both buffers: GetFileStatus may take 32
// + 4096 + 4 = 4132 bytes.
std::size_t largestRequest(Op op) {
    const OperationLimits l = operationLimits(op);
    return kRequestOverhead + l.in + l.out;
}

// Relies on operations being numbered from 1 up to and including kOperationCount. One numbered
// beyond the count would be left out of the maximum.
std::size_t largestRequest() {
    std::size_t most = 0;
    for (std::uint32_t n = 1; n <= kOperationCount; ++n)
        most = std::max(most, largestRequest(static_cast<Op>(n)));
    return most;
}

// The caller must have kRequestHeadSize bytes at `head`, since two words are read with no length
// to check against. Zero can mean refusal because a known operation's result is at least the 32
// bytes of overhead.
std::size_t largestRequestOfHead(const std::uint8_t* head) {
    if (osv::win::loadU32(head) != kRequestMagic) return 0;
    auto op = opFromControlCode(osv::win::loadU32(head + 4));
    return op ? largestRequest(*op) : 0;
}

// Looks at the bytes the request really carries, not at the rooms it announces. The buffers are
// held to their limits separately, so a short input does not earn a longer output.
bool requestFits(const IoRequest& request) {
    auto op = opFromControlCode(request.code);
    if (!op) return false;
    const OperationLimits l = operationLimits(*op);
    return request.in.size() <= l.in && request.out.size() <= l.out;
}

// The rooms are the caller's own figures, so they can lower the bound but not raise it. A
// QueryStatus request with no input room and 260 bytes of output room gets 17 + 0 + 4 = 21.
std::size_t largestReply(const IoRequest& request) {
    auto op = opFromControlCode(request.code);
    if (!op) return kReplyOverhead;
    const OperationLimits l = operationLimits(*op);
    return kReplyOverhead + std::min(request.inRoom, l.in) + std::min(request.outRoom, l.out);
}

}  // namespace osv::driver
