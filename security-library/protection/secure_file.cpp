/*
 * Encrypts, decrypts and relabels files, and checks whether a file is protected and whether its
 * label lists the current user. The public methods store the path, settle whether the label comes
 * from the caller or from the folder's rule, run the work and report through finish. Each rewrite
 * is described to rewriteInPlace by two lambdas: prepare reads or builds the labels, keys and body
 * offset, and writeContent needs those captured values to write the new file. The callback, the
 * auto mode and the label state travel in members, so one object serves one operation at a time.
 */
#include "security-library/protection/secure_file.h"

#include "security-library/protection/in_place_commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/win/secure_memory.h"
#include "platform/win/text.h"
#include "platform/win/unique_fd.h"
#include "security-library/core/status.h"
#include "security-library/driver-client/sk_functions.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/kernel_export.h"
#include "security-library/protection/label.h"
#include "security-library/protection/label_layout.h"
#include "security-library/protection/secure_file_body.h"
#include "security-library/protection/secure_file_executable.h"
#include "security-library/protection/secure_file_io.h"
#include "security-library/protection/secure_file_names.h"
#include "security-library/protection/secure_file_override.h"
#include "security-library/protection/secure_file_rewrite.h"
#include "security-library/protection/secure_file_rule.h"
#include "security-library/protection/wipe.h"

namespace kvx = osv::kvx;

