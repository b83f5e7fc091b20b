/*
 * Turns control codes into operations, operations into names, and requests and replies into byte
 * messages and back. A message is its magic word, then fixed-width numbers, then the input and
 * output bytes. Nothing in a message names its fields, so each encode and its decode must list
 * them in the same order and widths. Both decoders check the magic word before they read further,
 * and refuse a message that is not used up by its last field.
 */
#include "platform/driver/protocol.h"

#include <array>

#include "platform/driver/message_codec.h"

namespace osv::driver {

namespace {

// Entry n - 1 names operation n, so the order must follow Op: ReadyToDecrypt is 52 and stands at
// index 51. A name left out would shift those after it and leave the last entry empty.
constexpr std::array<std::string_view, kOperationCount> kFunctionNames = {
    "SKGetVersion",
    "SKIsInitialized",
    "SKInitialize",
    "SKShutdown",
    "SKSetFileOverride",
    "SKResetFileOverride",
    "SKDisableKernel",
    "SKEnableKernel",
    "SKInitializeQuivaneFolders",
    "SKAddQuivaneFolder",
    "SKRemoveQuivaneFolder",
    "SKShutdownQuivaneFolders",
    "SKDisableProtection",
    "SKEnableProtection",
    "SKGetFileStatus",
    "SKDaemonCall",
    "SKDisableQuivane",
    "SKEnableQuivane",
    "SKQueryQuivane",
    "SKSetQuivaneDelay",
    "SKForceEncryptAll",
    "SKStopDaemon",
    "SKQueryDaemon",
    "SKQuerySubst",
    "SKGetLFN",
    "SKQueryActivity",
    "SKGetBootLockLogon",
    "SKEnumQuivaneFolder",
    "SKSetNeverDecryptApps",
    "SKSetNeverEncryptFiles",
    "SKQueryStatus",
    "SKAddFileObject",
    "SKEnumFileObject",
    "SKDisableEncrypt",
    "SKEnableEncrypt",
    "SKSetCurrentUser",
    "SKReadyToCallKVXSAFE",
    "SKKVXSAFEComplete",
    "SKDisableInput",
    "SKEnableInput",
    "SKSetConfig",
    "SKQuivaneScan",
    "SKQuivaneScanComplete",
    "SKGetReloadFlag",
    "SKSetReloadFlag",
    "SKEnableFileAutocrypt",
    "SKDisableFileAutocrypt",
    "SKGetFileAutocrypt",
    "SKOldDisableProtection",
    "SKOldEnableProtection",
    "SKReadyToEncrypt",
    "SKReadyToDecrypt",
    "SKReadyToACL",
    "SKReadyToSecureDir",
    "SKEncryptComplete",
    "SKDecryptComplete",
    "SKACLComplete",
    "SKDirComplete",
    "SKSetProtectDatabase",
    "SKShutdownVantor",
    "SKDisableVantor",
    "SKEnableVantor",
    "SKReadyToCallVantor",
    "SKVantorComplete",
    "SKReadyToProtect",
    "SKProtectComplete",
};

}  // namespace

std::optional<Op> opFromControlCode(std::uint32_t code) {
    // The low two bits must be tested before the shift drops them. 0xA64000D0 gives 0xD0 >> 2 =
    // 52, ReadyToDecrypt; 0xA64000D1 would give 52 as well, but is refused here.
    if ((code & 0xFFFF0000u) != 0xA6400000u || (code & 3u) != 0) return std::nullopt;
    std::uint32_t n = (code & 0xFFFFu) >> 2;
    if (n < 1 || n > kOperationCount) return std::nullopt;
    return static_cast<Op>(n);
}

std::string_view opFunctionName(Op op) {
    auto n = static_cast<std::uint32_t>(op);
    // An Op can be cast from any number, so the range is checked before it becomes an index; 0
    // would otherwise wrap around in n - 1.
    if (n < 1 || n > kOperationCount) return "SK?";
    return kFunctionNames[n - 1];
}

Bytes IoRequest::encode() const {
    MessageWriter w;
    w.u32(kRequestMagic).u32(code).u32(inDeclared).u32(outDeclared).u32(inRoom).u32(outRoom);
    w.bytes(in).bytes(out);
    return w.take();
}

std::optional<IoRequest> IoRequest::decode(const std::uint8_t* data, std::size_t size) {
    MessageReader r(data, size);
    if (r.u32() != kRequestMagic) return std::nullopt;
    IoRequest q;
    q.code = r.u32();
    // The declared sizes are kept as sent, and one that differs from the number of bytes carried
    // is no error here.
    q.inDeclared = r.u32();
    q.outDeclared = r.u32();
    q.inRoom = r.u32();
    q.outRoom = r.u32();
    q.in = r.bytes();
    q.out = r.bytes();
    if (!r.atEnd()) return std::nullopt;
    return q;
}

Bytes IoReply::encode() const {
    MessageWriter w;
    w.u32(kReplyMagic).u8(ok ? 1 : 0).u32(bytesReturned).bytes(in).bytes(out);
    return w.take();
}

std::optional<IoReply> IoReply::decode(const std::uint8_t* data, std::size_t size) {
    MessageReader r(data, size);
    if (r.u32() != kReplyMagic) return std::nullopt;
    IoReply a;
    // Any non-zero byte reads as success, though encode sends only 1 or 0.
    a.ok = r.u8() != 0;
    a.bytesReturned = r.u32();
    a.in = r.bytes();
    a.out = r.bytes();
    if (!r.atEnd()) return std::nullopt;
    return a;
}

}  // namespace osv::driver
