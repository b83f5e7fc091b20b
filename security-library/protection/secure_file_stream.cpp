// Stream decryption: the driver hands the agent a labelled file's label
// bytes, then the encrypted body piece by piece, and takes the plaintext
// back in its own buffers. No temporary file and no plaintext on disk.
//
// The running stream is one per process. It keeps its own wiped copies of
// the key and the IV (the label and its key block are gone after the start)
// and is guarded by one mutex, so a second thread that starts or feeds a
// stream never meets a half-made request; it still interleaves with the
// first thread's stream, which is why the agent serves every stream request
// on one thread.
#include "security-library/protection/secure_file_stream.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/byte_order.h"
#include "platform/win/secure_memory.h"
#include "security-library/core/status.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/kernel_export.h"
#include "security-library/protection/label.h"
#include "security-library/protection/label_layout.h"
#include "security-library/protection/secure_file.h"

namespace osv::kvx {
namespace {

constexpr std::uint16_t kStreamOk = 1;
constexpr std::uint16_t kStreamFailed = 2;
constexpr std::uint16_t kStreamNotMember = 5;
constexpr std::uint16_t kStreamNoLabel = 6;
constexpr std::uint16_t kStreamAutoEncryptOff = 12;
constexpr std::uint16_t kFileAccessError = 12;  // audit event
// A label whose stored length is past the bytes passed is read from a
// zero-padded copy; a length beyond this is taken for a damaged header.
constexpr std::uint32_t kMaxLabelImage = 1u << 20;
// Room for what ending a cipher can still give (a held-back block).
constexpr std::size_t kEndRoom = 256;

class StreamRequest {
  public:
    std::mutex mutex;
    tdKVXCRYPT rq{};
    win::SecureArray<16> key;
    win::SecureArray<16> iv;
    bool running = false;
    // Bytes given to the cipher that it has not yet given back: an update
    // may return them with its own input.
    std::uint64_t held = 0;
    StreamCipherObserver observer;

    // Ends the stream: the cipher's objects are freed, what it still held
    // is dropped, and the keys are wiped.
    void end() {
        if (running) {
            win::SecureBytes scratch(kEndRoom);
            rq.input = nullptr;
            rq.inputLength = 0;
            rq.output = scratch.data();
            rq.outputRoom = static_cast<std::uint16_t>(scratch.size());
            if (CKVXKernel* kernel = KVXKernelPointer()) {
                try {
                    ExportLock lock;
                    kernel->CryptoFinal(&rq);
                } catch (const CKVXException&) {
                }
            }
        }
        clear();
    }

    void clear() {
        running = false;
        held = 0;
        win::secureWipeObject(rq);
        rq = tdKVXCRYPT{};
        key.wipe();
        iv.wipe();
    }

