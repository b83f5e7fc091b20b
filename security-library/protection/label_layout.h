#pragma once
// Where the fields of a label lie. A protected file is: the fixed header
// (662 bytes), part A (the signer's RSA signature), part B (the access-list
// entries one after the other), zeros up to the label length, then the
// encrypted body. The label length (offset 0) is the body's offset; a folder
// rule file is a label with no body. Integers are little-endian.
#include <cstddef>
#include <cstdint>

namespace osv::kvx::label {

// ---- fixed header --------------------------------------------------------------
inline constexpr std::size_t kHeaderSize = 662;

inline constexpr std::size_t kLabelLengthAt = 0;  // u32
inline constexpr std::size_t kPartALengthAt = 4;  // u16
inline constexpr std::size_t kSignedFrom = 6;     // the digest covers the header with bytes 0..5 zero
inline constexpr std::size_t kTextAt = 6;         // char[32], zero padded
inline constexpr std::size_t kTextSize = 32;
inline constexpr std::size_t kInfoAt = 38;  // char[256], zero terminated
inline constexpr std::size_t kInfoSize = 256;
inline constexpr std::size_t kTypeAt = 294;
inline constexpr std::size_t kVersionMajorAt = 296;
inline constexpr std::size_t kVersionMinorAt = 298;
inline constexpr std::size_t kMethodAt = 300;
inline constexpr std::size_t kCompressionAt = 302;
inline constexpr std::size_t kEntryCountAt = 304;
inline constexpr std::size_t kPartBLengthAt = 306;
inline constexpr std::size_t kZero308At = 308;  // u16 0
inline constexpr std::size_t kKeyLengthAt = 310;
inline constexpr std::size_t kKeyBitsAt = 312;
inline constexpr std::size_t kZero314At = 314;  // u32 0
inline constexpr std::size_t kZero318At = 318;  // u32 0
inline constexpr std::size_t kAutoEncryptAt = 322;
inline constexpr std::size_t kDomesticAt = 324;
inline constexpr std::size_t kIvAt = 326;  // 16 bytes, in clear
inline constexpr std::size_t kIvSize = 16;
inline constexpr std::size_t kSignerAt = 342;  // tdKVXUUID
inline constexpr std::size_t kSignDateAt = 362;
inline constexpr std::size_t kCreatorAt = 370;  // tdKVXUUID
inline constexpr std::size_t kCreateDateAt = 390;
inline constexpr std::size_t kFileDateAt = 398;
inline constexpr std::size_t kFileNameAt = 406;  // char[256], zero terminated
inline constexpr std::size_t kFileNameSize = 256;

// The two header texts hold at most this many bytes before their terminator.
inline constexpr std::size_t kMaxFieldText = 255;

// ---- access-list entry ------------------------------------------------------------
inline constexpr std::size_t kEntryHeaderSize = 42;

inline constexpr std::size_t kEntryLengthAt = 0;  // u16: 42 + wrapped-key length
inline constexpr std::size_t kEntryIdAt = 2;      // tdKVXUUID
inline constexpr std::size_t kEntryDateAt = 22;   // date of the user's public key
inline constexpr std::size_t kEntryTypeAt = 30;
inline constexpr std::size_t kEntryVersionMajorAt = 32;
inline constexpr std::size_t kEntryVersionMinorAt = 34;
inline constexpr std::size_t kEntryRightsAt = 36;
inline constexpr std::size_t kEntryEncryptTypeAt = 38;
inline constexpr std::size_t kEntryWrappedLengthAt = 40;

// ---- values ------------------------------------------------------------------------
inline constexpr std::uint32_t kLengthStep = 1024;
inline constexpr std::uint16_t kTypeKeyed = 3201;
inline constexpr std::uint16_t kTypeBuilding = 3202;
inline constexpr std::uint16_t kEntryUser = 3401;
inline constexpr std::uint16_t kEntryGroup = 3402;
inline constexpr std::uint16_t kEncryptTypeRsa = 3301;
inline constexpr std::uint16_t kRightsAll = 1;
inline constexpr std::uint16_t kCompressionNone = 3101;
inline constexpr std::uint16_t kFileKeyLength = 16;
inline constexpr std::uint16_t kFileKeyBits = 40;
// Room given to an RSA operation's output.
inline constexpr std::uint16_t kRsaRoom = 8192;

// Reasons of NoLabel (15) and BadSignature (16).
inline constexpr std::int16_t kReasonBytePattern = 2000;
inline constexpr std::int16_t kReasonSelfDecrypting = 2010;
inline constexpr std::int16_t kReasonSignerGone = 2009;

// The marker a self-decrypting executable carries after its DOS image.
inline constexpr char kSelfDecryptingMarker[] = "CBLOMVAR";
inline constexpr std::size_t kMarkerAt = 30;
inline constexpr std::size_t kMarkerProbeSize = 100;

// The smallest label length that holds the header and both parts: the next
// multiple of 1024 steps above `current` (which is kept when it suffices).
std::uint64_t raisedLabelLength(std::uint64_t current, std::uint64_t partA, std::uint64_t partB);

}  // namespace osv::kvx::label
