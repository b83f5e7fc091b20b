#pragma once
// CKVXLABEL: the signed label at the start of every protected file and every
// folder rule file (layout in label_layout.h). It says who may open the
// file, which cipher encrypted it, the clear IV and, for each user, the file
// key wrapped with that user's RSA public key.
//
// Trust: a label is accepted only when part A, opened with the signer's
// public key, is the MD5 digest of the header as stored (bytes 0..5 zero)
// followed by part B. A signer the user database no longer knows is
// BadSignature (16, 2009) only when the identifier is on the deleted list
// (callers accept that reason, so deleted users' files stay usable); any
// other unknown signer is (16, 0).
//
// Lengths: the label length is the body's offset. A read keeps it while the
// parts still fit (the body need not move); writes raise it in steps of
// 1024, never lower it. After a read, LabelLength is the offset of the body
// as stored: callers that need the body take it before anything re-signs
// the label (a larger current key may raise it by 1024).
//
// Every write re-signs the label as the current user and zero-fills from
// the end of part B to the label length, so no removed entry's wrapped key
// stays behind. Nothing is written when reading fails. A write goes over the
// start of the file in place and is not crash-safe by itself: the protected
// -file operations write labels into a temporary and replace the file with
// it. Reads and writes on a caller's descriptor use positioned I/O and leave
// its offset where it was.
//
// Every operation throws CKVXException (the exported functions catch it).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "security-library/core/date.h"
#include "security-library/core/uuid.h"
#include "security-library/core/value_classes.h"
#include "security-library/kvx.h"
#include "security-library/protection/acl_list.h"
#include "security-library/protection/label_layout.h"

class CKVXKernel;

class CKVXLABEL {
  public:
    // Every member at its initial value; the information text is the
    // library's "LabelInfo" setting, cut to 255 bytes on a character
    // boundary; the file date is now.
    CKVXLABEL();
    CKVXLABEL(const CKVXLABEL&) = delete;
    CKVXLABEL& operator=(const CKVXLABEL&) = delete;
    ~CKVXLABEL();

    // ---- making and keying --------------------------------------------------------
    // A new label for the current user: a new 40-bit file key and IV, the
    // creator's user entry and the recovery entry (the first super user,
    // else the first primary user, as a group entry), method 1012,
    // auto-encrypt on, type 3201, the key wrapped for every entry, signed.
    void New(CKVXKernel& kernel);
    // A new file key and IV wrapped for every entry; the domestic flag is
    // cleared. Entries whose user is deleted or no longer in the user
    // database are dropped; other lookup failures fail.
    void ResetKey(CKVXKernel& kernel);
    // The recovery entry of New.
    void AddRecoveryEntry(CKVXKernel& kernel);
    // The current user's file key and the IV into keys (written only on
    // success): NotFound (10) for a non-member.
    void GetKeys(CKVXKernel& kernel, tdKVXLABELKEYS& keys) const;

    // ---- reading --------------------------------------------------------------------
    // Reads and checks the label at the start of an open file. The checks
    // run in a fixed order, which decides the reason: short header (15, 0);
    // another text: the fixed byte pattern (15, 2000), a self-decrypting
    // executable (15, 2010), else (15, 0); header values (2, n); the
    // domestic flag (37, 0); short part A or B (15, 0); a label length below
    // 662 + A + B or past the end of the file (7, 0); part B entries (7, 0)
    // or (2, n); the signature (16, ...).
    void ReadFromFile(CKVXKernel& kernel, int fd);
    // The same for the file at path, opened read-only under the driver's
    // override for this process (a failed open is (15, 0)).
    void Read(CKVXKernel& kernel, const std::string& path);
    // The same from a label image of `size` bytes, without the text, byte
    // pattern and executable tests.
    void ReadFromBuffer(CKVXKernel& kernel, const std::uint8_t* data, std::size_t size);