namespace {

// Results specific to these operations, next to the shared kSecure codes. They reach the caller
// through result_ and status->code, both 16 bits wide.
constexpr uint16_t kNotMember = 5;
constexpr uint16_t kNoLabelCode = 6;
constexpr uint16_t kEmptyFile = 8;
constexpr uint16_t kAutoEncryptOff = 12;
constexpr uint16_t kSelfDecrypting = 13;
constexpr uint16_t kSetUpFailed = 1201;
constexpr std::int16_t kFileAccessError = 12;  // audit event
// Counted in bytes without the terminator, so a path buffer needs 256.
constexpr std::size_t kMaxPath = 255;
constexpr std::size_t kCopyChunk = 65536;

using Keys = osv::win::SecureArray<kvx::kLabelKeysSize>;

// A label signer the user database no longer knows, which is on the deleted
// list: the label is used all the same.
bool deletedSigner(const CKVXException& e) {
    // The reason is compared too, so a bad signature with another reason still makes the label
    // unreadable. After this exception the callers go on using the label object, so they depend on
    // ReadFromFile having filled it before it threw.
    return e.code == kvx::kBadSignature && e.reason == 2009;
}

// The answer comes from Find's exception: a CKVXException means the user is not listed, while any
// other exception passes through to the caller.
bool isMember(CKVXKernel& kernel, const CKVXLABEL& label) {
    try {
        label.AccessList.Find(kernel.CurrentUser.Id.Get());
        return true;
    } catch (const CKVXException&) {
        return false;
    }
}

// The label's key block, as the cipher takes it.
void keysOf(CKVXKernel& kernel, const CKVXLABEL& label, Keys& keys) {
    tdKVXLABELKEYS block{};
    label.GetKeys(kernel, block);
    // The cipher calls take one 32-byte span: the key in bytes 0 to 15, the iv in bytes 16 to 31.
    // The local block is wiped once both are copied.
    std::memcpy(keys->data(), block.key, 16);
    std::memcpy(keys->data() + 16, block.iv, 16);
    osv::win::secureWipeObject(block);
}

// The label of the file open on `fd`, read for a member of it, and its keys:
// success, or the result the operation reports (no readable label, not a
// member, auto-encrypt off when `refuseWithoutAuto`, keys not unwrapped).
uint16_t readForMember(CKVXKernel& kernel, int fd, CKVXLABEL& label, Keys& keys, bool refuseWithoutAuto) {
    try {
        label.ReadFromFile(kernel, fd);
    } catch (const CKVXException& e) {
        if (!deletedSigner(e)) return kNoLabelCode;
    } catch (...) {
        return kNoLabelCode;
    }
    // The order of the tests decides the result: someone who is not a member of a label with
    // auto-encrypt off gets 5, not 12. Keys come last, so they are not unwrapped for a refused
    // user.
    if (!isMember(kernel, label)) return kNotMember;
    if (refuseWithoutAuto && !label.AutoEncrypt.Get()) return kAutoEncryptOff;
    try {
        keysOf(kernel, label, keys);
    } catch (...) {
        return kvx::kSecureFailed;
    }
    return kvx::kSecureOk;
}

// The file opened for a check: regular, never through a link, under the
// driver's override. Nothing for a missing file, a link or anything else.
osv::win::UniqueFd openForCheck(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the S_ISREG test then
    // turns it away. The type is taken from the descriptor, so it belongs to the very file that is
    // read afterwards.
    osv::win::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return fd;
}

// Recognises a label by its signature text alone, without parsing or verifying it, so it can still
// answer after ReadFromFile has given up. A default-constructed label supplies the expected text,
// and a file shorter than the header counts as having none.
bool headerCarriesLabelText(int fd) {
    std::array<std::uint8_t, kvx::label::kHeaderSize> header{};
    if (kvx::readUpTo(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()))
        return false;
    const CKVXLABEL reference;
    const std::string& text = reference.SignatureText.Get();
    const auto* field = reinterpret_cast<const char*>(header.data() + kvx::label::kTextAt);
    // The field may be filled to its last byte without a zero, so the length is bounded by the
    // field size.
    const std::size_t n = ::strnlen(field, kvx::label::kTextSize);
    return std::string_view(field, n) == text;
}

// Copies the bytes from `from` to the end unchanged.
std::uint16_t copyRest(int source, int target, off_t from) {
    // Source and target share one offset, so this suits only a new head of exactly `from` bytes,
    // which ReplaceLabel makes sure of in its prepare step.
    std::vector<std::uint8_t> chunk(kCopyChunk);
    for (off_t at = from;;) {
        const ssize_t n = kvx::readUpTo(source, chunk.data(), chunk.size(), at);
        if (n < 0) return kvx::kSecureFailed;
        if (n == 0) return kvx::kSecureOk;
        if (!kvx::writeAllAt(target, chunk.data(), static_cast<std::size_t>(n), at))
            return kvx::kSecureFailed;
        at += n;
    }
}

// A label with the domestic-edition flag: every reader of the system refuses
// it, so a file put under it could never be opened again.
bool noReaderOpens(const tdKVXFILE& handle) {
    // A handle without a label passes this test; the null case is handled by encryptWorker or by
    // the caller's own check.
    return handle.label && handle.label->Domestic.IsSet();
}

// "File Access Error" with the path, for a user the label does not list.
void auditAccessError(const char* path) {
    // Takes the lock itself, so each call here comes after the scope that held the lock for
    // reading the label has ended.
    kvx::ExportLock lock;
    if (CKVXKernel* kernel = KVXKernelPointer()) kernel->Audit(kFileAccessError, path);
}

}  // namespace

CKVXSecureFile::CKVXSecureFile() = default;

CKVXSecureFile::~CKVXSecureFile() = default;

// Only the name part counts, in any case, so a file called "nul" in any folder is treated as the
// device. A null path is not a device.
int CKVXSecureFile::FileIsDevice(const char* path) {
    if (!path) return 0;
    const std::string name = kvx::namePartOf(path);
    for (const char* device : {"NUL", "CON", "AUX", "PRN", "EMMXXXX0", "XMSXXXX0"})
        if (osv::win::equalsNoCase(name, device)) return 1;
    return 0;
}

bool CKVXSecureFile::setPath(const char* path) {
    // Emptied first, so a refused path does not leave the previous operation's path behind. The
    // later copies into label names rely on the 255-byte limit kept here.
    path_[0] = 0;
    if (!path) return false;
    const std::size_t n = std::strlen(path);
    if (n == 0 || n > kMaxPath) return false;
    std::memcpy(path_, path, n + 1);
    return true;
}

