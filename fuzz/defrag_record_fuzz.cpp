// The defragmenter's settings file "qm.ini" as any program may have left it:
// the whole input is the file. A record is read only when its version is
// known and fields 1 to 7 are whole; with the agent's names added, every one
// of them is within the table's count, the written record has the version's
// size and its byte sum, reads back the same, and needs no second change.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "agent/defrag_exclusions.h"
#include "fuzz/fuzz_support.h"
#include "platform/win/byte_order.h"

using namespace osv::korvid;

namespace {

bool tableHolds(const DefragTable& table, const char* name) {
    const std::size_t count = std::min<std::size_t>(table[kDefragCountOffset], kDefragNameSlots);
    for (std::size_t slot = 0; slot < count; ++slot)
        if (std::strncmp(reinterpret_cast<const char*>(table.data() + slot * kDefragNameSlotSize), name,
                         kDefragNameSlotSize - 1) == 0)
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    std::optional<DefragRecord> record = readDefragRecord(bytes);
    const std::uint16_t version = size >= 22 ? osv::win::loadU16(data + 20) : 0;
    const bool readable = defragRecordSize(version) != 0 && size + 2 >= defragRecordSize(version);
    OSV_FUZZ_CHECK(record.has_value() == readable);
    if (!record) return 0;

    const DefragRecord before = *record;
    const bool added = addDefragExclusions(*record);
    const DefragTable& table = record->tables[1];
    // A count byte is written back only within the table.
    if (added) OSV_FUZZ_CHECK(table[kDefragCountOffset] <= kDefragNameSlots);
    for (const char* name : kDefragExcludedNames) OSV_FUZZ_CHECK(tableHolds(table, name));

    const std::vector<std::uint8_t> written = writeDefragRecord(*record);
    OSV_FUZZ_CHECK(written.size() == defragRecordSize(version));
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i + 2 < written.size(); ++i) sum = static_cast<std::uint16_t>(sum + written[i]);
    OSV_FUZZ_CHECK(osv::win::loadU16(written.data() + written.size() - 2) == sum);
    // Everything but the second table is as it was read.
    OSV_FUZZ_CHECK(std::memcmp(written.data(), data, 22 + before.block.size() + 1 + kDefragTableSize) == 0);
    const std::size_t third = 22 + before.block.size() + 1 + 2 * kDefragTableSize;
    OSV_FUZZ_CHECK(std::memcmp(written.data() + third, data + third, kDefragTableSize) == 0);

    std::optional<DefragRecord> again = readDefragRecord(written);
    OSV_FUZZ_CHECK(again.has_value());
    OSV_FUZZ_CHECK(!addDefragExclusions(*again));
    OSV_FUZZ_CHECK(writeDefragRecord(*again) == written);
    return 0;
}
