/*
 * Builds, signs, checks and stores the label at the start of a protected file: a fixed header,
 * part A (the signature), part B (the encoded access list), then zeros up to the label length,
 * where the body begins. Reading fills the members from the header, decodes part B and only then
 * verifies, because the digest is rebuilt from those members. Writing goes the other way: sign,
 * settle the lengths, lay out the image. The file key stays in FileKey only while it is being
 * wrapped for the entries; afterwards a user gets it back by unwrapping their own entry.
 */
#include "security-library/protection/label.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/win/byte_order.h"
#include "platform/win/secure_memory.h"
#include "platform/win/unique_fd.h"
#include "security-library/core/status.h"
#include "security-library/core/toolkit/md5.h"
#include "security-library/core/value_text.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/new_identifiers.h"
#include "security-library/kernel/user_record_fields.h"
#include "security-library/protection/secure_file_override.h"

namespace kvx = osv::kvx;
namespace win = osv::win;
using namespace osv::kvx::label;

namespace {

// The text of a zero-padded field: up to its first zero byte, at most `limit`
// bytes.
std::string_view fieldText(const std::uint8_t* field, std::size_t width, std::size_t limit) {
    // The view points into the caller's buffer and is valid only as long as that buffer. A field
    // without a zero byte ends at the smaller of `width` and `limit`.
    const char* text = reinterpret_cast<const char*>(field);
    std::size_t length = 0;
    while (length < width && length < limit && text[length] != 0) ++length;
    return {text, length};
}

// Reads up to `length` bytes at `offset`; the bytes read (fewer only at the
// end of the file or on an error).
std::size_t readSome(int fd, std::uint8_t* out, std::size_t length, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < length) {
        // pread takes its own offset, so the descriptor's position is left where the caller had
        // it.
        const ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// Returns only when every byte is written. A failure part way raises and leaves the bytes already
// written in the file.
void writeAll(int fd, const std::uint8_t* data, std::size_t length, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(fd, data + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) kvx::raise(kvx::kFileSys, static_cast<std::int16_t>(errno));
        // A write that makes no progress would repeat forever, so it is reported as a full disk.
        if (n == 0) kvx::raise(kvx::kFileSys, ENOSPC);
        done += static_cast<std::size_t>(n);
    }
}

// Looks as far as byte 12, so the buffer must hold at least 13 bytes. The answer only chooses the
// reason reported with kNoLabel.
bool hasBytePattern(const std::uint8_t* header) {
    return header[1] == 0x01 && header[2] == 0x00 && header[4] == 0x09 && header[7] == 0xA8 &&
           header[11] == 0xDB && header[12] == 0x39;
}

// Whether the DOS image that starts the file is followed by the marker of a
// self-decrypting executable. The image's end is worked out in 64 bits: a
// page count of 0 puts it before the file's start, which holds no marker.
bool hasSelfDecryptingMarker(int fd, const std::uint8_t* header) {
    // With a page count of 3 and 100 bytes in the last page, the end is (3 - 1) * 512 + 100 =
    // 1124.
    const std::int64_t end = (std::int64_t{win::loadU16(header + 4)} - 1) * 512 + win::loadU16(header + 2);
    if (end < 0) return false;
    std::uint8_t probe[kMarkerProbeSize] = {};
    const std::size_t got = readSome(fd, probe, sizeof probe, static_cast<std::uint64_t>(end));
    const std::size_t markerLength = std::strlen(kSelfDecryptingMarker);
    // A file that ends before the marker could be complete has none; without this test the zeros
    // of `probe` would be compared as if read.
    if (got < kMarkerAt + markerLength) return false;
    return std::memcmp(probe + kMarkerAt, kSelfDecryptingMarker, markerLength) == 0;
}

}  // namespace

CKVXLABEL::CKVXLABEL() {
    LabelType.Assign(kTypeKeyed);
    Method.Assign(kvx::kMethodRc4);
    Compression.Assign(kCompressionNone);
    // A setting longer than the header field is cut before it reaches a
    // header, on a character boundary.
    const std::string& info = LabelInfo.Get();
    if (info.size() > kMaxFieldText) LabelInfo.Set(info.substr(0, kvx::fittingLength(info, kMaxFieldText)));
}

CKVXLABEL::~CKVXLABEL() = default;

// ---- making and keying ---------------------------------------------------------------