// The private copy is updated even when nobody listens; the caller's block is written only if both
// it and a callback were given. A callback returning 2 asks to stop, which is passed to the cipher
// routine as false.
bool CKVXSecureFile::progressStep(uint64_t done) {
    progressCopy_.done = static_cast<int32_t>(done);
    if (!callback_ || !progress_) return true;
    progress_->total = progressCopy_.total;
    progress_->done = progressCopy_.done;
    return callback_(progress_) != 2;
}

int CKVXSecureFile::refuseUnreadableLabel(tdKVXVALIDATE* status) {
    // finish sets the general failure code; the reason added after it lets the caller tell this
    // refusal from other failures with the same code.
    const int ok = finish(kvx::kSecureFailed, status);
    if (status) {
        status->reason = kvx::kLabelUs;
        status->extra = 0;
    }
    return ok;
}

// Drops what belonged to this call, so that a later call without a callback or auto mode does not
// inherit them. The handles are only forgotten here, not closed.
int CKVXSecureFile::finish(uint16_t result, tdKVXVALIDATE* status) {
    result_ = static_cast<int16_t>(result);
    sourceHandle_ = -1;
    targetHandle_ = -1;
    callback_ = nullptr;
    progress_ = nullptr;
    autoMode_ = 0;
    if (status) status->code = static_cast<int16_t>(result);
    return result == kvx::kSecureOk ? 1 : 0;
}

// ---- encryption -------------------------------------------------------------------

uint16_t CKVXSecureFile::encryptWorker(tdKVXFILE& handle, const char* second) {
    if (FileIsDevice(path_)) return kvx::kSecureNoFile;
    CKVXKernel* kernel = KVXKernelPointer();
    if (!kernel || !handle.label) return kSetUpFailed;
    CKVXLABEL& label = *handle.label;
    std::vector<std::uint8_t> image;
    Keys keys{};
    std::uint16_t method = 0;
    // A copy is used so that counting works without a caller's block; prepare then fills in the
    // total.
    progressCopy_ = progress_ ? *progress_ : tagCryptProgress{};

    kvx::RewriteRequest r;
    r.path = path_;
    r.temporaryPrefix = kvx::kEncryptTemporaryPrefix;
    r.wipeOldContent = true;
    r.prepare = [&](int fd, const struct stat& st) -> uint16_t {
        progressCopy_.total = static_cast<int32_t>(st.st_size);
        progressCopy_.done = 0;
        // Empty files and self-decrypting executables are turned away before any label is built.
        // The latter already count as protected in IsFileSecure.
        if (st.st_size == 0) return kEmptyFile;
        if (kvx::isSelfDecryptingExecutable(fd, st.st_size)) return kSelfDecrypting;
        try {
            // Covers just the label and key work and is released when the try block ends, before
            // the body is ciphered.
            kvx::ExportLock lock;
            // Only a label taken from the folder's rule is fitted to the file; a caller's label is
            // written as it was given.
            if (labelState_ == kLabelFromRule) {
                kvx::applyRuleToFile(*kernel, label);
                uint32_t automatic = 1;
                // A failed query counts as on. The flag matters later: AutoDecrypt refuses a file
                // whose label has it off.
                if (SKGetFileAutocrypt(path_, &automatic) != 0) automatic = 1;
                label.AutoEncrypt.Set(automatic ? 1 : 0);
            }
            // Image, keys and method are taken from the same label in one go, so the body is
            // ciphered with what the stored label will say.
            image = label.WriteToBuffer(*kernel);
            keysOf(*kernel, label, keys);
            method = label.Method.Get();
        } catch (...) {
            return kSetUpFailed;
        }
        if (progress_ && callback_) progress_->total = progressCopy_.total;
        return kvx::kSecureOk;
    };
    r.writeContent = [&](int source, const struct stat&, int target) -> uint16_t {
        targetHandle_ = target;
        sourceHandle_ = source;
        // The new file is the label image followed by the ciphered body: with a 3000-byte image
        // the body starts at byte 3000, where decryption will look for it through LabelLength.
        if (!kvx::writeAllAt(target, image.data(), image.size(), 0)) return kvx::kSecureFailed;
        return kvx::cipherBody(
            *kernel, source, 0, target, static_cast<off_t>(image.size()),
            {method, true, std::span<const std::uint8_t, 32>(keys->data(), 32)},
            [this](uint64_t done) { return progressStep(done); }, 0);
    };
    std::string used;
    // The request holds only pointers to `used` and to the commit object below, so both must live
    // in this frame until rewriteInPlace has returned.
    r.usedTemporary = &used;
    kvx::InPlaceCommit inPlace(r.temporaryPrefix == kvx::kDecryptTemporaryPrefix);
    if (commitMode_ == CommitMode::KeepInode) r.commit = &inPlace;
    const uint16_t result = kvx::rewriteInPlace(r);
    std::snprintf(encryptionTemporaryPath_, sizeof encryptionTemporaryPath_, "%s", used.c_str());
    // The second file goes whatever became of the encryption, except when
    // nothing was attempted (no file, an empty one, no temporary) or the
    // file was a self-decrypting executable.
    const bool attempted = result != kvx::kSecureNoFile && result != kEmptyFile &&
                           result != kvx::kSecureNoTemporary && result != kSelfDecrypting;
    if (second && *second && attempted) kvx::wipeFile(second, kvx::kWipeOnePass);
    return result;
}

