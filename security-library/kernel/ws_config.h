#pragma once
// CKVXWSConfig: the workstation configuration (password policy, key sizes
// for new users, auditing, default cipher, screen-lock time, the directory of
// the enterprise databases and a row of switches), and its public form, the
// 321-byte tdKVXWSCONFIG that is also the body of every configuration record.
//
// The record keeps the three key sizes in the order new users, largest,
// smallest; the object in the order new users, smallest, largest. Switches
// are 32 bits wide in the object and 16 in the record: the low 16 bits go
// out, and come back widened without sign.
#include <array>
#include <cstddef>
#include <cstdint>

#include "security-library/core/date.h"
#include "security-library/core/value_classes.h"
#include "security-library/kernel/record_layout.h"
#include "security-library/kvx.h"

// The configuration record field by field, in record order (everything but
// the date, which only KVXWSConfigSet writes and nothing reads).
struct KVXWSConfigFields {
    std::uint16_t flagWord1 = 0;
    std::uint16_t flagWord2 = 0;
    std::uint16_t flagWord3 = 0;
    std::uint16_t flagWord4 = 0;
    std::uint16_t flagWord5 = 0;
    std::uint16_t flagWord6 = 0;
    std::uint16_t flagWord7 = 0;
    std::uint16_t flagWord8 = 0;
    std::uint16_t flagWord9 = 0;
    std::uint16_t flagWord10 = 0;
    std::uint16_t flagWord11 = 0;
    std::uint16_t flagWord12 = 0;
    std::uint16_t alarmDuration = 0;
    std::uint16_t badLockWord = 0;
    std::uint16_t maxLife = 0;
    std::uint16_t minLife = 0;
    std::uint16_t minLength = 0;
    std::uint16_t caseSensitive = 0;
    std::uint16_t flagWord13 = 0;
    std::uint16_t keySizeNew = 0;
    std::uint16_t keySizeLargest = 0;
    std::uint16_t keySizeSmallest = 0;
    std::uint16_t auditing = 0;
    std::uint16_t history = 0;
    std::uint16_t cipher = 0;
    std::array<std::uint8_t, 255> consolePath{};
    std::uint16_t idleMinutes = 0;
    std::uint16_t lettersAndDigits = 0;
    std::uint16_t mixedCase = 0;
    std::uint16_t recordNumber = 0;
};

namespace osv::kvx {

constexpr std::size_t kWSConfigSize = 321;
constexpr std::size_t kWSConfigDateAt = 0;
constexpr std::size_t kWSConfigPathSize = 255;

using layout::field;
// clang-format off
inline constexpr std::array kWSConfigLayout = {
    field<&KVXWSConfigFields::flagWord1>("flag word 1", 8),
    field<&KVXWSConfigFields::flagWord2>("flag word 2", 10),
    field<&KVXWSConfigFields::flagWord3>("flag word 3", 12),
    field<&KVXWSConfigFields::flagWord4>("flag word 4", 14),
    field<&KVXWSConfigFields::flagWord5>("flag word 5", 16),
    field<&KVXWSConfigFields::flagWord6>("flag word 6", 18),
    field<&KVXWSConfigFields::flagWord7>("flag word 7", 20),
    field<&KVXWSConfigFields::flagWord8>("flag word 8", 22),
    field<&KVXWSConfigFields::flagWord9>("flag word 9", 24),
    field<&KVXWSConfigFields::flagWord10>("flag word 10", 26),
    field<&KVXWSConfigFields::flagWord11>("flag word 11", 28),
    field<&KVXWSConfigFields::flagWord12>("flag word 12", 30),
    field<&KVXWSConfigFields::alarmDuration>("alarm duration", 32),
    field<&KVXWSConfigFields::badLockWord>("bad-lock word", 34),
    field<&KVXWSConfigFields::maxLife>("maximum password life", 36),
    field<&KVXWSConfigFields::minLife>("minimum password life", 38),
    field<&KVXWSConfigFields::minLength>("minimum password length", 40),
    field<&KVXWSConfigFields::caseSensitive>("case-sensitive passwords", 42),
    field<&KVXWSConfigFields::flagWord13>("flag word 13", 44),
    field<&KVXWSConfigFields::keySizeNew>("key size for new users", 46),
    field<&KVXWSConfigFields::keySizeLargest>("largest key size", 48),
    field<&KVXWSConfigFields::keySizeSmallest>("smallest key size", 50),
    field<&KVXWSConfigFields::auditing>("auditing", 52),
    field<&KVXWSConfigFields::history>("password history depth", 54),
    field<&KVXWSConfigFields::cipher>("default cipher", 56),
    field<&KVXWSConfigFields::consolePath>("enterprise directory", 58),
    field<&KVXWSConfigFields::idleMinutes>("screen-lock idle minutes", 313),
    field<&KVXWSConfigFields::lettersAndDigits>("letters and digits", 315),
    field<&KVXWSConfigFields::mixedCase>("mixed case", 317),
    field<&KVXWSConfigFields::recordNumber>("record number", 319),
};
// clang-format on
static_assert(layout::endOffset(kWSConfigLayout) == kWSConfigSize);
static_assert(layout::coveredSize(kWSConfigLayout) == kWSConfigSize - kPublicDateSize);

// The 321 bytes of a public configuration record (no copy).
inline std::uint8_t* bytesOf(tdKVXWSCONFIG& record) {
    return reinterpret_cast<std::uint8_t*>(&record);
}
inline const std::uint8_t* bytesOf(const tdKVXWSCONFIG& record) {
    return reinterpret_cast<const std::uint8_t*>(&record);
}

}  // namespace osv::kvx