void CKVXLABEL::newFileKey(CKVXKernel& kernel) {
    // Leaves the new key in FileKey, so a caller must go on to wrapForAll, which wraps it for the
    // entries and clears it. Each key made here gets its own fresh IV.
    kvx::newMaskedKey(kernel, FileKey.GetBytes());
    KeyLength.Set(kFileKeyLength);
    KeyBits.Set(kFileKeyBits);
    kernel.RandomBytes(Iv.data(), kIvSize);
}

// Gives each remaining entry the current FileKey and empties FileKey on success and on failure
// alike. It changes part B, so the label has to be signed again afterwards.
void CKVXLABEL::wrapForAll(CKVXKernel& kernel) {
    auto& entries = AccessList.GetEntries();
    for (auto it = entries.begin(); it != entries.end();) {
        CKVXACLENTRY& entry = **it;
        // A deleted or vanished user cannot open the file any more; an entry
        // for it must not make every new key fail.
        bool drop = kernel.DeletedList.IsDeleted(entry.Id.Get()) != 0;
        if (!drop) {
            try {
                entry.WrapKey(kernel, entry.Id.Get(), FileKey.GetBytes());
            } catch (const CKVXException& e) {
                // Only a user that cannot be found costs an entry its place. Any other error stops
                // the wrapping, and the entries before this one already hold the new key by then.
                if (e.code != kvx::kNotFound) {
                    FileKey.Clear();
                    throw;
                }
                drop = true;
            }
        }
        // erase returns the entry after the removed one: with A, B, C and B dropped, the loop goes
        // on at C without skipping it.
        it = drop ? entries.erase(it) : it + 1;
    }
    FileKey.Clear();
}

// Makes a complete signed label with the current user as creator and signer. The order matters:
// entries first, then their wrapped keys, then the signature over both, then the lengths, which
// need the signature's size.
void CKVXLABEL::New(CKVXKernel& kernel) {
    newFileKey(kernel);
    CreatorId = kernel.CurrentUser.Id;
    SignerId = kernel.CurrentUser.Id;
    CreateDate.SetNow();
    SignDate.SetNow();
    AccessList.Clear();
    Method.Assign(kvx::kMethodInternationalRc4);
    Domestic.Set(0);
    Compression.Assign(kCompressionNone);
    AutoEncrypt.Set(1);
    // While the type is not keyed, UserAddUuid adds entries without a key. Under the keyed type it
    // would look for the current user's entry in the list just cleared.
    LabelType.Assign(kTypeBuilding);
    try {
        UserAddUuid(kernel, CreatorId.Get());
        AddRecoveryEntry(kernel);
        // Set before signing, so that the signed header already carries the final type.
        LabelType.Assign(kTypeKeyed);
        wrapForAll(kernel);
        Sign(kernel);
        ComputeLengths(kernel);
    } catch (...) {
        // wrapForAll clears the key itself, but a failure while the entries are being added comes
        // before it.
        FileKey.Clear();
        throw;
    }
}

// Replaces the file key for all entries, so a body encrypted under the earlier key can no longer
// be read through this label and has to be encrypted again.
void CKVXLABEL::ResetKey(CKVXKernel& kernel) {
    newFileKey(kernel);
    Domestic.Set(0);
    wrapForAll(kernel);
}

// Adds an entry for the super user or, failing that, the primary user. Without a user database,
// such a user or a record long enough to hold an id, the label simply gets no such entry.
void CKVXLABEL::AddRecoveryEntry(CKVXKernel& kernel) {
    if (!kernel.UserDb) return;
    kvx::SecureBytes data;
    if (!kernel.UserDb->FindSuperUser(data) && !kernel.UserDb->FindPrimaryUser(data)) return;
    if (data.size() < kvx::kUserRecordIdAt + kvx::kUuidSize) return;
    tdKVXUUID id{};
    std::memcpy(&id, data.data() + kvx::kUserRecordIdAt, kvx::kUuidSize);
    UserAddUuid(kernel, id).EntryType.Set(kEntryGroup);
}

void CKVXLABEL::GetKeys(CKVXKernel& kernel, tdKVXLABELKEYS& keys) const {
    const tdKVXUUID& me = kernel.CurrentUser.Id.Get();
    const CKVXACLENTRY& entry = AccessList.Find(me);
    // The key is unwrapped into a wiping buffer and copied out last, so `keys` is untouched when
    // the unwrapping throws.
    kvx::SecureArray<kFileKeyLength> key;
    entry.UnwrapKey(kernel, me, key->data());
    std::memcpy(keys.key, key->data(), kFileKeyLength);
    std::memcpy(keys.iv, Iv.data(), kIvSize);
}