int CKVXSecureFile::encryptUnderRule(const char* path, const char* second, tdKVXVALIDATE* status) {
    if (!setPath(path)) return finish(kvx::kSecureFailed, status);
    CKVXKernel* kernel = KVXKernelPointer();
    if (!kernel) return finish(kSetUpFailed, status);
    CKVXLABEL rule;
    {
        // Held only while the rule is read; encryptWorker takes the lock again in its prepare
        // step.
        kvx::ExportLock lock;
        // No rule: nothing to encrypt under, and the caller is told so
        // rather than left with whatever its status block held.
        if (!kvx::readDirectoryRule(*kernel, kvx::folderOf(path_), rule)) return finish(kSetUpFailed, status);
    }
    label_ = tdKVXFILE{};
    std::memcpy(label_.name, path_, std::strlen(path_) + 1);
    label_.fileHandle = -1;
    label_.label = &rule;
    labelState_ = kLabelFromRule;
    const uint16_t result = encryptWorker(label_, second);
    // `rule` is a local, so the member must not go on pointing at it after this call.
    label_.label = nullptr;
    return finish(result, status);
}

int CKVXSecureFile::Encrypt(const char* path, tdKVXVALIDATE* status) {
    return encryptUnderRule(path, nullptr, status);
}

// Does the same as Encrypt: the folder's rule supplies the label either way, and autoMode_ affects
// decryption only.
int CKVXSecureFile::AutoEncrypt(const char* path, tdKVXVALIDATE* status) {
    return encryptUnderRule(path, nullptr, status);
}

// `second` is not encrypted: it names a file to be wiped once encryption of `path` has been
// attempted.
int CKVXSecureFile::Encrypt(const char* path, const char* second, tdKVXVALIDATE* status) {
    return encryptUnderRule(path, second, status);
}

int CKVXSecureFile::AutoEncrypt(const char* path, const char* second, tdKVXVALIDATE* status) {
    return encryptUnderRule(path, second, status);
}

