#pragma once
// The driver protocol: operation numbers and their I/O control codes, and the
// messages that carry one control call between the driver client and osvskd.
//
// A control call in the original passed two buffers with declared sizes, and
// the driver read and wrote the caller's memory directly. Some operations use
// a declared size for something else (an index) or write into the input
// buffer, so the wire keeps the declared sizes apart from the bytes that
// actually travel and from the room the driver may write into.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/win/secure_memory.h"
#include "platform/win/unique_fd.h"

namespace osv::driver {

// Everything that crosses the driver boundary travels in buffers that are
// wiped when their memory is given back: some of it is secret (the boot-lock
// credentials, decrypted stream pieces), and the code that moves bytes
// around should not have to know which.
using Bytes = win::SecureBytes;

// The descriptors the driver and its clients hold.
using win::UniqueFd;

enum class Op : std::uint32_t {
    GetVersion = 1,
    IsInitialized = 2,
    Initialize = 3,
    Shutdown = 4,
    SetFileOverride = 5,
    ResetFileOverride = 6,
    DisableKernel = 7,
    EnableKernel = 8,
    InitializeQuivaneFolders = 9,
    AddQuivaneFolder = 10,
    RemoveQuivaneFolder = 11,
    ShutdownQuivaneFolders = 12,
    DisableProtection = 13,
    EnableProtection = 14,
    GetFileStatus = 15,
    DaemonCall = 16,
    DisableQuivane = 17,
    EnableQuivane = 18,
    QueryQuivane = 19,
    SetQuivaneDelay = 20,
    ForceEncryptAll = 21,
    StopDaemon = 22,
    QueryDaemon = 23,
    QuerySubst = 24,
    GetLFN = 25,
    QueryActivity = 26,
    GetBootLockLogon = 27,
    EnumQuivaneFolder = 28,
    SetNeverDecryptApps = 29,
    SetNeverEncryptFiles = 30,
    QueryStatus = 31,
    AddFileObject = 32,
    EnumFileObject = 33,
    DisableEncrypt = 34,
    EnableEncrypt = 35,
    SetCurrentUser = 36,
    ReadyToCallKVXSAFE = 37,
    KVXSAFEComplete = 38,
    DisableInput = 39,
    EnableInput = 40,
    SetConfig = 41,
    QuivaneScan = 42,
    QuivaneScanComplete = 43,
    GetReloadFlag = 44,
    SetReloadFlag = 45,
    EnableFileAutocrypt = 46,
    DisableFileAutocrypt = 47,
    GetFileAutocrypt = 48,
    OldDisableProtection = 49,
    OldEnableProtection = 50,
    ReadyToEncrypt = 51,
    ReadyToDecrypt = 52,
    ReadyToACL = 53,
    ReadyToSecureDir = 54,
    EncryptComplete = 55,
    DecryptComplete = 56,
    ACLComplete = 57,
    DirComplete = 58,
    SetProtectDatabase = 59,
    ShutdownVantor = 60,
    DisableVantor = 61,
    EnableVantor = 62,
    ReadyToCallVantor = 63,
    VantorComplete = 64,
    ReadyToProtect = 65,
    ProtectComplete = 66,
};

constexpr unsigned kOperationCount = 66;

// Device type 0xA640, function n, buffered method, any access.
constexpr std::uint32_t controlCode(Op op) {
    return 0xA6400000u + 4u * static_cast<std::uint32_t>(op);
}
// The operation of a control code; nothing for codes outside the driver's set.
std::optional<Op> opFromControlCode(std::uint32_t code);
// "SKReadyToDecrypt" and so on.
std::string_view opFunctionName(Op op);

// The driver's version word (SKGetVersion): 1.0.
constexpr std::uint32_t kDriverVersion = 0x00010000;

// Every message starts with its kind, so that a request read as a reply (or
// a stray connection speaking something else) is refused, not misread.
constexpr std::uint32_t kRequestMagic = 0x51524b53;  // "SKRQ"
constexpr std::uint32_t kReplyMagic = 0x50524b53;    // "SKRP"

// One control call from the client.
struct IoRequest {
    std::uint32_t code = 0;
    std::uint32_t inDeclared = 0;   // input size the caller declared
    std::uint32_t outDeclared = 0;  // output room the caller declared
    std::uint32_t inRoom = 0;       // bytes of the input buffer the driver may write back
    std::uint32_t outRoom = 0;      // bytes of the output buffer the driver may fill
    Bytes in;                       // input bytes the driver reads
    Bytes out;                      // output buffer contents the driver reads (rarely any)

    Bytes encode() const;
    static std::optional<IoRequest> decode(const std::uint8_t* data, std::size_t size);
};

// The driver's answer to one control call.
struct IoReply {
    bool ok = false;                  // the control call succeeded
    std::uint32_t bytesReturned = 0;  // the byte count the call reports
    Bytes in;                         // new start of the input buffer (empty: untouched)
    Bytes out;                        // bytes written at the start of the output buffer

    Bytes encode() const;
    static std::optional<IoReply> decode(const std::uint8_t* data, std::size_t size);
};

// The largest message either side accepts.
constexpr std::size_t kMaxMessageSize = 16u << 20;

}  // namespace osv::driver
