/*
 * Copies, clears and converts a user object. Assignment and Clear both go through copyAssigned for
 * the plain values and then deal separately with what it leaves out: the key objects, the provider
 * and the keys that stay with one object. Key objects are derived state, rebuilt from the key
 * values whenever those are copied. The public record is reached through an intermediate field
 * structure and one shared layout, so writing and reading agree on offsets. Reading passes most
 * values through the members' own checks, in a fixed order that decides what is already set when
 * one fails.
 */
#include "security-library/kernel/user.h"

#include <algorithm>

#include "platform/win/text.h"
#include "security-library/core/status.h"
#include "security-library/kernel/user_public_record.h"

namespace kvx = osv::kvx;
namespace win = osv::win;

namespace osv::kvx {
namespace {

// The last byte alone tells these identifiers apart: 0x22 gives fifteen bytes 0x11 and then 0x22.
// The value initialisation leaves the extra bytes zero, which matters because identifiers are
// compared over all 20 bytes.
tdKVXUUID fixedIdentifier(std::uint8_t last) {
    tdKVXUUID id{};
    std::fill(std::begin(id.id), std::end(id.id), std::uint8_t{0x11});
    id.id[15] = last;
    return id;
}

}  // namespace

tdKVXUUID guestIdentifier() {
    tdKVXUUID id{};
    std::fill(std::begin(id.id), std::end(id.id), std::uint8_t{0x22});
    return id;
}
tdKVXUUID consoleUserIdentifier() {
    return fixedIdentifier(0x22);
}
tdKVXUUID otpUserIdentifier() {
    return fixedIdentifier(0x33);
}

}  // namespace osv::kvx

namespace {

std::array<std::uint8_t, 8> publicDate(const CKVXDATE& date) {
    std::array<std::uint8_t, 8> out{};
    kvx::writePublicDate(date.Get(), out.data());
    return out;
}

// Counterpart of publicDate(): the eight bytes are decoded first and then go through the date's
// own Set.
void setDate(CKVXDATE& date, const std::array<std::uint8_t, 8>& bytes) {
    date.Set(kvx::readPublicDate(bytes.data()));
}

// N comes from the array, so the read is bounded by the field's width; that is needed because
// UserToPublic writes these fields without a guaranteed terminator.
template <std::size_t N>
std::string fieldText(const std::array<std::uint8_t, N>& field) {
    return win::readField(std::span<const std::uint8_t>(field));
}

// Drops the high half: 0x00010001 becomes 1, and 0x00010000 becomes 0, so a flag kept only in the
// upper bits would read as off.
std::uint16_t low16(std::uint32_t v) {
    return static_cast<std::uint16_t>(v);
}

}  // namespace

CKVXUSER::CKVXUSER() = default;

// Builds a complete default object first, so the members that assignment does not copy have a new
// object's values and not those of the source.
CKVXUSER::CKVXUSER(const CKVXUSER& other) : CKVXUSER() {
    *this = other;
}

CKVXUSER::~CKVXUSER() = default;

// The single list of copied members, used by both assignment and Clear. A new member must be added
// here, or copies will lack it and Clear will keep its old value. OwnKey, SecondKey,
// OwnKeyUnderKernelKey, KeyProvider, the two key objects and the provider interface are left out
// on purpose of their callers, which treat them differently.
void CKVXUSER::copyAssigned(const CKVXUSER& o) {
    Name = o.Name;
    Id = o.Id;
    UserClass = o.UserClass;
    Description = o.Description;
    ReservedWord = o.ReservedWord;
    LastLogonDate = o.LastLogonDate;
    SecondDate = o.SecondDate;
    KeyDate = o.KeyDate;
    LastChangeDate = o.LastChangeDate;
    PasswordDate = o.PasswordDate;
    Disabled = o.Disabled;
    Loggable = o.Loggable;
    Origin = o.Origin;
    PasswordDigest = o.PasswordDigest;
    MaxLife = o.MaxLife;
    MinLife = o.MinLife;
    Prompt = o.Prompt;
    Grace = o.Grace;
    MinLength = o.MinLength;
    History = o.History;
    ReservedFlag = o.ReservedFlag;
    LettersAndDigits = o.LettersAndDigits;
    MixedCase = o.MixedCase;
    CaseSensitive = o.CaseSensitive;
    OneTime = o.OneTime;
    GuestLogons = o.GuestLogons;
    DriveLocks = o.DriveLocks;
    Rights = o.Rights;
    PublicKey = o.PublicKey;
    PrivateKey = o.PrivateKey;
    WorkstationKey = o.WorkstationKey;
    OtpKey = o.OtpKey;
    MustChange = o.MustChange;
    ReservedArea = o.ReservedArea;
    KeyCheckValue = o.KeyCheckValue;
    OwnKeyUnderPassword = o.OwnKeyUnderPassword;
    HolderCopy = o.HolderCopy;
    WorkstationKeyArea = o.WorkstationKeyArea;
    KernelKeyArea = o.KernelKeyArea;
    SecondKeyUnderPassword = o.SecondKeyUnderPassword;
    SecondKeyUnderPublicKey = o.SecondKeyUnderPublicKey;
    PrivateKeyUnderOwnKey = o.PrivateKeyUnderOwnKey;
    SkipHistory = o.SkipHistory;
    HighAscii = o.HighAscii;
    ReservedFlagWord = o.ReservedFlagWord;
    KeySize = o.KeySize;
    FullRecord = o.FullRecord;
    KeyCopy = o.KeyCopy;
    OtpKeyUnderPublicKey = o.OtpKeyUnderPublicKey;
    OtpKeyForHolder = o.OtpKeyForHolder;
}

