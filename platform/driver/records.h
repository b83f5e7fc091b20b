#pragma once
// The records that cross between the driver and its callers, with their exact
// byte layouts, and the values they carry. Both the driver client and the
// service osvskd build and read them through these functions only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/driver/protocol.h"

namespace osv::driver {

// Longest path text a record carries: the path fields are 260 or 261 bytes
// and every path goes out zero-terminated.
constexpr std::size_t kMaxPathText = 259;

// Writes text into a fixed field, zero-padded. Throws std::length_error when
// the text and its terminating zero do not fit.
void writeTextField(std::uint8_t* field, std::size_t width, std::string_view text);
// The text of a fixed field: the bytes before the first zero, or the whole
// field when it holds none. A field of width 0 reads as empty (its address
// is not looked at).
std::string readTextField(const std::uint8_t* field, std::size_t width);
// Whether a fixed field holds a zero-terminated text. Decoders refuse a path
// field filled to its end: it could not be written back into the record.
bool fieldHoldsText(const std::uint8_t* field, std::size_t width);

// ---------------------------------------------------------------------------
// File request: the job record of the encrypt, decrypt, access and folder
// queues. The driver fills it, the agent works on it and hands it back.
constexpr std::size_t kFileRequestSize = 815;

namespace file_request {
constexpr std::size_t kDriverWords = 0;  // 8 bytes the agent leaves alone
constexpr std::size_t kFirstPath = 8;
constexpr std::size_t kFirstPathWidth = 522;
constexpr std::size_t kSecondPath = 530;
constexpr std::size_t kSecondPathWidth = 265;
constexpr std::size_t kFolderOperation = 795;
constexpr std::size_t kAccessOperation = 797;
constexpr std::size_t kStatus = 799;
constexpr std::size_t kAutoEncryptOff = 801;
constexpr std::size_t kFlags = 807;
}  // namespace file_request

// Status word of a delivered request: the queue is shutting down.
constexpr std::uint16_t kRequestQuit = 3;
// Folder operation: a folder was created as a copy of a protected folder; any
// other value means a protected folder was removed (we send kFolderRemoved).
constexpr std::uint16_t kFolderCopied = 1;
constexpr std::uint16_t kFolderRemoved = 2;
// Access operation: 1 or 2 = access to the folder itself, 5 = a protected
// folder was renamed, anything else = access to a file (we send 0).
constexpr std::uint16_t kAccessFile = 0;
constexpr std::uint16_t kAccessFolder = 1;
constexpr std::uint16_t kAccessFolderAlt = 2;
constexpr std::uint16_t kAccessRename = 5;
// Flags bit 0: both paths are in the OEM code page.
constexpr std::uint8_t kFlagOemPaths = 0x01;

struct FileRequest {
    std::uint64_t driverWords = 0;
    std::string firstPath;
    std::string secondPath;
    std::uint16_t folderOperation = 0;
    std::uint16_t accessOperation = 0;
    std::uint16_t status = 0;
    std::uint32_t autoEncryptOff = 0;
    std::uint8_t flags = 0;

    // Exactly kFileRequestSize bytes; unused bytes are zero. Throws
    // std::length_error when a path does not fit its field.
    Bytes encode() const;
    void encodeTo(std::uint8_t* out) const;
    // Reads the first kFileRequestSize bytes; nothing when there are fewer
    // or a path field holds no terminating zero.
    static std::optional<FileRequest> decode(const std::uint8_t* data, std::size_t size);
};

// Result codes the agent writes into the status word of its answers.
namespace result {
constexpr std::uint16_t kListOk = 0;  // folder-list answers (renames)
constexpr std::uint16_t kSuccess = 1;
constexpr std::uint16_t kFailure = 2;
constexpr std::uint16_t kNotFound = 4;
constexpr std::uint16_t kNotMember = 5;
constexpr std::uint16_t kNoLabel = 6;
constexpr std::uint16_t kEmptyFile = 8;
constexpr std::uint16_t kEncryptFailed = 10;
constexpr std::uint16_t kAutoEncryptOff = 12;
constexpr std::uint16_t kSelfDecrypting = 13;
}  // namespace result

// ---------------------------------------------------------------------------
// Stream request: one step of a stream decryption. In the original the record
// held addresses of the requesting process, which cannot cross processes here.
// On the wire the three address words carry offsets into the bytes that follow
// the record, and two words the record leaves unused carry lengths: offset 4
// the length of the region at offset 16 (path text or encrypted piece) and
// offset 12 the length of the label bytes, which the label reader needs to
// stay inside them.
constexpr std::size_t kStreamRecordSize = 34;

namespace stream_code {
constexpr std::uint32_t kStart = 1000;
constexpr std::uint32_t kValidateLabel = 1001;
constexpr std::uint32_t kDecryptPiece = 1002;
constexpr std::uint32_t kFinish = 1003;
constexpr std::uint32_t kQuit = 1004;
}  // namespace stream_code

// The start writes the label's 662-byte header image back into the label
// bytes, so a label region always has at least this much room.
constexpr std::size_t kLabelHeaderSize = 662;

struct StreamRecord {
    std::uint32_t code = 0;
    std::uint32_t dataLength = 0;    // offset 4
    std::uint32_t labelOffset = 0;   // offset 8
    std::uint32_t labelLength = 0;   // offset 12
    std::uint32_t dataOffset = 0;    // offset 16
    std::uint32_t inputLength = 0;   // offset 20
    std::uint32_t outputOffset = 0;  // offset 24
    std::uint32_t output = 0;        // offset 28: room on delivery, bytes produced in the answer
    std::uint16_t result = 0;        // offset 32

