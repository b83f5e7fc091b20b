/*
 * Moves the workstation configuration between an object of typed members and a flat 321-byte
 * record. On the way out the members are narrowed into a plain field struct, which the layout
 * table encodes; on the way in the same table decodes the struct and the members are filled from
 * it. Both directions leave the date alone, so an object keeps its own Date across a load.
 */
#include "security-library/kernel/ws_config.h"

#include "platform/win/text.h"

namespace kvx = osv::kvx;
namespace win = osv::win;

// Flag words 4, 8 and 9 are set neither in this list nor by the defaults, so they keep what
// CKVXBOOL's own constructor gives them; flag word 1 comes from the defaults.
CKVXWSConfig::CKVXWSConfig() {
    // The members' own starting values of a new workstation; the defaults
    // below set the rest.
    for (int n : {2, 3, 5, 6, 7, 10, 11, 12, 13}) FlagWord(n).Set(1);
    // WSConfigSetDefaults doesn't touch the idle time, so calling it later on a used object does
    // not bring back these 10 minutes.
    IdleMinutes.Set(10);
    WSConfigSetDefaults();
}

// Shares the table and range check of the const overload; casting const away is defined because
// this overload runs only on a non-const object.
CKVXBOOL& CKVXWSConfig::FlagWord(int n) {
    return const_cast<CKVXBOOL&>(static_cast<const CKVXWSConfig&>(*this).FlagWord(n));
}

const CKVXBOOL& CKVXWSConfig::FlagWord(int n) const {
    const CKVXBOOL* words[] = {&FlagWord1,  &FlagWord2,  &FlagWord3, &FlagWord4, &FlagWord5,
                               &FlagWord6,  &FlagWord7,  &FlagWord8, &FlagWord9, &FlagWord10,
                               &FlagWord11, &FlagWord12, &FlagWord13};
    // Must come before the lookup: 13 reads words[12], while 0 would index words[-1].
    if (n < 1 || n > 13) kvx::raise(kvx::kBadCount);
    return *words[n - 1];
}

void CKVXWSConfig::WSConfigSetDefaults() {
    FlagWord1.Set(1);
    AlarmDuration.Set(5);
    MaxLife.Set(90);
    MinLife.Set(30);
    MinLength.Set(6);
    CaseSensitive.Set(0);
    KeySizeNew.Set(512);
    KeySizeLargest.Set(512);
    KeySizeSmallest.Set(360);
    Auditing.Set(1);
    History.Set(10);
    Cipher.Set(1002);
    RecordNumber = 1;
}

// Copies Date as well, which a round trip through the record would lose.
void CKVXWSConfig::WSConfigAssign(const CKVXWSConfig& other) {
    *this = other;
}

KVXWSConfigFields CKVXWSConfig::ToFields() const {
    KVXWSConfigFields f;
    // A switch holding 0x10001 goes out as 1, and one holding 0x10000 as 0, so a nonzero value can
    // turn into off.
    const auto low = [](const CKVXBOOL& b) { return static_cast<std::uint16_t>(b.Get()); };
    f.flagWord1 = low(FlagWord1);
    f.flagWord2 = low(FlagWord2);
    f.flagWord3 = low(FlagWord3);
    f.flagWord4 = low(FlagWord4);
    f.flagWord5 = low(FlagWord5);
    f.flagWord6 = low(FlagWord6);
    f.flagWord7 = low(FlagWord7);
    f.flagWord8 = low(FlagWord8);
    f.flagWord9 = low(FlagWord9);
    f.flagWord10 = low(FlagWord10);
    f.flagWord11 = low(FlagWord11);
    f.flagWord12 = low(FlagWord12);
    f.alarmDuration = AlarmDuration.Get();
    f.badLockWord = BadLockWord.Get();
    f.maxLife = MaxLife.Get();
    f.minLife = MinLife.Get();
    f.minLength = MinLength.Get();
    f.caseSensitive = low(CaseSensitive);
    f.flagWord13 = low(FlagWord13);
    f.keySizeNew = KeySizeNew.Get();
    f.keySizeLargest = KeySizeLargest.Get();
    f.keySizeSmallest = KeySizeSmallest.Get();
    f.auditing = low(Auditing);
    f.history = History.Get();
    f.cipher = Cipher.Get();
    // The text and zeros after it: nothing of the string's buffer beyond
    // its end reaches the record.
    win::copyToField(std::span<std::uint8_t>(f.consolePath), ConsolePath.Get(), win::FieldEnd::Unterminated);
    f.idleMinutes = IdleMinutes.Get();
    f.lettersAndDigits = low(LettersAndDigits);
    f.mixedCase = low(MixedCase);
    // The number is signed in the object and unsigned in the record: -1 travels as 65535 and
    // WSConfigFromPublic casts it back to -1.
    f.recordNumber = static_cast<std::uint16_t>(RecordNumber);
    return f;
}

// The pointer carries no length, so the caller must supply all 321 bytes; bytes 8 to 320 are
// written.
void CKVXWSConfig::WSConfigToPublic(std::uint8_t* record) const {
    kvx::layout::encode(kvx::kWSConfigLayout, ToFields(), record);
}

// Callers that need ranges kept run checkConfigValues on the record first, as
// writeWorkstationConfig does.
void CKVXWSConfig::WSConfigFromPublic(const std::uint8_t* record) {
    const KVXWSConfigFields f = kvx::layout::decode(kvx::kWSConfigLayout, record);
    FlagWord1.Assign(f.flagWord1);
    FlagWord2.Assign(f.flagWord2);
    FlagWord3.Assign(f.flagWord3);
    FlagWord4.Assign(f.flagWord4);
    FlagWord5.Assign(f.flagWord5);
    FlagWord6.Assign(f.flagWord6);
    FlagWord7.Assign(f.flagWord7);
    FlagWord8.Assign(f.flagWord8);
    FlagWord9.Assign(f.flagWord9);
    FlagWord10.Assign(f.flagWord10);
    FlagWord11.Assign(f.flagWord11);
    FlagWord12.Assign(f.flagWord12);
    // These three pass their classes' checks, which take every value.
    AlarmDuration.Set(f.alarmDuration);
    BadLockWord.Set(f.badLockWord);
    MaxLife.Assign(f.maxLife);
    MinLife.Assign(f.minLife);
    MinLength.Assign(f.minLength);
    CaseSensitive.Assign(f.caseSensitive);
    FlagWord13.Assign(f.flagWord13);
    KeySizeNew.Assign(f.keySizeNew);
    KeySizeLargest.Assign(f.keySizeLargest);
    KeySizeSmallest.Assign(f.keySizeSmallest);
    Auditing.Assign(f.auditing);
    History.Assign(f.history);
    Cipher.Assign(f.cipher);
    ConsolePath.Set(win::readField(std::span<const std::uint8_t>(f.consolePath)));
    IdleMinutes.Set(f.idleMinutes);
    LettersAndDigits.Assign(f.lettersAndDigits);
    MixedCase.Assign(f.mixedCase);
    RecordNumber = static_cast<std::int16_t>(f.recordNumber);
}