class CKVXWSConfig {
  public:
    // Every member at the default of a new workstation.
    CKVXWSConfig();

    CKVXDATE Date;
    CKVXBOOL FlagWord1;
    CKVXBOOL FlagWord2;  // direct disk access allowed
    CKVXBOOL FlagWord3;
    CKVXBOOL FlagWord4;  // extended characters restricted (with 8)
    CKVXBOOL FlagWord5;
    CKVXBOOL FlagWord6;
    CKVXBOOL FlagWord7;
    CKVXBOOL FlagWord8;  // extended characters restricted (with 4)
    CKVXBOOL FlagWord9;  // report the primary user to the enterprise console
    CKVXBOOL FlagWord10;
    CKVXBOOL FlagWord11;
    CKVXBOOL FlagWord12;
    CKVXALARMDUR AlarmDuration;
    CKVXBADLOCK BadLockWord;
    CKVXMAXLIFE MaxLife;
    CKVXMINLIFE MinLife;
    CKVXMINLEN MinLength;
    CKVXCASESEN CaseSensitive;
    CKVXBOOL FlagWord13;
    CKVXALPHA LettersAndDigits;
    CKVXMIXED MixedCase;
    CKVXRSAKEYSIZE KeySizeNew;
    CKVXRSAKEYSIZE KeySizeSmallest;
    CKVXRSAKEYSIZE KeySizeLargest;
    CKVXAUDITSTATUS Auditing;
    CKVXHISTORY History;
    CKVXALGMETHOD Cipher;
    CKVXCONSOLEPATH ConsolePath;
    CKVXTIMEOUT IdleMinutes;
    std::int16_t RecordNumber = 1;

    // Flag word n, 1 to 13.
    CKVXBOOL& FlagWord(int n);
    const CKVXBOOL& FlagWord(int n) const;

    // Through each member's setter: flag word 1, alarm duration, password
    // lives and length, case sensitivity, the three key sizes, auditing,
    // history depth and cipher; record number 1. The other members keep
    // their values.
    void WSConfigSetDefaults();
    // Member-wise copy, record number included.
    void WSConfigAssign(const CKVXWSConfig& other);
    // Every member but the date from the record's 321 bytes, without range
    // checks; the directory is the text up to its first zero byte, or all
    // 255 bytes.
    void WSConfigFromPublic(const std::uint8_t* record);
    void WSConfigFromPublic(const tdKVXWSCONFIG& record) { WSConfigFromPublic(osv::kvx::bytesOf(record)); }
    // Every member but the date into the record's 321 bytes (the date field
    // keeps what it held); the directory field holds the text, zero-filled.
    void WSConfigToPublic(std::uint8_t* record) const;
    void WSConfigToPublic(tdKVXWSCONFIG& record) const { WSConfigToPublic(osv::kvx::bytesOf(record)); }

    // The record's fields as values.
    KVXWSConfigFields ToFields() const;
};
