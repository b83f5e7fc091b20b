#pragma once
// CKVXSecureFile: encrypts, decrypts and checks whole files in place.
//
// Every change goes through the crash-safe rewrite (secure_file_rewrite.h):
// the result is built in a locked temporary beside the file and put over it
// in one step, so the file under its own name is always its whole old or
// whole new content; a failure, a cancel or a full disk leaves the file as it
// was and no temporary. Encryption overwrites the replaced plaintext.
//
// The methods report a result code in the first word of the caller's status
// block and return 1 for success, else 0 (unless a method says otherwise):
//   1 success                       2 failure (I/O, cipher, cancel, label)
//   4 a device name, no such file, a link or not a regular file
//   5 the current user is not in the label (audit event 12)
//   6 no readable label             8 an empty file (encryption)
//  12 AutoDecrypt of a label whose auto-encrypt flag is 0
//  13 a self-decrypting executable (never encrypted)
//  1201 encryption could not be set up (label, key)
//  1202 no temporary could be made
// Paths are full paths of at most 255 bytes; a longer one is refused (2),
// never cut. One object serves one operation at a time.
#include <stdint.h>

#include <string>

#include "security-library/kvx.h"

#pragma pack(push, 1)
// Progress of a long operation, shared with the caller: the caller's own two
// words, then the file's size and the bytes done.
typedef struct tagCryptProgress {
    int32_t user1;
    int16_t user2;
    int32_t total;
    int32_t done;
} tagCryptProgress;
#pragma pack(pop)
static_assert(sizeof(tagCryptProgress) == 14);

// Called with the caller's progress block after each 4096-byte chunk; 2
// cancels the operation.
typedef uint16_t (*CryptProgressCallback)(tagCryptProgress* progress);

class KVX_API CKVXSecureFile {
  public:
    // Label states.
    static constexpr int16_t kLabelForFile = 1400;
    static constexpr int16_t kLabelFromRule = 1401;
    static constexpr int16_t kLabelForCheck = 1402;
    static constexpr int16_t kLabelFromCaller = 1403;

    // How a change is put in place: a new file renamed over the name (the
    // default), or the new content written into the file itself, which keeps
    // its inode, so programs already holding the file open see the change
    // (in_place_commit.h). Either way a kill leaves the whole old or the
    // whole new content once recoverInterruptedFiles has run.
    enum class CommitMode { ReplaceName, KeepInode };

    CKVXSecureFile();
    ~CKVXSecureFile();
    CKVXSecureFile(const CKVXSecureFile&) = delete;
    CKVXSecureFile& operator=(const CKVXSecureFile&) = delete;

    // Under the folder's rule; 0 with status 1201 when the folder has none. The second path, if given, is
    // wiped afterwards (unless the file was a self-decrypting executable). AutoEncrypt is the same.
    int Encrypt(const char* path, tdKVXVALIDATE* status);
    int AutoEncrypt(const char* path, tdKVXVALIDATE* status);
    int Encrypt(const char* path, const char* second, tdKVXVALIDATE* status);
    int AutoEncrypt(const char* path, const char* second, tdKVXVALIDATE* status);
    // Under the caller's label (signed as the current user), with progress.
    // A label no reader opens (the domestic-edition flag, which
    // KVXLabelSetEncryption sets for every method but 1012 and 1013) is
    // refused before the file is touched: 2 with reason 37. ModifyLabel and
    // ReplaceLabel refuse it alike.
    int Encrypt(const char* path, tdKVXFILE* label, CryptProgressCallback callback,
                tagCryptProgress* progress, tdKVXVALIDATE* status);

    // On success `temporary` (261 bytes) receives the path of the temporary
    // used (already gone), else an empty string.
    int Decrypt(const char* path, char* temporary, tdKVXVALIDATE* status);
    int AutoDecrypt(const char* path, char* temporary, tdKVXVALIDATE* status);
    int Decrypt(const char* path, CryptProgressCallback callback, tagCryptProgress* progress,
                tdKVXVALIDATE* status);

