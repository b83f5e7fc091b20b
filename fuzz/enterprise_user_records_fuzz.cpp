// User records as the enterprise user database receives them: ".DEU" files
// given to the console, the buffers workstations report, and the entries the
// store hands back. The first input byte picks the reader (even: exported
// slot, odd: public record); the rest is the record, in a buffer of exactly
// its length. A record is refused or taken without reading outside the
// buffer; what is taken is a user with a non-empty upper-case name, kept
// within both the buffer and the 8192 bytes of a record, and the kept bytes
// read back as the same user.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/enterprise/user_records.h"
#include "platform/win/byte_order.h"
#include "platform/win/text.h"

using namespace osv::enterprise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool exported = (data[0] & 1) == 0;
    const std::vector<std::uint8_t> record(data + 1, data + size);
    const auto user = exported ? inspectExportedSlot(record) : inspectPublicRecord(record);
    if (!user) return 0;
    OSV_FUZZ_CHECK(!user->name.empty());
    OSV_FUZZ_CHECK(osv::win::toUpper(user->name) == user->name);
    OSV_FUZZ_CHECK(user->size <= record.size());
    OSV_FUZZ_CHECK(user->size <= kUserBufferSize);
    if (exported) {
        const std::uint32_t used = osv::win::loadU32(record.data() + 4);
        OSV_FUZZ_CHECK(used <= user->size);
    } else {
        OSV_FUZZ_CHECK(user->size == kPublicRecordSize);
    }
    const std::vector<std::uint8_t> kept(record.begin(), record.begin() + user->size);
    const auto again = exported ? inspectExportedSlot(kept) : inspectPublicRecord(kept);
    OSV_FUZZ_CHECK(again && again->name == user->name && again->identifier == user->identifier &&
                   again->size == user->size);
    return 0;
}
