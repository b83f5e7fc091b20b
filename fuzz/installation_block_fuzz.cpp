// The installation block as an installer hands it to KVXCreateNewKernel,
// read the way the installation reads it before it writes anything: the
// fields, each user record slot and the two key fields. The input is laid
// over a block of exactly 55953 bytes (so that reading past it shows): its
// first 4500 bytes are the fields and key fields, the next 4096 bytes the
// record slot copied into every one of the twelve slots, the rest the
// logon messages and the three folder texts.
//
// What must hold: the block is refused with code 7 or read with counts of at
// most five and folders that end in '/'; a slot is refused with 7 or its body
// and the fields the installation reads lie inside the record's used size,
// which fits the slot; a key field is refused with 7 or its DER element lies
// inside the field.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "security-library/core/status.h"
#include "security-library/kernel/database_format.h"
#include "security-library/kernel/installation_block.h"
#include "security-library/kernel/user_record_fields.h"

using namespace osv::kvx;

namespace {

constexpr std::size_t kFieldsPart = install::kPrimarySlot;
constexpr std::size_t kTailAt = install::kMessages;

std::vector<std::uint8_t> layOut(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> block(kInstallationBlockSize, 0);
    const std::size_t fields = std::min(size, kFieldsPart);
    std::memcpy(block.data(), data, fields);
    data += fields;
    size -= fields;
    const std::size_t slot = std::min(size, kInstallSlotSize);
    for (std::size_t at = install::kPrimarySlot; at + kInstallSlotSize <= kTailAt; at += kInstallSlotSize)
        std::memcpy(block.data() + at, data, slot);
    data += slot;
    size -= slot;
    std::memcpy(block.data() + kTailAt, data, std::min(size, kInstallationBlockSize - kTailAt));
    return block;
}

template <class F>
bool refusedWith7(F&& f) {
    try {
        f();
        return false;
    } catch (const CKVXException& e) {
        OSV_FUZZ_CHECK(e.code == kBadArea);
        return true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> block = layOut(data, size);
    const std::span<const std::uint8_t, kInstallationBlockSize> view(block.data(), kInstallationBlockSize);

    InstallationBlock fields;
    if (!refusedWith7([&] { fields = readInstallationBlock(view); })) {
        OSV_FUZZ_CHECK(fields.secondaryCount <= kInstallMaxImports &&
                       fields.keyListCount <= kInstallMaxImports);
        for (const std::string* folder : {&fields.root, &fields.product}) {
            OSV_FUZZ_CHECK(!folder->empty() && folder->back() == '/');
            OSV_FUZZ_CHECK(folder->size() <= install::kDirectorySize + 1);
        }
        OSV_FUZZ_CHECK(fields.primaryName.size() <= 100);
        OSV_FUZZ_CHECK(fields.password.size() == 256);
        for (const std::string& message : fields.messages)
            OSV_FUZZ_CHECK(message.size() <= install::kMessageSize);
    }

    for (std::size_t at = install::kPrimarySlot; at + kInstallSlotSize <= kTailAt; at += kInstallSlotSize) {
        InstallSlot slot;
        if (refusedWith7([&] { slot = readInstallSlot(view, at); })) continue;
        const KVXDBRecordPrefix p = decodePrefix(slot.record.data());
        OSV_FUZZ_CHECK(slot.record.size() == kRecordLimit);
        OSV_FUZZ_CHECK(p.usedSize <= kInstallSlotSize);
        OSV_FUZZ_CHECK(slot.bodyAt + kUserRecordFixedSize <= p.usedSize);
        OSV_FUZZ_CHECK(std::memcmp(slot.record.data(), block.data() + at, kInstallSlotSize) == 0);
        OSV_FUZZ_CHECK(slot.name().size() <= 100);
        (void)slot.userClass();
        (void)slot.rights();
        (void)slot.privateKeyLength();
    }

    for (const std::size_t at : {install::kConsoleKey, install::kHolderKey}) {
        const auto field = view.subspan(at, kInstallKeyFieldSize);
        std::size_t length = 0;
        if (refusedWith7([&] { length = derElementLength(field); })) continue;
        OSV_FUZZ_CHECK(length >= 2 && length <= field.size());
    }
    return 0;
}