CKVXACLENTRY& CKVXLABEL::UserAddUuid(CKVXKernel& kernel, const tdKVXUUID& id) {
    auto entry = std::make_unique<CKVXACLENTRY>();
    entry->Id.Set(id);
    // In a keyed label the newcomer needs the existing file key, and the only way to it is the
    // current user's own entry. So only someone who can already open the file can add a user to
    // it.
    if (LabelType == kTypeKeyed) {
        const tdKVXUUID& me = kernel.CurrentUser.Id.Get();
        try {
            AccessList.Find(me).UnwrapKey(kernel, me, FileKey.GetBytes());
            entry->WrapKey(kernel, id, FileKey.GetBytes());
        } catch (...) {
            FileKey.Clear();
            throw;
        }
        FileKey.Clear();
    }
    // Taken before the move: the entry lives on the heap and stays at its address when its owner
    // changes. Appending comes last, so a failed wrap leaves the list as it was.
    CKVXACLENTRY& added = *entry;
    AccessList.Append(std::move(entry));
    return added;
}

// ---- setters ------------------------------------------------------------------------------

void CKVXLABEL::SetEncryption(std::uint16_t method) {
    // Only the choice is recorded. The key, the IV and a body already encrypted under another
    // method stay as they are.
    switch (method) {
        case 1000:
        case 1001:
        case 1002:
        case 1005:
        case 1006:
        case 1008:
        case 1012:
        case 1013:
        case 1014:
            break;
        default:
            kvx::refuseValue(CKVXALGMETHOD::kClassNumber);
    }
    Method.Assign(method);
    // Only the two 40-bit methods may leave this edition; a label with any
    // other is refused by every reader of it.
    const bool exportable = method == kvx::kMethodInternationalRc4 || method == kvx::kMethodInternationalDes;
    Domestic.Set(exportable ? 0 : 1);
}

void CKVXLABEL::SetType(CKVXKernel& kernel, std::uint16_t type) {
    CKVXLABELTYPE::Check(type);
    // Asking for the type the label already has must change nothing; otherwise setting keyed twice
    // would replace the file key.
    if (LabelType == type) return;
    LabelType.Assign(type);
    if (type == kTypeKeyed) {
        ResetKey(kernel);
    } else if (type == kTypeBuilding) {
        // The users stay listed but lose their wrapped keys. Going back to keyed makes a new key
        // and does not bring the old one back.
        for (auto& entry : AccessList.GetEntries()) entry->DropKey();
    }
}

void CKVXLABEL::SetFileName(std::string_view path) {
    // The limit counts bytes and is checked here, so that a name is refused rather than cut when
    // the header is built.
    if (path.size() > kMaxFieldText) kvx::refuseValue(CKVXFILENAME::kClassNumber);
    FileName.Set(path);
}

// ---- header image ---------------------------------------------------------------------------

void CKVXLABEL::BuildHeader(std::uint8_t* out) const {
    // Gaps and the unused ends of text fields must be zero, since the digest covers them and a
    // reader rebuilds this image to check it.
    std::memset(out, 0, kHeaderSize);
    win::storeU32(out + kLabelLengthAt, LabelLength);
    win::storeU16(out + kPartALengthAt, static_cast<std::uint16_t>(PartALength));
    kvx::copyToField(SignatureText.Get(), reinterpret_cast<char*>(out + kTextAt), kTextSize);
    kvx::copyToField(LabelInfo.Get(), reinterpret_cast<char*>(out + kInfoAt), kMaxFieldText);
    win::storeU16(out + kTypeAt, LabelType.Get());
    win::storeU16(out + kVersionMajorAt, static_cast<std::uint16_t>(Version.GetMajor()));
    win::storeU16(out + kVersionMinorAt, static_cast<std::uint16_t>(Version.GetMinor()));
    win::storeU16(out + kMethodAt, Method.Get());
    win::storeU16(out + kCompressionAt, Compression.Get());
    win::storeU16(out + kEntryCountAt, EntryCount.Get());
    win::storeU16(out + kPartBLengthAt, static_cast<std::uint16_t>(PartBLength));
    win::storeU16(out + kKeyLengthAt, KeyLength.Get());
    win::storeU16(out + kKeyBitsAt, KeyBits.Get());
    win::storeU16(out + kAutoEncryptAt, static_cast<std::uint16_t>(AutoEncrypt.Get()));
    win::storeU16(out + kDomesticAt, static_cast<std::uint16_t>(Domestic.Get()));
    std::memcpy(out + kIvAt, Iv.data(), kIvSize);
    SignerId.Get20(out + kSignerAt);
    kvx::writePublicDate(SignDate.Get(), out + kSignDateAt);
    CreatorId.Get20(out + kCreatorAt);
    kvx::writePublicDate(CreateDate.Get(), out + kCreateDateAt);
    kvx::writePublicDate(FileDate.Get(), out + kFileDateAt);
    kvx::copyToField(FileName.Get(), reinterpret_cast<char*>(out + kFileNameAt), kMaxFieldText);
}

