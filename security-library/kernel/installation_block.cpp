/*
 * Turns the installer's raw bytes into checked values before the installation acts on them.
 * readInstallationBlock takes the fixed fields and refuses counts and directories it cannot use;
 * readInstallSlot copies out one user record and finds where its body starts. The InstallSlot
 * getters read at bodyAt plus a field offset without checks of their own, so they rely on a slot
 * that readInstallSlot returned.
 */
#include "security-library/kernel/installation_block.h"

#include <algorithm>
#include <cstring>

#include "platform/win/byte_order.h"
#include "platform/win/text.h"
#include "security-library/core/status.h"
#include "security-library/kernel/database_format.h"
#include "security-library/kernel/user_record_fields.h"

namespace osv::kvx {
namespace {

using Block = std::span<const std::uint8_t, kInstallationBlockSize>;

std::uint16_t word(Block block, std::size_t at) {
    return win::loadU16(block.data() + at);
}

std::string text(Block block, std::size_t at, std::size_t size) {
    return win::readField(block.subspan(at, size));
}

// A folder setting ends in '/', so that file names can be appended to it.
std::string folder(Block block, std::size_t at) {
    std::string value = text(block, at, install::kDirectorySize);
    // back() needs at least one character, so the empty setting must be refused first.
    if (value.empty()) raise(kBadArea);
    if (value.back() != '/') value += '/';
    return value;
}

}  // namespace

std::uint16_t InstallSlot::userClass() const {
    return win::loadU16(record.data() + bodyAt + kUserRecordClassAt);
}

std::uint32_t InstallSlot::rights() const {
    return win::loadU32(record.data() + bodyAt + 270);
}

std::uint16_t InstallSlot::privateKeyLength() const {
    return win::loadU16(record.data() + bodyAt + kUserRecordAreaLengthsAt + 2);
}

std::string InstallSlot::name() const {
    return win::readField(std::span<const std::uint8_t>(record.data() + bodyAt + kUserRecordNameAt, 100));
}

// With 30 82 01 0A the second byte announces two length bytes, which give 0x010A = 266; the head
// is then 4 bytes and the result 270. A second byte below 0x80 is the length itself, so 30 0A
// gives 12.
std::size_t derElementLength(std::span<const std::uint8_t> field) {
    constexpr std::uint8_t kSequence = 0x30;
    if (field.size() < 2 || field[0] != kSequence) raise(kBadArea);
    std::size_t length = field[1];
    std::size_t head = 2;
    if (length & 0x80) {
        const std::size_t bytes = length & 0x7F;
        // Zero length bytes would be the indefinite form, which DER forbids; the size test keeps
        // the loop below inside the field.
        if (bytes == 0 || bytes > 4 || field.size() < 2 + bytes) raise(kBadArea);
        length = 0;
        for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | field[2 + i];
        head += bytes;
    }
    // Subtracting from the field size avoids the wrap that head + length could have; head is at
    // most field.size() here.
    if (length > field.size() - head) raise(kBadArea);
    return head + length;
}

InstallationBlock readInstallationBlock(Block block) {
    InstallationBlock b;
    b.block = block;
    b.secondaryCount = word(block, install::kSecondaryCount);
    b.keyListCount = word(block, install::kKeyListCount);
    // A sixth secondary slot would start at 12692 + 5 x 4096 = 33172, which is already the first
    // key-list slot.
    if (b.secondaryCount > kInstallMaxImports || b.keyListCount > kInstallMaxImports) raise(kBadArea);
    b.root = folder(block, install::kRoot);
    b.product = folder(block, install::kProduct);

    b.primaryName = text(block, install::kPrimaryName, 100);
    b.password.assign(block.begin() + install::kPassword, block.begin() + install::kPassword + 256);
    b.importPrimary = word(block, install::kImportPrimary) != 0;
    b.importSuper = word(block, install::kImportSuper) != 0;
    b.minLength = word(block, install::kMinLength);
    b.maxLife = word(block, install::kMaxLife);
    b.minLife = word(block, install::kMinLife);
    b.history = word(block, install::kHistory);
    b.rights = word(block, install::kRights);
    b.guestLogons = word(block, install::kGuestLogons);
    b.keySize = word(block, install::kKeySize);
    b.idleMinutes = word(block, install::kIdleMinutes);
    b.caseSensitive = word(block, install::kCaseSensitive);
    b.mixedCase = word(block, install::kMixedCase);
    b.lettersAndDigits = word(block, install::kLettersAndDigits);
    b.flagWord8 = word(block, install::kFlagWord8);
    b.flagWord4 = word(block, install::kFlagWord4);
    b.auditing = word(block, install::kAuditing);
    b.enterprise = word(block, install::kEnterprise);
    b.createConsole = word(block, install::kCreateConsole) != 0;
    b.createHolder = word(block, install::kCreateHolder) != 0;
    // Both key spans, like b.block, point into the caller's memory, which must outlive the
    // returned structure.
    b.consoleKey = block.subspan(install::kConsoleKey, kInstallKeyFieldSize);
    b.holderKey = block.subspan(install::kHolderKey, kInstallKeyFieldSize);
    for (std::size_t i = 0; i < kInstallMessageCount; ++i)
        b.messages[i] = text(block, install::kMessages + i * install::kMessageSize, install::kMessageSize);
    b.consoleDirectory = text(block, install::kConsoleDirectory, install::kDirectorySize);
    return b;
}

InstallSlot readInstallSlot(std::span<const std::uint8_t> block, std::size_t offset) {
    if (offset + kInstallSlotSize > block.size()) raise(kBadArea);
    InstallSlot slot;
    slot.record.assign(kRecordLimit, 0);
    std::memcpy(slot.record.data(), block.data() + offset, kInstallSlotSize);
    const KVXDBRecordPrefix p = decodePrefix(slot.record.data());
    checkSlotSizes(p);
    // The buffer is longer than the slot, so a record claiming more than 4096 bytes would take its
    // tail from the zero filling.
    if (p.usedSize > kInstallSlotSize) raise(kBadArea);
    // Summed in 64 bits so that a large data offset cannot wrap and pass the next test.
    const std::uint64_t bodyAt = kSignedPartOffset + std::uint64_t{p.dataOffset};
    if (bodyAt + kUserRecordFixedSize > p.usedSize) raise(kBadArea);
    slot.bodyAt = static_cast<std::size_t>(bodyAt);
    return slot;
}

}  // namespace osv::kvx