int CKVXSecureFile::Encrypt(const char* path, tdKVXFILE* label, CryptProgressCallback callback,
                            tagCryptProgress* progress, tdKVXVALIDATE* status) {
    // Stored before the checks because each way out passes through finish, which drops both
    // pointers again.
    callback_ = callback;
    progress_ = progress;
    if (!setPath(path) || !label) return finish(kvx::kSecureFailed, status);
    if (noReaderOpens(*label)) return refuseUnreadableLabel(status);
    std::memcpy(label->name, path_, std::strlen(path_) + 1);  // at most 255 bytes
    label->fileHandle = -1;
    // Keeps encryptWorker from applying the folder's rule over the caller's label.
    labelState_ = kLabelFromCaller;
    return finish(encryptWorker(*label, nullptr), status);
}

// ---- decryption -------------------------------------------------------------------

uint16_t CKVXSecureFile::decryptWorker() {
    if (FileIsDevice(path_)) return kvx::kSecureNoFile;
    CKVXKernel* kernel = KVXKernelPointer();
    if (!kernel) return kvx::kSecureFailed;
    CKVXLABEL label;
    labelState_ = kLabelForFile;
    Keys keys{};
    std::uint16_t method = 0;
    std::uint32_t bodyOffset = 0;
    progressCopy_ = progress_ ? *progress_ : tagCryptProgress{};
    temporaryPath_[0] = 0;

    kvx::RewriteRequest r;
    r.path = path_;
    // Unlike encryptWorker, this does not ask for the old content to be wiped, since what gets
    // replaced is ciphertext.
    r.temporaryPrefix = kvx::kDecryptTemporaryPrefix;
    r.prepare = [&](int fd, const struct stat& st) -> uint16_t {
        progressCopy_.total = static_cast<int32_t>(st.st_size);
        kvx::ExportLock lock;
        // In auto mode a label with auto-encrypt off ends here with 12 and the file stays
        // encrypted; a plain Decrypt goes on.
        if (const uint16_t read = readForMember(*kernel, fd, label, keys, autoMode_ != 0);
            read != kvx::kSecureOk)
            return read;
        // The body starts where the label as read says, whatever a later
        // signing would make of the length.
        bodyOffset = label.LabelLength;
        method = label.Method.Get();
        // Progress counts the whole file, label included: with a 3000-byte label in a 10000-byte
        // file it starts at 3000 of 10000.
        progressCopy_.done = static_cast<int32_t>(bodyOffset);
        if (progress_ && callback_) progress_->total = progressCopy_.total;
        return kvx::kSecureOk;
    };
    r.writeContent = [&](int source, const struct stat&, int target) -> uint16_t {
        sourceHandle_ = source;
        targetHandle_ = target;
        // The body is written from byte 0, so the label is left out and the result is the plain
        // file.
        return kvx::cipherBody(
            *kernel, source, static_cast<off_t>(bodyOffset), target, 0,
            {method, false, std::span<const std::uint8_t, 32>(keys->data(), 32)},
            [this](uint64_t done) { return progressStep(done); }, bodyOffset);
    };
    std::string used;
    r.usedTemporary = &used;
    kvx::InPlaceCommit inPlace(r.temporaryPrefix == kvx::kDecryptTemporaryPrefix);
    if (commitMode_ == CommitMode::KeepInode) r.commit = &inPlace;
    const uint16_t result = kvx::rewriteInPlace(r);
    if (result == kNotMember) auditAccessError(path_);
    // Decrypt builds the caller's path from lastTemporary_, so that is set only on success;
    // temporaryPath_ takes the name whatever the result.
    if (result == kvx::kSecureOk) lastTemporary_ = used;
    std::snprintf(temporaryPath_, sizeof temporaryPath_, "%s", used.c_str());
    return result;
}

int CKVXSecureFile::Decrypt(const char* path, char* temporary, tdKVXVALIDATE* status) {
    // The buffer must hold 261 bytes. It is emptied first, so after a failure the caller finds an
    // empty string and not an old path.
    if (temporary) temporary[0] = 0;
    if (!setPath(path)) return finish(kvx::kSecureFailed, status);
    const uint16_t result = decryptWorker();
    // The worker keeps only the file name, so the folder is put in front; a longer result is cut
    // to 260 characters plus the terminator.
    if (result == kvx::kSecureOk && temporary)
        std::snprintf(temporary, 261, "%s/%s", kvx::folderOf(path_).c_str(), lastTemporary_.c_str());
    return finish(result, status);
}