    // ---- writing --------------------------------------------------------------------
    // Signs as the current user now and writes header, part A, part B and
    // zeros to the label length at the start of the open file. A label that
    // had a length and now needs another is refused with BadArea (7, 0),
    // nothing written, when the file holds bytes past the old length: they
    // are the body, which the new label would overwrite. A failed write is
    // FileSys (6, errno); the file is left as far as it was written.
    void WriteToFile(CKVXKernel& kernel, int fd);
    // The same into the existing file at path (never created), opened under
    // the driver's override; a failed open is (6, errno).
    void Write(CKVXKernel& kernel, const std::string& path);
    // The label as stored (header, part A, part B, zeros to the label
    // length), signed as the current user now.
    std::vector<std::uint8_t> WriteToBuffer(CKVXKernel& kernel);

    // ---- header image and signature -----------------------------------------------
    // The members into a 662-byte header image, and back. The parser takes
    // the type, method, compression and flags as stored (no range checks)
    // and the texts up to their first zero byte, at most 255 bytes.
    void BuildHeader(std::uint8_t* out) const;
    void ParseHeader(const std::uint8_t* in);
    // Drops deleted identifiers, encodes part B, takes the entry count and
    // part B's length, digests the header and part B and signs the digest
    // with the current user's private key.
    void Sign(CKVXKernel& kernel);
    // Part A's length from the signature (signing first when there is none)
    // and the label length raised to hold header, part A and part B.
    void ComputeLengths(CKVXKernel& kernel);
    // MD5 of the header image (bytes 0..5 zero) followed by part B, into Digest.
    void ComputeDigest();
    // Checks part A against the signer's public key and the digest.
    void Verify(CKVXKernel& kernel);

    // ---- members' setters with their checks ---------------------------------------
    // 1000, 1001, 1002, 1005, 1006, 1008, 1012, 1013, 1014, else (2, 62);
    // the domestic flag is 0 for 1012 and 1013, 1 for the others.
    void SetEncryption(std::uint16_t method);
    // 3200..3203, else (2, 57); the same type changes nothing; 3201 makes a
    // new key (ResetKey), 3202 frees every wrapped key.
    void SetType(CKVXKernel& kernel, std::uint16_t type);
    // At most 255 bytes, else (2, 83): the header field holds no more, and
    // a cut path would name another file.
    void SetFileName(std::string_view path);

    // ---- access list --------------------------------------------------------------
    // Appends a user entry for the identifier (a second one for a user
    // already listed). In a keyed label (3201) the file key is taken from
    // the current user's entry (NotFound when there is none) and wrapped for
    // the new entry first.
    CKVXACLENTRY& UserAddUuid(CKVXKernel& kernel, const tdKVXUUID& id);

    // ---- members, in order ------------------------------------------------------------
    CKVXLABELTEXT SignatureText;
    std::uint32_t LabelLength = 0;
    CKVXVERSION Version{1, 0};
    CKVXLABELTYPE LabelType;      // 3201 at construction
    CKVXALGMETHOD Method;         // 1002 at construction
    CKVXCOMPRESSION Compression;  // 3101 at construction
    CKVXAUTOENCRYPT AutoEncrypt;
    std::uint32_t PartALength = 0;
    std::uint32_t PartBLength = 0;
    CKVXACLCOUNT EntryCount;
    std::array<std::uint8_t, osv::kvx::label::kIvSize> Iv{};
    CKVXUUID SignerId;
    CKVXDATE SignDate;
    CKVXUUID CreatorId;
    CKVXDATE CreateDate;
    CKVXDATE FileDate;
    CKVXFILENAME FileName;
    CKVXLABELINFO LabelInfo;
    CKVXSIGNATURE Signature;
    CKVXBOOL Domestic;
    CKVXUSHORT KeyLength;
    CKVXUSHORT KeyBits;
    CKVXACLLIST AccessList;
    std::array<std::uint8_t, 16> Digest{};
    CKVXSYMKEY FileKey;

  private:
    void newFileKey(CKVXKernel& kernel);
    void wrapForAll(CKVXKernel& kernel);
    void checkHeaderText(int fd, const std::uint8_t* header) const;
    void readParts(CKVXKernel& kernel, const std::uint8_t* partA, std::size_t partALength,
                   const std::uint8_t* partB, std::size_t partBLength, std::uint64_t available);
};