CKVXUSER& CKVXUSER::operator=(const CKVXUSER& other) {
    // Without this, assigning an object to itself would discard and rebuild its key objects and
    // ask the provider for another reference.
    if (this == &other) return *this;
    copyAssigned(other);
    // Must follow the copy, since the objects are built from this object's own PublicKey and
    // PrivateKey. If it throws, the plain values are already the new ones.
    RebuildKeyObjects();
    // A source without a provider sets this to null, which also releases a reference held from an
    // earlier user.
    KeyProviderInterface =
        other.KeyProviderInterface ? other.KeyProviderInterface->ProviderInterface() : nullptr;
    return *this;
}

void CKVXUSER::Clear() {
    const CKVXUSER fresh;
    copyAssigned(fresh);
    // The dates of a new object, each with its own flag.
    for (CKVXDATE* d : {&LastLogonDate, &SecondDate, &KeyDate, &LastChangeDate, &PasswordDate}) d->SetNow();
    // From here on come the members that copyAssigned skips; without these lines the keys of the
    // former user would stay in a cleared object.
    OwnKey.Clear();
    SecondKey.Clear();
    OwnKeyUnderKernelKey.Free();
    KeyProvider = CKVXKeyProvider();
    PublicKeyObject.reset();
    PrivateKeyObject.reset();
    KeyProviderInterface.reset();
}

// Both objects are emptied before either is built, so an error from GetKeyObject cannot leave an
// object belonging to the former key values.
void CKVXUSER::RebuildKeyObjects() {
    PublicKeyObject.reset();
    PrivateKeyObject.reset();
    PublicKey.GetKeyObject(PublicKeyObject.slot());
    PrivateKey.GetKeyObject(PrivateKeyObject.slot());
}

void CKVXUSER::UserToPublic(std::uint8_t* record) const {
    KVXUserFields f;
    // A name that fills the field takes its last byte too, so readers must go by the width and not
    // look for a zero.
    win::copyToField(std::span<std::uint8_t>(f.name), Name.Get(), win::FieldEnd::Unterminated);
    win::copyToField(std::span<std::uint8_t>(f.description), Description.Get(), win::FieldEnd::Unterminated);
    Id.Get20(f.id.data());
    f.origin = Origin.Get();
    f.userClass = UserClass.Get();
    f.reservedFlagWord = low16(ReservedFlagWord.Get());
    f.lastLogon = publicDate(LastLogonDate);
    f.secondDate = publicDate(SecondDate);
    f.keyDate = publicDate(KeyDate);
    f.lastChange = publicDate(LastChangeDate);
    f.passwordDate = publicDate(PasswordDate);
    f.disabled = low16(Disabled.Get());
    f.loggable = low16(Loggable.Get());
    f.rights = Rights.Get();
    f.maxLife = MaxLife.Get();
    f.minLife = MinLife.Get();
    f.prompt = Prompt.Get();
    f.grace = Grace.Get();
    f.minLength = MinLength.Get();
    f.history = History.Get();
    f.caseSensitive = low16(CaseSensitive.Get());
    f.oneTime = low16(OneTime.Get());
    f.reservedFlag = low16(ReservedFlag.Get());
    f.lettersAndDigits = low16(LettersAndDigits.Get());
    f.mixedCase = low16(MixedCase.Get());
    f.mustChange = low16(MustChange.Get());
    f.guestLogons = GuestLogons.Get();
    f.reservedWord = ReservedWord.Get();
    f.highAscii = low16(HighAscii.Get());
    f.driveLocks = DriveLocks.Get();
    f.keySize = KeySize.Get();
    f.fullRecord = low16(FullRecord);
    // Offsets are known only to the layout; a field added to the structure must be added there
    // too, and filled above.
    kvx::layout::encode(kvx::kUserPublicLayout, f, record);
}

// No key value is in the public record, so the keys and sealed areas already in this object stay,
// apart from ReservedArea. Call it on a new or cleared object when they must not carry over.
void CKVXUSER::UserFromPublic(const std::uint8_t* record) {
    const KVXUserFields f = kvx::layout::decode(kvx::kUserPublicLayout, record);
    // 1
    Name.Set(fieldText(f.name));
    Description.Set(fieldText(f.description));
    Id.Set20(f.id.data());
    DriveLocks.Set(f.driveLocks);
    // 2
    Disabled.Set(f.disabled);
    Loggable.Set(f.loggable);
    UserClass.Set(f.userClass);
    Origin.Set(f.origin);
    // 3
    setDate(LastLogonDate, f.lastLogon);
    setDate(SecondDate, f.secondDate);
    setDate(KeyDate, f.keyDate);
    // 4
    MaxLife.Set(f.maxLife);
    MinLife.Set(f.minLife);
    Prompt.Set(f.prompt);
    Grace.Set(f.grace);
    MinLength.Set(f.minLength);
    History.Set(f.history);
    // 5
    CaseSensitive.Set(f.caseSensitive);
    OneTime.Set(f.oneTime);
    ReservedFlag.Set(f.reservedFlag);
    Rights.Set(f.rights);
    GuestLogons.Set(f.guestLogons);
    LettersAndDigits.Set(f.lettersAndDigits);
    MixedCase.Set(f.mixedCase);
    // 6
    setDate(LastChangeDate, f.lastChange);
    setDate(PasswordDate, f.passwordDate);
    // 7
    MustChange.Set(f.mustChange);
    HighAscii.Set(f.highAscii);
    // 8
    FullRecord = f.fullRecord;
    // Assign takes the word as it is, where the flags above go through Set.
    ReservedFlagWord.Assign(f.reservedFlagWord);
    KeySize.Set(f.keySize);
    ReservedWord.Set(f.reservedWord);
    // 9
    ReservedArea.Free();
}