    // Runs the input through the cipher in pieces into output; false on a
    // cipher failure (the request is then cleared). The caller has checked
    // that the room holds input and held-back bytes.
    bool update(CKVXKernel& kernel, const std::uint8_t* input, std::uint64_t length, std::uint8_t* output,
                std::uint64_t room, std::uint64_t& produced) {
        produced = 0;
        for (std::uint64_t done = 0; done < length;) {
            const auto piece =
                static_cast<std::uint16_t>(std::min<std::uint64_t>(length - done, kStreamPiece));
            const auto pieceRoom =
                static_cast<std::uint16_t>(std::min<std::uint64_t>(room - produced, kStreamPieceRoom));
            rq.input = input + done;
            rq.inputLength = piece;
            rq.output = output + produced;
            rq.outputRoom = pieceRoom;
            if (observer) observer(piece, pieceRoom);
            const bool prefixBefore = rq.prefixPending != 0;
            try {
                ExportLock lock;
                kernel.CryptoUpdate(&rq);
            } catch (const CKVXException&) {
                clear();  // a failed update leaves no objects
                return false;
            }
            // The known first block of a method that has one is taken out of
            // the output, but the cipher gave it back all the same.
            const std::uint64_t given = rq.outputProduced + (prefixBefore && !rq.prefixPending ? 8u : 0u);
            held = held + piece - std::min<std::uint64_t>(given, held + piece);
            done += piece;
            produced += rq.outputProduced;
        }
        return true;
    }
};

StreamRequest& theStream() {
    static StreamRequest stream;
    return stream;
}

// A label signer the user database no longer knows, which is on the deleted
// list: the label is used all the same.
bool deletedSigner(const CKVXException& e) {
    return e.code == kBadSignature && e.reason == label::kReasonSignerGone;
}

bool isMember(CKVXKernel& kernel, const CKVXLABEL& label) {
    try {
        label.AccessList.Find(kernel.CurrentUser.Id.Get());
        return true;
    } catch (const CKVXException&) {
        return false;
    }
}

// Reads the label from the bytes the driver passed, never past `length`:
// kStreamOk, kStreamNoLabel or kStreamNotMember. Runs under the library's lock.
std::uint16_t readStreamLabel(CKVXKernel& kernel, const std::uint8_t* bytes, std::uint32_t length,
                              CKVXLABEL& out) {
    if (!bytes || length < label::kHeaderSize) return kStreamNoLabel;
    const std::uint64_t parts = label::kHeaderSize +
                                std::uint64_t{win::loadU16(bytes + label::kPartALengthAt)} +
                                win::loadU16(bytes + label::kPartBLengthAt);
    if (parts > length) return kStreamNoLabel;
    // The zeros between part B and the body need not come along: they are
    // not read, only the label length must not end before the parts.
    const std::uint32_t stored = win::loadU32(bytes + label::kLabelLengthAt);
    std::vector<std::uint8_t> padded;
    const std::uint8_t* image = bytes;
    std::size_t size = length;
    if (stored > length) {
        if (stored > kMaxLabelImage) return kStreamNoLabel;
        padded.assign(stored, 0);
        std::memcpy(padded.data(), bytes, static_cast<std::size_t>(parts));
        image = padded.data();
        size = stored;
    }
    try {
        out.ReadFromBuffer(kernel, image, size);
    } catch (const CKVXException& e) {
        if (!deletedSigner(e)) return kStreamNoLabel;
    } catch (...) {
        return kStreamNoLabel;
    }
    return isMember(kernel, out) ? kStreamOk : kStreamNotMember;
}

// "File Access Error" with the path, for a user the label does not list.
void auditAccessError(const char* path) {
    ExportLock lock;
    if (CKVXKernel* kernel = KVXKernelPointer()) kernel->Audit(kFileAccessError, path ? path : "");
}

// The label check of both the validation and the start; the label stays
// for the start to use.
std::uint16_t checkStreamLabel(const std::uint8_t* bytes, std::uint32_t length, const char* path,
                               CKVXLABEL& label) {
    CKVXKernel* kernel = KVXKernelPointer();
    if (!kernel) return kStreamFailed;
    std::uint16_t result = kStreamNoLabel;
    {
        ExportLock lock;
        result = readStreamLabel(*kernel, bytes, length, label);
    }
    if (result == kStreamNotMember) auditAccessError(path);
    return result;
}

}  // namespace

void setStreamCipherObserver(StreamCipherObserver observer) {
    StreamRequest& s = theStream();
    std::lock_guard lock(s.mutex);
    s.observer = std::move(observer);
}

bool streamRunning() {
    StreamRequest& s = theStream();
    std::lock_guard lock(s.mutex);
    return s.running;
}

}  // namespace osv::kvx

namespace kvx = osv::kvx;

uint16_t CKVXSecureFile::KVXSAFEValidateLabel(const uint8_t* label, uint32_t labelLength, const char* path) {
    CKVXLABEL read;
    return kvx::checkStreamLabel(label, labelLength, path, read);
}

