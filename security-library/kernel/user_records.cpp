/*
 * Converts a user object to and from the bytes of its database records. User and mini records
 * share one scheme: a fixed part holds a table of lengths, and the areas follow in table order
 * with nothing between them, so an area's place is known only by adding up the lengths before it.
 * Writers zero the fixed part, fill its fields and then append the areas; readers check the total
 * length first and walk the same table. The order of the two member tables is therefore part of
 * the stored format.
 */
#include "security-library/kernel/user_records.h"

#include <algorithm>
#include <cstring>

#include "platform/win/byte_order.h"
#include "platform/win/text.h"
#include "security-library/core/status.h"

namespace osv::kvx {
namespace {

// The areas of a user record in table order; null for the spare area, which
// is written empty and skipped when read, and the provider part, which is
// handled on its own.
using UserArea = CKVXBuffer CKVXUSER::*;
// The position here is the index of the length word as well as the order of the bytes, so moving
// an entry makes stored records load into the wrong members. Null entries must be handled before
// the table is used, since a null member pointer cannot be followed.
constexpr UserArea kUserAreas[kUserRecordAreaCount] = {
    nullptr,  // public key: the key value's bytes
    &CKVXUSER::PrivateKeyUnderOwnKey,
    &CKVXUSER::ReservedArea,
    &CKVXUSER::KeyCheckValue,
    &CKVXUSER::OwnKeyUnderPassword,
    &CKVXUSER::HolderCopy,
    &CKVXUSER::OwnKeyUnderKernelKey,
    nullptr,  // spare
    &CKVXUSER::KeyCopy,
    &CKVXUSER::OtpKeyUnderPublicKey,
    &CKVXUSER::OtpKeyForHolder,
    nullptr,  // key-provider part
};

// Has no null entries, so the mini reader and writer can loop over it without special cases.
constexpr UserArea kMiniAreas[kMiniRecordAreaCount] = {
    &CKVXUSER::KeyCheckValue,
    &CKVXUSER::WorkstationKeyArea,
    &CKVXUSER::KernelKeyArea,
    &CKVXUSER::SecondKeyUnderPassword,
    &CKVXUSER::SecondKeyUnderPublicKey,
    &CKVXUSER::OwnKeyUnderPassword,
    &CKVXUSER::HolderCopy,
    &CKVXUSER::KeyCopy,
};

// Appends areas one after the other, each length into its word of the
// table; refuses (7) what does not fit.
class AreaWriter {
  public:
    // The start must not lie beyond the end of out, or the room left would wrap round to a huge
    // number. Both record writers make sure of this by checking for the fixed part first.
    AreaWriter(std::span<std::uint8_t> out, std::size_t lengthsAt, std::size_t start)
        : out_(out), lengthsAt_(lengthsAt), at_(start) {}

    void put(std::size_t index, const std::uint8_t* bytes, std::size_t length) {
        // The first test keeps the length within its 16-bit word, the second within the buffer.
        // With 400 bytes and the position at 362, an area of 38 fits and one of 39 is refused
        // before anything of it is copied.
        if (length > 0xFFFF || length > out_.size() - at_) raise(kBadArea);
        if (length) std::memcpy(out_.data() + at_, bytes, length);
        win::storeU16(out_.data() + lengthsAt_ + 2 * index, static_cast<std::uint16_t>(length));
        at_ += length;
    }
    void put(std::size_t index, const CKVXBuffer& area) { put(index, area.GetPointer(), area.GetLength()); }
    std::span<std::uint8_t> rest() { return out_.subspan(at_); }
    // Makes no check of its own: n must be no more than what was written into rest().
    void advance(std::size_t n) { at_ += n; }
    std::size_t end() const { return at_; }