int CKVXSecureFile::AutoDecrypt(const char* path, char* temporary, tdKVXVALIDATE* status) {
    // Lasts for this one call: Decrypt ends in finish on every path, which sets it back to 0.
    autoMode_ = 1;
    return Decrypt(path, temporary, status);
}

int CKVXSecureFile::Decrypt(const char* path, CryptProgressCallback callback, tagCryptProgress* progress,
                            tdKVXVALIDATE* status) {
    callback_ = callback;
    progress_ = progress;
    if (!setPath(path)) return finish(kvx::kSecureFailed, status);
    return finish(decryptWorker(), status);
}

// ---- relabelling ------------------------------------------------------------------

uint16_t CKVXSecureFile::modifyWorker(tdKVXFILE& handle) {
    // Two labels are in play: `current`, read from the file, gives the old keys and the body
    // offset, while `target` gives the new keys and the new image.
    if (FileIsDevice(path_)) return kvx::kSecureNoFile;
    CKVXKernel* kernel = KVXKernelPointer();
    if (!kernel || !handle.label) return kvx::kSecureFailed;
    CKVXLABEL& target = *handle.label;
    CKVXLABEL current;
    Keys oldKeys{};
    Keys newKeys{};
    std::uint16_t oldMethod = 0;
    std::uint16_t newMethod = 0;
    std::uint32_t bodyOffset = 0;
    std::vector<std::uint8_t> image;
    progressCopy_ = progress_ ? *progress_ : tagCryptProgress{};

    kvx::RewriteRequest r;
    r.path = path_;
    r.temporaryPrefix = kvx::kEncryptTemporaryPrefix;
    r.prepare = [&](int fd, const struct stat& st) -> uint16_t {
        progressCopy_.total = static_cast<int32_t>(st.st_size);
        kvx::ExportLock lock;
        // Relabelling does not depend on the auto-encrypt flag, hence the false. A failure here
        // keeps its own code, whereas trouble with the new label below is reported as 1201.
        if (const uint16_t read = readForMember(*kernel, fd, current, oldKeys, false); read != kvx::kSecureOk)
            return read;
        bodyOffset = current.LabelLength;
        oldMethod = current.Method.Get();
        try {
            if (labelState_ == kLabelFromRule) kvx::applyRuleToFile(*kernel, target);
            image = target.WriteToBuffer(*kernel);
            keysOf(*kernel, target, newKeys);
            newMethod = target.Method.Get();
        } catch (...) {
            return kSetUpFailed;
        }
        progressCopy_.done = static_cast<int32_t>(bodyOffset);
        if (progress_ && callback_) progress_->total = progressCopy_.total;
        return kvx::kSecureOk;
    };
    r.writeContent = [&](int source, const struct stat&, int out) -> uint16_t {
        sourceHandle_ = source;
        targetHandle_ = out;
        if (!kvx::writeAllAt(out, image.data(), image.size(), 0)) return kvx::kSecureFailed;
        // The labels may differ in length: with an old one of 3000 bytes and a new one of 3500,
        // the body is read from 3000 and written from 3500. The old keys decipher it and the new
        // ones encipher it.
        return kvx::recipherBody(
            *kernel, source, static_cast<off_t>(bodyOffset), out, static_cast<off_t>(image.size()),
            {oldMethod, false, std::span<const std::uint8_t, 32>(oldKeys->data(), 32)},
            {newMethod, true, std::span<const std::uint8_t, 32>(newKeys->data(), 32)},
            [this](uint64_t done) { return progressStep(done); }, bodyOffset);
    };
    kvx::InPlaceCommit inPlace(r.temporaryPrefix == kvx::kDecryptTemporaryPrefix);
    if (commitMode_ == CommitMode::KeepInode) r.commit = &inPlace;
    const uint16_t result = kvx::rewriteInPlace(r);
    if (result == kNotMember) auditAccessError(path_);
    return result;
}