// Verify computes its digest from a header rebuilt out of these members, so each signed field must
// be loaded here in a form that BuildHeader writes back byte for byte. The values are unproven
// until Verify has passed.
void CKVXLABEL::ParseHeader(const std::uint8_t* in) {
    LabelLength = win::loadU32(in + kLabelLengthAt);
    PartALength = win::loadU16(in + kPartALengthAt);
    SignatureText.Set(fieldText(in + kTextAt, kTextSize, kTextSize));
    LabelInfo.Set(fieldText(in + kInfoAt, kInfoSize, kMaxFieldText));
    LabelType.Assign(win::loadU16(in + kTypeAt));
    Version.Set(static_cast<std::int16_t>(win::loadU16(in + kVersionMajorAt)),
                static_cast<std::int16_t>(win::loadU16(in + kVersionMinorAt)));
    Method.Assign(win::loadU16(in + kMethodAt));
    Compression.Assign(win::loadU16(in + kCompressionAt));
    EntryCount.Assign(win::loadU16(in + kEntryCountAt));
    PartBLength = win::loadU16(in + kPartBLengthAt);
    KeyLength.Assign(win::loadU16(in + kKeyLengthAt));
    KeyBits.Assign(win::loadU16(in + kKeyBitsAt));
    AutoEncrypt.Assign(win::loadU16(in + kAutoEncryptAt));
    Domestic.Assign(win::loadU16(in + kDomesticAt));
    std::memcpy(Iv.data(), in + kIvAt, kIvSize);
    SignerId.Set20(in + kSignerAt);
    SignDate.Set(kvx::readPublicDate(in + kSignDateAt));
    CreatorId.Set20(in + kCreatorAt);
    CreateDate.Set(kvx::readPublicDate(in + kCreateDateAt));
    FileDate.Set(kvx::readPublicDate(in + kFileDateAt));
    FileName.Set(fieldText(in + kFileNameAt, kFileNameSize, kMaxFieldText));
}

// ---- signature --------------------------------------------------------------------------------

void CKVXLABEL::ComputeDigest() {
    std::uint8_t header[kHeaderSize];
    BuildHeader(header);
    // The bytes before kSignedFrom count as zeros in signing and verifying alike, so values stored
    // there can change without breaking the signature. Sign runs before ComputeLengths settles
    // part A's length and the label length.
    std::memset(header, 0, kSignedFrom);
    kvx::toolkit::Md5 md5;
    md5.update(header, sizeof header);
    // Part A is the signature itself and stays out of the digest; so does the zero padding after
    // part B.
    const auto& partB = AccessList.PartB();
    md5.update(partB.data(), partB.size());
    md5.final(Digest.data());
}

// The signer and the sign date must be set before this call, since they are part of what is
// signed.
void CKVXLABEL::Sign(CKVXKernel& kernel) {
    // Encoding comes first: the count, part B's length and the digest all use its result.
    AccessList.Encode(kernel.DeletedList);
    // The count and part B's length are settled before the digest, so the
    // signature covers the header as it is stored.
    EntryCount.Assign(static_cast<std::uint16_t>(AccessList.Size()));
    PartBLength = AccessList.PartBLength();
    ComputeDigest();

    std::vector<std::uint8_t> partA(kRsaRoom);
    tdKVXCRYPT rq{};
    rq.input = Digest.data();
    rq.inputLength = static_cast<std::uint16_t>(Digest.size());
    rq.output = partA.data();
    rq.outputRoom = kRsaRoom;
    tdKVXVALIDATE status{};
    CryptoKeyObject key = kernel.CurrentUser.PrivateKeyObject.get();
    if (!kernel.EncryptPrivate(&rq, &key, &status)) kvx::raise(status.code, status.reason);
    Signature.Set(partA.data(), rq.outputProduced);
}