uint16_t CKVXSecureFile::KVXSAFEDecryptInit(uint8_t* label, uint32_t labelLength, const uint8_t*, uint16_t,
                                            uint8_t*, uint16_t, const char* path) {
    CKVXLABEL read;
    const uint16_t checked = kvx::checkStreamLabel(label, labelLength, path, read);
    if (checked != kvx::kStreamOk) return checked;
    CKVXKernel* kernel = KVXKernelPointer();
    if (!kernel) return kvx::kStreamFailed;
    if (autoMode_ == 1 && !read.AutoEncrypt.Get()) return kvx::kStreamAutoEncryptOff;

    tdKVXLABELKEYS keys{};
    try {
        kvx::ExportLock lock;
        read.GetKeys(*kernel, keys);
    } catch (...) {
        osv::win::secureWipeObject(keys);
        return kvx::kStreamFailed;
    }
    // The header goes back as read: the label length in it is where the
    // body starts, which a new signature could move.
    read.BuildHeader(label);

    kvx::StreamRequest& s = kvx::theStream();
    std::lock_guard lock(s.mutex);
    s.end();
    std::memcpy(s.key->data(), keys.key, 16);
    std::memcpy(s.iv->data(), keys.iv, 16);
    osv::win::secureWipeObject(keys);
    s.rq.method = read.Method.Get();
    s.rq.direction = 0;
    s.rq.key = s.key->data();
    s.rq.keyLength = 16;
    s.rq.iv = s.iv->data();
    s.rq.ivLength = 16;
    try {
        kvx::ExportLock exportLock;
        kernel->CryptoInit(&s.rq);
    } catch (const CKVXException&) {
        s.clear();
        return kvx::kStreamFailed;
    }
    s.running = true;
    return kvx::kStreamOk;
}

uint16_t CKVXSecureFile::KVXSAFEDecryptUpdate(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                                              uint32_t outputRoom, uint32_t* produced) {
    if (produced) *produced = 0;
    kvx::StreamRequest& s = kvx::theStream();
    std::lock_guard lock(s.mutex);
    CKVXKernel* kernel = KVXKernelPointer();
    if (!s.running || !kernel || !produced || (inputLength > 0 && (!input || !output)))
        return kvx::kStreamFailed;
    // Refused before the cipher runs: a room too small would have the
    // stream half-fed and the caller's buffer overrun.
    if (outputRoom < std::uint64_t{inputLength} + s.held) return kvx::kStreamFailed;
    std::uint64_t total = 0;
    if (!s.update(*kernel, input, inputLength, output, outputRoom, total)) return kvx::kStreamFailed;
    *produced = static_cast<uint32_t>(total);
    return kvx::kStreamOk;
}

uint16_t CKVXSecureFile::KVXSAFEDecryptFinal(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                                             uint32_t outputRoom, uint32_t* produced) {
    if (produced) *produced = 0;
    kvx::StreamRequest& s = kvx::theStream();
    std::lock_guard lock(s.mutex);
    CKVXKernel* kernel = KVXKernelPointer();
    if (!s.running || !kernel || !produced || (inputLength > 0 && !input) ||
        (!output && std::uint64_t{inputLength} + s.held > 0)) {
        s.end();
        return kvx::kStreamFailed;
    }
    // The last piece may come with the final call: it is decrypted, not
    // dropped.
    if (outputRoom < std::uint64_t{inputLength} + s.held) {
        s.end();
        return kvx::kStreamFailed;
    }
    std::uint64_t total = 0;
    if (inputLength > 0 && !s.update(*kernel, input, inputLength, output, outputRoom, total))
        return kvx::kStreamFailed;
    s.rq.input = nullptr;
    s.rq.inputLength = 0;
    std::uint8_t none[1] = {};
    s.rq.output = output ? output + total : none;
    s.rq.outputRoom =
        output ? static_cast<std::uint16_t>(std::min<std::uint64_t>(outputRoom - total, 0xFFFF)) : 0;
    try {
        kvx::ExportLock exportLock;
        kernel->CryptoFinal(&s.rq);
    } catch (const CKVXException&) {
        s.clear();  // the final has freed the objects
        return kvx::kStreamFailed;
    }
    total += s.rq.outputProduced;
    s.clear();
    *produced = static_cast<uint32_t>(total);
    return kvx::kStreamOk;
}
