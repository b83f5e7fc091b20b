#pragma once
// The installation block: what the installer hands KVXCreateNewKernel to set
// a workstation up, 55953 bytes, packed, little-endian. Texts are
// zero-terminated inside their fields; a field without a zero is read to its
// end. The block comes from outside the library: every count and every
// record slot is checked before anything in it is believed.
//
//   offset  size       field
//        0  100        primary user's name (when created)
//      100  256        installation password
//      356  2          import the primary user from slot 4500
//      358  2          import a super user from slot 8596
//      360..372        password rules and key size (2 bytes each)
//      380..394        idle minutes, case, mixed case, letters and digits,
//                      flag words 8 and 4, auditing, enterprise flag
//      396  2048       console public key (DER, zero-padded);  2444 create it
//     2446  2048       one-time-password holder's key;          4494 create it
//     4496  2          secondary users to import (0..5)
//     4498  2          key-list users to import (0..5)
//     4500  4096       primary user's record slot
//     8596  4096       super user's record slot
//    12692  5 x 4096   secondary users' slots
//    33172  5 x 4096   key-list users' slots
//    53652  6 x 256    logon messages 1001-1006
//    55188  255        directory of the enterprise databases
//    55443  255        "Root"
//    55698  255        "Product"
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/win/secure_memory.h"

namespace osv::kvx {

constexpr std::size_t kInstallationBlockSize = 55953;
constexpr std::size_t kInstallSlotSize = 4096;
constexpr std::size_t kInstallMaxImports = 5;
constexpr std::size_t kInstallMessageCount = 6;
constexpr std::size_t kInstallKeyFieldSize = 2048;

namespace install {
constexpr std::size_t kPrimaryName = 0;
constexpr std::size_t kPassword = 100;
constexpr std::size_t kImportPrimary = 356;
constexpr std::size_t kImportSuper = 358;
constexpr std::size_t kMinLength = 360;
constexpr std::size_t kMaxLife = 362;
constexpr std::size_t kMinLife = 364;
constexpr std::size_t kHistory = 366;
constexpr std::size_t kRights = 368;
constexpr std::size_t kGuestLogons = 370;
constexpr std::size_t kKeySize = 372;
constexpr std::size_t kIdleMinutes = 380;
constexpr std::size_t kCaseSensitive = 382;
constexpr std::size_t kMixedCase = 384;
constexpr std::size_t kLettersAndDigits = 386;
constexpr std::size_t kFlagWord8 = 388;
constexpr std::size_t kFlagWord4 = 390;
constexpr std::size_t kAuditing = 392;
constexpr std::size_t kEnterprise = 394;
constexpr std::size_t kConsoleKey = 396;
constexpr std::size_t kCreateConsole = 2444;
constexpr std::size_t kHolderKey = 2446;
constexpr std::size_t kCreateHolder = 4494;
constexpr std::size_t kSecondaryCount = 4496;
constexpr std::size_t kKeyListCount = 4498;
constexpr std::size_t kPrimarySlot = 4500;
constexpr std::size_t kSuperSlot = 8596;
constexpr std::size_t kSecondarySlots = 12692;
constexpr std::size_t kKeyListSlots = 33172;
constexpr std::size_t kMessages = 53652;
constexpr std::size_t kMessageSize = 256;
constexpr std::size_t kConsoleDirectory = 55188;
constexpr std::size_t kRoot = 55443;
constexpr std::size_t kProduct = 55698;
constexpr std::size_t kDirectorySize = 255;
}  // namespace install

// A user record slot of the block (an exported user file's record) copied
// into a buffer of a whole record's size, zero past the slot.
struct InstallSlot {
    SecureBytes record;
    // Offset of the record's body (its data) in `record`.
    std::size_t bodyAt = 0;
    std::uint16_t userClass() const;
    std::uint32_t rights() const;
    // Length of the private key under own key (body offset 322).
    std::uint16_t privateKeyLength() const;
    // The user's name at the start of the body.
    std::string name() const;
};

// The block as the installation reads it.
struct InstallationBlock {
    std::string primaryName;
    SecureBytes password;  // the 256-byte field as it is
    bool importPrimary = false;
    bool importSuper = false;
    std::uint16_t minLength = 0, maxLife = 0, minLife = 0, history = 0;
    std::uint16_t rights = 0, guestLogons = 0, keySize = 0, idleMinutes = 0;
    std::uint16_t caseSensitive = 0, mixedCase = 0, lettersAndDigits = 0;
    std::uint16_t flagWord8 = 0, flagWord4 = 0, auditing = 0, enterprise = 0;
    bool createConsole = false, createHolder = false;
    std::span<const std::uint8_t> consoleKey;  // 2048 bytes, into the caller's block
    std::span<const std::uint8_t> holderKey;
    std::uint16_t secondaryCount = 0, keyListCount = 0;
    std::array<std::string, kInstallMessageCount> messages;
    std::string consoleDirectory;
    std::string root;     // with its trailing '/'
    std::string product;  // with its trailing '/'
    std::span<const std::uint8_t> block;
};

// The length of the DER element at the start of a zero-padded key field
// (its tag, length and contents): code 7 when the field does not start with
// a SEQUENCE whose length is given in at most four bytes and fits the field.
std::size_t derElementLength(std::span<const std::uint8_t> field);

// Reads the block's fields. Code 7 for counts above 5 and for an empty
// "Root" or "Product"; nothing is written before these checks.
InstallationBlock readInstallationBlock(std::span<const std::uint8_t, kInstallationBlockSize> block);

// The record slot at `offset` of the block. Code 7 when its prefix does not
// describe a record that fits the slot, or its body leaves no room for the
// fields the installation reads.
InstallSlot readInstallSlot(std::span<const std::uint8_t> block, std::size_t offset);

}  // namespace osv::kvx