void CKVXLABEL::ComputeLengths(CKVXKernel& kernel) {
    // Signs only when there is no signature at all. After a change to a signed label the caller
    // must call Sign itself, as WriteToBuffer does.
    if (Signature.GetLength() == 0) Sign(kernel);
    PartALength = Signature.GetLength();
    PartBLength = AccessList.PartBLength();
    const std::uint64_t length = raisedLabelLength(LabelLength, PartALength, PartBLength);
    // The length is held in 64 bits so that one too large for the header's 32-bit field is
    // refused; 4294967296 would otherwise be stored as 0.
    if (length > std::numeric_limits<std::uint32_t>::max()) kvx::raise(kvx::kBadArea);
    LabelLength = static_cast<std::uint32_t>(length);
}

void CKVXLABEL::Verify(CKVXKernel& kernel) {
    osv::kvx::toolkit::KeyObject key;
    try {
        // This error is caught below like a failed lookup, so a missing user database also comes
        // out as kBadSignature.
        if (!kernel.UserDb) kvx::raise(kvx::kNotOpen);
        const std::string signer = kernel.UserDb->NameById(SignerId.Id());
        kernel.PublicKeyOfUser(signer, key.slot());
    } catch (const CKVXException&) {
        // Only a signer that was deleted may go unchecked (its files stay
        // usable); an unknown one may be forged.
        const bool deleted = kernel.DeletedList.IsDeleted(SignerId.Get()) != 0;
        // The reason lets a caller tell a deleted signer from a forged label. The header,
        // signature and access list are already loaded at this point, so a caller that accepts
        // this case has a filled label.
        kvx::raise(kvx::kBadSignature, deleted ? kReasonSignerGone : 0);
    }
    std::vector<std::uint8_t> recovered(kRsaRoom);
    tdKVXCRYPT rq{};
    rq.input = Signature.GetBytes();
    rq.inputLength = Signature.GetLength();
    rq.output = recovered.data();
    rq.outputRoom = kRsaRoom;
    CryptoKeyObject handle = key.get();
    if (!kernel.DecryptPublic(&rq, &handle)) kvx::raise(kvx::kBadSignature);
    ComputeDigest();
    // The lengths are compared first, so a recovered block that merely begins with the right
    // digest is refused too.
    if (rq.outputProduced != Digest.size() ||
        std::memcmp(recovered.data(), Digest.data(), Digest.size()) != 0)
        kvx::raise(kvx::kBadSignature);
}

// ---- reading -------------------------------------------------------------------------------------

void CKVXLABEL::checkHeaderText(int fd, const std::uint8_t* header) const {
    // Compares with the text this object expects, so it must run before ParseHeader, which
    // replaces SignatureText with the file's. Past this line the method always raises; the tests
    // below only pick the reason.
    if (fieldText(header + kTextAt, kTextSize, kTextSize) == SignatureText.Get()) return;
    if (hasBytePattern(header)) kvx::raise(kvx::kNoLabel, kReasonBytePattern);
    if (header[0] == 'M' && header[1] == 'Z' && hasSelfDecryptingMarker(fd, header))
        kvx::raise(kvx::kNoLabel, kReasonSelfDecrypting);
    kvx::raise(kvx::kNoLabel);
}

void CKVXLABEL::readParts(CKVXKernel& kernel, const std::uint8_t* partA, std::size_t partALength,
                          const std::uint8_t* partB, std::size_t partBLength, std::uint64_t available) {
    // The label length is the body's offset: it must hold the parts, and a
    // body cannot start past the end of what is there.
    const std::uint64_t minimum = kHeaderSize + std::uint64_t{partALength} + partBLength;
    // With parts of 128 and 200 bytes, the label length must be at least the header size plus 328.
    // It may equal `available`, as in a label without a body.
    if (LabelLength < minimum || LabelLength > available) kvx::raise(kvx::kBadArea);
    Signature.Set(partA, static_cast<std::uint16_t>(partALength));
    // Decoded before Verify, whose digest covers part B.
    AccessList.Decode(partB, partBLength);
    Verify(kernel);
}