int CKVXSecureFile::ModifyLabel(const char* path, tdKVXFILE* label, CryptProgressCallback callback,
                                tagCryptProgress* progress, tdKVXVALIDATE* status) {
    callback_ = callback;
    progress_ = progress;
    if (!setPath(path) || !label || !label->label) return finish(kvx::kSecureFailed, status);
    // Tested before modifyWorker runs, so the file keeps its present label when the new one is
    // refused.
    if (noReaderOpens(*label)) return refuseUnreadableLabel(status);
    labelState_ = kLabelFromCaller;
    return finish(modifyWorker(*label), status);
}

int CKVXSecureFile::modifyUnderRule(const char* path, tdKVXVALIDATE* status) {
    if (!setPath(path)) return finish(kvx::kSecureFailed, status);
    CKVXKernel* kernel = KVXKernelPointer();
    if (!kernel) return finish(kvx::kSecureFailed, status);
    CKVXLABEL rule;
    {
        kvx::ExportLock lock;
        if (!kvx::readDirectoryRule(*kernel, kvx::folderOf(path_), rule)) return finish(kSetUpFailed, status);
    }
    // A local handle suffices, so unlike encryptUnderRule this leaves label_ untouched and has no
    // pointer to clear afterwards.
    tdKVXFILE handle{};
    std::memcpy(handle.name, path_, std::strlen(path_) + 1);
    handle.fileHandle = -1;
    handle.label = &rule;
    labelState_ = kLabelFromRule;
    return finish(modifyWorker(handle), status);
}

int CKVXSecureFile::ModifyLabel(const char* path, tdKVXVALIDATE* status) {
    return modifyUnderRule(path, status);
}

// Swaps the label and copies the body unchanged. The replacement must therefore carry the keys and
// method the body was ciphered with, since later decryption takes them from this label; a change
// of keys belongs in ModifyLabel.
int CKVXSecureFile::ReplaceLabel(const char* path, tdKVXFILE* label, tdKVXVALIDATE* status) {
    if (!setPath(path) || !label || !label->label) return finish(kvx::kSecureFailed, status);
    if (noReaderOpens(*label)) return refuseUnreadableLabel(status);
    if (FileIsDevice(path_)) return finish(kvx::kSecureNoFile, status);
    CKVXKernel* kernel = KVXKernelPointer();
    if (!kernel) return finish(kvx::kSecureFailed, status);
    CKVXLABEL& replacement = *label->label;
    std::vector<std::uint8_t> image;
    std::uint32_t bodyOffset = 0;

    kvx::RewriteRequest r;
    r.path = path_;
    r.temporaryPrefix = kvx::kEncryptTemporaryPrefix;
    r.prepare = [&](int fd, const struct stat&) -> uint16_t {
        kvx::ExportLock lock;
        // Follows readForMember up to the membership test but unwraps no keys, because the body is
        // not deciphered here.
        CKVXLABEL current;
        try {
            current.ReadFromFile(*kernel, fd);
        } catch (const CKVXException& e) {
            if (!deletedSigner(e)) return kNoLabelCode;
        } catch (...) {
            return kNoLabelCode;
        }
        if (!isMember(*kernel, current)) return kNotMember;
        // Taken from the label in the file, as both the length the replacement must match and the
        // place where copying starts.
        bodyOffset = current.LabelLength;
        try {
            image = replacement.WriteToBuffer(*kernel);
        } catch (...) {
            return kvx::kSecureFailed;
        }
        // The body stays where it is: a label of another length would be
        // written over it, or leave a gap the reader takes for the body.
        return image.size() == bodyOffset ? kvx::kSecureOk : kvx::kSecureFailed;
    };
    r.writeContent = [&](int source, const struct stat&, int target) -> uint16_t {
        if (!kvx::writeAllAt(target, image.data(), image.size(), 0)) return kvx::kSecureFailed;
        return copyRest(source, target, static_cast<off_t>(bodyOffset));
    };
    kvx::InPlaceCommit inPlace(r.temporaryPrefix == kvx::kDecryptTemporaryPrefix);
    if (commitMode_ == CommitMode::KeepInode) r.commit = &inPlace;
    const uint16_t result = kvx::rewriteInPlace(r);
    if (result == kNotMember) auditAccessError(path_);
    return finish(result, status);
}