    // The body under a new label in one pass: decrypted and encrypted again
    // chunk by chunk, no plaintext on disk. Under the folder's rule (0 with
    // status 1201 without one) or the caller's label.
    int ModifyLabel(const char* path, tdKVXVALIDATE* status);
    int ModifyLabel(const char* path, tdKVXFILE* label, CryptProgressCallback callback,
                    tagCryptProgress* progress, tdKVXVALIDATE* status);
    // Only the label changes: the new label must have the file's body offset
    // as its length (else 2) and the current user must be in the file's
    // current label (else 5).
    int ReplaceLabel(const char* path, tdKVXFILE* label, tdKVXVALIDATE* status);

    // May the current user open the file: 0 with status 5 (and audit event
    // 12) for a labelled file that does not list him; 1 otherwise, the
    // status saying 1, 4 (device, missing) or 6 (no label).
    int AccessOK(const char* path, tdKVXVALIDATE* status);
    // Whether the file carries a label (its header has the label's text, even
    // when a later check fails, so a damaged protected file is never
    // encrypted twice) or is a self-decrypting executable. The status block
    // receives the label reader's status; a device name or missing file is
    // status 4 and 0.
    int IsFileSecure(const char* path, tdKVXVALIDATE* status);

    // 1 when the name part is NUL, CON, AUX, PRN, EMMXXXX0 or XMSXXXX0
    // (case ignored, no extension).
    static int FileIsDevice(const char* path);

    // ---- stream decryption (secure_file_stream.cpp) ---------------------------------
    // The driver's stream requests: a labelled file's body decrypted piece by
    // piece into the caller's buffers, without a temporary. Each returns 1
    // success, 2 failure, 5 not a member (audit event 12), 6 no readable
    // label or 12 (auto mode and a label without auto-encrypt). The label
    // bytes are read only within `labelLength`. The stream itself is one per
    // process (one stream at a time, guarded); a new Init ends a running one.
    uint16_t KVXSAFEValidateLabel(const uint8_t* label, uint32_t labelLength, const char* path);
    // On success the first 662 label bytes (the caller has room for them)
    // receive the header image, with the label length as read.
    uint16_t KVXSAFEDecryptInit(uint8_t* label, uint32_t labelLength, const uint8_t* input,
                                uint16_t inputLength, uint8_t* output, uint16_t outputRoom, const char* path);
    // The output room must hold the input and the bytes the cipher holds
    // back from earlier calls (else 2, nothing written); *produced receives
    // the bytes written.
    uint16_t KVXSAFEDecryptUpdate(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                                  uint32_t outputRoom, uint32_t* produced);
    // Decrypts the last input, if any, and ends the stream (also when it
    // refuses: a room too small for that input and the held-back bytes).
    uint16_t KVXSAFEDecryptFinal(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                                 uint32_t outputRoom, uint32_t* produced);

    // How a finished result takes the file's place (see CommitMode).
    void SetCommitMode(CommitMode mode) { commitMode_ = mode; }
    CommitMode GetCommitMode() const { return commitMode_; }

  private:
    int encryptUnderRule(const char* path, const char* second, tdKVXVALIDATE* status);
    int modifyUnderRule(const char* path, tdKVXVALIDATE* status);
    uint16_t encryptWorker(tdKVXFILE& label, const char* second);
    uint16_t decryptWorker();
    uint16_t modifyWorker(tdKVXFILE& label);
    int finish(uint16_t result, tdKVXVALIDATE* status);
    int refuseUnreadableLabel(tdKVXVALIDATE* status);
    bool setPath(const char* path);
    bool progressStep(uint64_t done);

    // Fields in the order the system keeps them.
    int32_t sourceHandle_ = -1;
    int32_t targetHandle_ = -1;
    char temporaryPath_[261] = {};
    char encryptionTemporaryPath_[261] = {};
    char path_[261] = {};
    int16_t result_ = 0;
    uint32_t attributes_ = 0;
    tagCryptProgress progressCopy_{};
    CryptProgressCallback callback_ = nullptr;
    tagCryptProgress* progress_ = nullptr;
    tdKVXFILE label_{};
    int16_t labelState_ = 0;
    int32_t autoMode_ = 0;
    std::string lastTemporary_;  // the temporary of the last decryption
    CommitMode commitMode_ = CommitMode::ReplaceName;
};