void CKVXLABEL::ReadFromFile(CKVXKernel& kernel, int fd) {
    std::uint8_t header[kHeaderSize];
    if (readSome(fd, header, kHeaderSize, 0) < kHeaderSize) kvx::raise(kvx::kNoLabel);
    checkHeaderText(fd, header);
    ParseHeader(header);
    if (Domestic.IsSet()) kvx::raise(kvx::kLabelUs);

    // Both part lengths come from 16-bit header fields, so an unverified header can ask for at
    // most 65535 bytes for each buffer.
    std::vector<std::uint8_t> partA(PartALength);
    if (readSome(fd, partA.data(), partA.size(), kHeaderSize) < partA.size()) kvx::raise(kvx::kNoLabel);
    std::vector<std::uint8_t> partB(PartBLength);
    if (readSome(fd, partB.data(), partB.size(), kHeaderSize + partA.size()) < partB.size())
        kvx::raise(kvx::kNoLabel);
    struct stat st {};
    if (::fstat(fd, &st) != 0) kvx::raise(kvx::kFileSys, static_cast<std::int16_t>(errno));
    readParts(kernel, partA.data(), partA.size(), partB.data(), partB.size(),
              static_cast<std::uint64_t>(st.st_size));
}

void CKVXLABEL::Read(CKVXKernel& kernel, const std::string& path) {
    // Declared before the descriptor and so destroyed after it: the override lasts until the file
    // is closed.
    kvx::FileOverrideGuard override(path);
    win::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // Whatever keeps the file from opening is reported as kNoLabel, so a caller cannot tell a
    // missing file from an unlabelled one here.
    if (!fd) kvx::raise(kvx::kNoLabel);
    ReadFromFile(kernel, fd.get());
}

void CKVXLABEL::ReadFromBuffer(CKVXKernel& kernel, const std::uint8_t* data, std::size_t size) {
    if (!data || size < kHeaderSize) kvx::raise(kvx::kNoLabel);
    ParseHeader(data);
    if (Domestic.IsSet()) kvx::raise(kvx::kLabelUs);
    // Subtracting avoids overflow, and the second test runs only once part A is known to fit. With
    // 100 bytes after the header, parts of 64 and 50 are refused because only 36 remain.
    if (size - kHeaderSize < PartALength || size - kHeaderSize - PartALength < PartBLength)
        kvx::raise(kvx::kNoLabel);
    const std::uint8_t* partA = data + kHeaderSize;
    // The whole buffer counts as available, so it must reach the body's start and not just the end
    // of part B.
    readParts(kernel, partA, PartALength, partA + PartALength, PartBLength, size);
}

// ---- writing --------------------------------------------------------------------------------------

std::vector<std::uint8_t> CKVXLABEL::WriteToBuffer(CKVXKernel& kernel) {
    // Whoever writes the label becomes its signer, because Sign uses the current user's private
    // key. Both fields are set first so that the signature covers them.
    SignerId = kernel.CurrentUser.Id;
    SignDate.SetNow();
    Sign(kernel);
    ComputeLengths(kernel);
    // Zeros from part B's end to the label length: a removed entry's wrapped
    // key must not stay in the file.
    std::vector<std::uint8_t> image(LabelLength, 0);
    BuildHeader(image.data());
    std::memcpy(image.data() + kHeaderSize, Signature.GetBytes(), PartALength);
    const auto& partB = AccessList.PartB();
    if (!partB.empty()) std::memcpy(image.data() + kHeaderSize + PartALength, partB.data(), partB.size());
    return image;
}

void CKVXLABEL::WriteToFile(CKVXKernel& kernel, int fd) {
    // Kept because WriteToBuffer may change LabelLength; 0 means the label has no earlier length
    // to protect.
    const std::uint32_t before = LabelLength;
    const std::vector<std::uint8_t> image = WriteToBuffer(kernel);
    if (before != 0 && image.size() != before) {
        // A label that grew would be written over the start of the body
        // behind it: the body has to move first, which is not a label's work.
        struct stat st {};
        if (::fstat(fd, &st) != 0) kvx::raise(kvx::kFileSys, static_cast<std::int16_t>(errno));
        // If a label of 1024 bytes became 1536 in a file of 5000, body bytes 1024 to 1535 would be
        // lost, so it is refused. A file of exactly 1024 has no body and is written.
        if (static_cast<std::uint64_t>(st.st_size) > before) {
            // Puts the body's offset back to match the untouched file; the new signature and sign
            // date stay in the object.
            LabelLength = before;
            kvx::raise(kvx::kBadArea);
        }
    }
    // Only the label's own bytes are written; the file is neither cut nor synced here.
    writeAll(fd, image.data(), image.size(), 0);
}

void CKVXLABEL::Write(CKVXKernel& kernel, const std::string& path) {
    kvx::FileOverrideGuard override(path);
    // There is no O_CREAT, so the file must already exist. Read access is asked for as well as
    // write.
    win::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) kvx::raise(kvx::kFileSys, static_cast<std::int16_t>(errno));
    WriteToFile(kernel, fd.get());
}