    void encodeTo(std::uint8_t* out) const;
    static StreamRecord decode(const std::uint8_t* in);
};

// The most bytes each region of a stream message may hold: the label bytes,
// the path text or encrypted piece, and the output. A label is its 662-byte
// header and two parts of at most 64 KiB each; the pieces handed to the
// agent are far smaller than the rest.
constexpr std::size_t kMaxStreamRegion = 1u << 20;
// A whole stream message: the request number, the record and two regions
// (label and piece on the way to the agent, label and output on the way back).
constexpr std::size_t kMaxStreamMessage = 8 + kStreamRecordSize + 2 * kMaxStreamRegion;

// A stream request or answer as it travels: the driver's request number, the
// 34-byte record and the bytes its offsets point into.
struct StreamMessage {
    std::uint64_t id = 0;
    StreamRecord record;
    Bytes payload;

    Bytes encode() const;
    // Nothing when the message is short or an offset and length of the
    // record reach outside the payload.
    static std::optional<StreamMessage> decode(const std::uint8_t* data, std::size_t size);
};

// ---------------------------------------------------------------------------
// Folder record: one protected folder registered with the driver.
constexpr std::size_t kFolderRecordSize = 528;
constexpr std::uint16_t kFolderRecordKind = 1;

struct FolderRecord {
    std::uint16_t kind = kFolderRecordKind;
    std::uint16_t size = kFolderRecordSize;
    std::uint16_t reserved = 0;
    std::string firstPath;   // offset 6, 261 bytes: the folder, long form
    std::string secondPath;  // offset 267, 261 bytes: another path of the same folder, may be empty

    Bytes encode() const;
    // Nothing when there are fewer than 528 bytes or a path has no zero.
    static std::optional<FolderRecord> decode(const std::uint8_t* data, std::size_t size);
};

// ---------------------------------------------------------------------------
// Boot-lock credentials: what was typed at the boot lock, handed to the agent
// once. The object wipes its bytes when it goes.
constexpr std::size_t kBootLockLogonSize = 260;
constexpr std::size_t kBootLockFieldWidth = 128;

class BootLockLogon {
  public:
    BootLockLogon() { bytes_.fill(0); }
    ~BootLockLogon() { win::secureWipe(bytes_.data(), bytes_.size()); }
    BootLockLogon(const BootLockLogon&) = delete;
    BootLockLogon& operator=(const BootLockLogon&) = delete;

    // Throws std::length_error when the name or password do not fit their
    // 128-byte fields with a terminating zero.
    void set(std::string_view name, std::string_view password, bool oneTimeResponse);
    // Takes the first 260 bytes; false when there are fewer.
    bool assign(const std::uint8_t* data, std::size_t size);
    void clear() { win::secureWipe(bytes_.data(), bytes_.size()); }

    std::string name() const;
    bool oneTimeResponse() const;
    // The raw 260 bytes, password included.
    const std::array<std::uint8_t, kBootLockLogonSize>& bytes() const { return bytes_; }

  private:
    std::array<std::uint8_t, kBootLockLogonSize> bytes_;
};

// ---------------------------------------------------------------------------
// Never-decrypt table: programs that get no automatic decryption.
constexpr std::size_t kNeverDecryptSlots = 10;
constexpr std::size_t kNeverDecryptSlotWidth = 261;
constexpr std::size_t kNeverDecryptTableSize = kNeverDecryptSlots * kNeverDecryptSlotWidth;

struct NeverDecryptTable {
    std::array<std::string, kNeverDecryptSlots> programs;

    Bytes encode() const;
    // Nothing when there are fewer than 2610 bytes or a slot has no zero.
    static std::optional<NeverDecryptTable> decode(const std::uint8_t* data, std::size_t size);
};

// ---------------------------------------------------------------------------
// Status values of SKQueryStatus, shown in the agent's tray.
enum class DriverStatus : std::uint32_t {
    kAllSecured = 0,
    kAwaitingReencryption = 1,
    kReencrypting = 2,
    kChecking = 3,
};

// Answers of SKInitialize.
constexpr std::uint32_t kInitializeConnected = 1;
constexpr std::uint32_t kInitializeAgentRunning = 7;

// Window messages the driver posts.
constexpr std::uint32_t kWmCommand = 0x0111;
constexpr std::uint32_t kCommandRefreshTray = 14000;
constexpr std::uint32_t kCommandRefreshAndVerify = 14001;

}  // namespace osv::driver