// ---- checks -----------------------------------------------------------------------

int CKVXSecureFile::AccessOK(const char* path, tdKVXVALIDATE* status) {
    if (!setPath(path)) return finish(kvx::kSecureFailed, status);
    uint16_t code = kvx::kSecureOk;
    {
        // Declared before the descriptor, so it is destroyed after it: the file is closed while
        // the override still holds. Both are gone before the audit below.
        kvx::FileOverrideGuard override(path_);
        osv::win::UniqueFd fd = FileIsDevice(path_) ? osv::win::UniqueFd() : openForCheck(path_);
        CKVXKernel* kernel = KVXKernelPointer();
        if (!fd) {
            code = kvx::kSecureNoFile;
        } else if (!kernel) {
            code = kNoLabelCode;
        } else {
            kvx::ExportLock lock;
            CKVXLABEL label;
            labelState_ = kLabelForCheck;
            bool used = true;
            try {
                label.ReadFromFile(*kernel, fd.get());
            } catch (const CKVXException& e) {
                used = deletedSigner(e);
            } catch (...) {
                used = false;
            }
            // A label by a deleted signer is still used for the membership test; any other read
            // failure gives 6 without looking at the list.
            code = !used ? kNoLabelCode : isMember(*kernel, label) ? kvx::kSecureOk : kNotMember;
        }
    }
    // Once the path is accepted, only a user the label does not list gets 0. A missing file, a
    // missing kernel or an unreadable label still returns 1, and the code in status tells these
    // apart from real membership.
    result_ = static_cast<int16_t>(code);
    if (status) status->code = static_cast<int16_t>(code);
    if (code == kNotMember) {
        auditAccessError(path_);
        return 0;
    }
    return 1;
}

// Asks several questions in turn, and one yes is enough: the label reads, its signer is merely
// deleted, the header carries the label text, or the file is a self-decrypting executable.
int CKVXSecureFile::IsFileSecure(const char* path, tdKVXVALIDATE* status) {
    if (!setPath(path)) return finish(kvx::kSecureFailed, status);
    kvx::FileOverrideGuard override(path_);
    osv::win::UniqueFd fd = FileIsDevice(path_) ? osv::win::UniqueFd() : openForCheck(path_);
    if (!fd) {
        if (status) status->code = static_cast<int16_t>(kvx::kSecureNoFile);
        return 0;
    }
    CKVXKernel* kernel = KVXKernelPointer();
    if (kernel) {
        kvx::ExportLock lock;
        CKVXLABEL label;
        labelState_ = kLabelForCheck;
        try {
            label.ReadFromFile(*kernel, fd.get());
            return 1;
        } catch (const CKVXException& e) {
            // Filled in even when the answer turns out to be 1, so the return value, not the
            // status, says whether the file is protected.
            if (status) e.Copy(status);
            if (deletedSigner(e)) return 1;
        } catch (...) {
        }
    }
    // A damaged protected file is still protected: it must never be
    // encrypted a second time.
    if (headerCarriesLabelText(fd.get())) return 1;
    struct stat st {};
    // Matches encryptWorker, which refuses such executables. If the size cannot be read, the
    // answer is 0.
    return ::fstat(fd.get(), &st) == 0 && kvx::isSelfDecryptingExecutable(fd.get(), st.st_size) ? 1 : 0;
}