  private:
    std::span<std::uint8_t> out_;
    std::size_t lengthsAt_;
    std::size_t at_;
};

std::uint16_t lengthAt(std::span<const std::uint8_t> data, std::size_t lengthsAt, std::size_t index) {
    return win::loadU16(data.data() + lengthsAt + 2 * index);
}

// A fixed part and areas, of exactly the length they announce.
void checkAnnounced(std::span<const std::uint8_t> data, std::size_t fixedSize, std::size_t lengthsAt,
                    std::size_t count) {
    // Comes first because the length words can be read only once the fixed part is known to be
    // there.
    if (data.size() < fixedSize) raise(kBadArea);
    std::size_t length = fixedSize;
    for (std::size_t i = 0; i < count; ++i) length += lengthAt(data, lengthsAt, i);
    // Longer data is refused as well as shorter. A mini record with areas of 16 and 20 bytes and
    // six empty ones must be exactly 152 + 36 = 188 bytes.
    if (length != data.size()) raise(kBadArea);
}

}  // namespace

void checkUserRecordData(std::span<const std::uint8_t> data) {
    checkAnnounced(data, kUserRecordFixedSize, kUserRecordAreaLengthsAt, kUserRecordAreaCount);
    const std::size_t provider = lengthAt(data, kUserRecordAreaLengthsAt, kAreaKeyProvider);
    if (provider == 0) return;
    // The provider part is last: its head says how much data follows.
    if (provider < CKVXKeyProvider::kHeaderSize) raise(kBadArea);
    // Counting back from the end finds the head only because the total length has been checked and
    // this part is last.
    const std::uint8_t* head = data.data() + data.size() - provider;
    // The two lengths must agree: if the word at 4 in the head says 10, the table must say 72 + 10
    // = 82.
    if (provider != CKVXKeyProvider::kHeaderSize + win::loadU16(head + 4)) raise(kBadArea);
}

void checkMiniRecordData(std::span<const std::uint8_t> data) {
    checkAnnounced(data, kMiniRecordFixedSize, kMiniRecordAreaLengthsAt, kMiniRecordAreaCount);
}

void checkDeleteListRecordData(std::span<const std::uint8_t> data) {
    if (data.size() != kDeleteListRecordSize) raise(kBadArea);
}

// ---- user record ------------------------------------------------------------------

std::size_t WriteUserRecord(const CKVXUSER& user, std::span<std::uint8_t> out) {
    if (out.size() < kUserRecordFixedSize) raise(kBadArea);
    // Clears the unused bytes up to 362 and the word at 286, which the public record's writer
    // leaves alone; otherwise old buffer contents would get into the stored record.
    std::fill_n(out.begin(), kUserRecordFixedSize, 0);
    win::storeU16(out.data() + kUserRecordFullFlagAt, static_cast<std::uint16_t>(user.FullRecord));
    user.UserToPublic(out.data());
    AreaWriter w(out, kUserRecordAreaLengthsAt, kUserRecordFixedSize);
    for (std::size_t i = 0; i < kAreaKeyProvider; ++i) {
        if (i == kAreaPublicKey)
            w.put(i, user.PublicKey.GetBytes());
        else if (i == kAreaSpare)
            w.put(i, nullptr, 0);
        else
            w.put(i, user.*kUserAreas[i]);
    }
    // The provider writes straight into the room left and returns its length, so that length is
    // stored by hand, at 320 + 2 * 11 = 342, and the position moved on to make end() count it.
    const std::size_t provider = user.KeyProvider.Write(w.rest().data(), w.rest().size());
    win::storeU16(out.data() + kUserRecordProviderLengthAt, static_cast<std::uint16_t>(provider));
    w.advance(provider);
    return w.end();
}

SecureBytes WriteUserRecord(const CKVXUSER& user) {
    SecureBytes data(kRecordLimit);
    // Written at the largest size and then cut to the length used; a user whose areas do not fit
    // is refused and not given a larger buffer.
    data.resize(WriteUserRecord(user, data));
    return data;
}

void ReadUserRecord(CKVXUSER& user, std::span<const std::uint8_t> data) {
    // Must stay ahead of everything else: the reads below rely on it for their bounds, and data of
    // the wrong length leaves the user untouched.
    checkUserRecordData(data);
    user.UserFromPublic(data.data());
    std::size_t at = kUserRecordFixedSize;
    for (std::size_t i = 0; i < kAreaKeyProvider; ++i) {
        const std::uint16_t n = lengthAt(data, kUserRecordAreaLengthsAt, i);
        const std::uint8_t* bytes = data.data() + at;
        // Moved on before the special cases, so that a skipped spare area still counts and the
        // areas after it are found in the right place.
        at += n;
        if (i == kAreaSpare) continue;
        if (i == kAreaPublicKey) {
            CKVXBuffer key;
            key.Set(bytes, n);
            user.PublicKey.SetBytes(key);
            continue;
        }
        (user.*kUserAreas[i]).Set(bytes, n);
    }
    // The private key is only ever in the record sealed.
    user.PrivateKey.Clear();
    // The user object may have held another user, so both key objects are dropped; the public one
    // is rebuilt from the bytes just loaded, which is why this follows the loop.
    user.PrivateKeyObject.reset();
    user.PublicKeyObject.reset();
    user.PublicKey.GetKeyObject(user.PublicKeyObject.slot());
    // Reset even when the record has no provider part, so that none is left over from an earlier
    // load.
    user.KeyProvider = CKVXKeyProvider();
    const std::uint16_t provider = lengthAt(data, kUserRecordAreaLengthsAt, kAreaKeyProvider);
    if (provider) user.KeyProvider.Read(data.data() + at, provider);
}

// ---- mini record ---------------------------------------------------------------------

std::size_t WriteMiniRecord(const CKVXUSER& user, std::span<std::uint8_t> out) {
    if (out.size() < kMiniRecordFixedSize) raise(kBadArea);
    std::fill_n(out.begin(), kMiniRecordFixedSize, 0);
    // Bounded to 100 bytes, so a long name cannot run into the identifier that starts there.
    win::copyToField(out.subspan(kMiniRecordNameAt, 100), user.Name.Get(), win::FieldEnd::Unterminated);
    user.Id.Get20(out.data() + kMiniRecordIdAt);
    win::storeU16(out.data() + kMiniRecordCaseSensitiveAt,
                  static_cast<std::uint16_t>(user.CaseSensitive.Get()));
    win::storeU16(out.data() + kMiniRecordMustChangeAt, static_cast<std::uint16_t>(user.MustChange.Get()));
    win::storeU16(out.data() + kMiniRecordDisabledAt, static_cast<std::uint16_t>(user.Disabled.Get()));
    AreaWriter w(out, kMiniRecordAreaLengthsAt, kMiniRecordFixedSize);
    for (std::size_t i = 0; i < kMiniRecordAreaCount; ++i) w.put(i, user.*kMiniAreas[i]);
    return w.end();
}

SecureBytes WriteMiniRecord(const CKVXUSER& user) {
    SecureBytes data(kRecordLimit);
    data.resize(WriteMiniRecord(user, data));
    return data;
}

// Sets only what the mini record carries. Other members, such as the public key and the rights,
// keep what they held, so a reused object can mix two users unless it is cleared or fully read
// afterwards.
void ReadMiniRecord(CKVXUSER& user, std::span<const std::uint8_t> data) {
    checkMiniRecordData(data);
    user.Name.Set(win::readField(data.subspan(kMiniRecordNameAt, 100)));
    user.Id.Set20(data.data() + kMiniRecordIdAt);
    user.CaseSensitive.Assign(win::loadU16(data.data() + kMiniRecordCaseSensitiveAt));
    user.MustChange.Assign(win::loadU16(data.data() + kMiniRecordMustChangeAt));
    user.Disabled.Assign(win::loadU16(data.data() + kMiniRecordDisabledAt));
    std::size_t at = kMiniRecordFixedSize;
    for (std::size_t i = 0; i < kMiniRecordAreaCount; ++i) {
        const std::uint16_t n = lengthAt(data, kMiniRecordAreaLengthsAt, i);
        (user.*kMiniAreas[i]).Set(data.data() + at, n);
        at += n;
    }
}

// ---- delete-list record -------------------------------------------------------------------

std::array<std::uint8_t, kDeleteListRecordSize> WriteDeleteListRecord(const CKVXUSER& user) {
    // Starts as zeros and is filled without gaps: name to 100, identifier to 120, then two dates
    // of 8 bytes each, which gives 136.
    std::array<std::uint8_t, kDeleteListRecordSize> out{};
    win::copyToField(std::span<std::uint8_t>(out).first(100), user.Name.Get(), win::FieldEnd::Unterminated);
    user.Id.Get20(out.data() + 100);
    writePublicDate(user.LastChangeDate.Get(), out.data() + kDeleteListLastChangeAt);
    // A newly made date stands for the present moment, so the record has to be built when the
    // deletion takes place.
    writePublicDate(CKVXDATE().Get(), out.data() + kDeleteListDeletedAt);
    return out;
}

// ---- index entry ------------------------------------------------------------------------------

IndexEntry UserIndexEntry(const CKVXUSER& user) {
    IndexEntry entry;
    entry.name = user.Name.Get();
    user.Id.Get20(entry.id.data());
    const CKVXBuffer& key = user.PublicKey.GetBytes();
    // The key bytes are copied, so the entry stays valid after the user object changes or goes; a
    // user without a public key gets an empty blob.
    entry.blob.assign(key.GetPointer(), key.GetPointer() + key.GetLength());
    return entry;
}

}  // namespace osv::kvx
