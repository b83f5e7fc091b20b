// The 300-byte audit database records another program hands to the audit
// database library, as any bytes (short inputs zero-padded). A record is
// refused exactly when one of its three texts has no zero within its field;
// a taken record encodes back to the same bytes wherever the fields lie, and
// its texts fit their fields.
#include <algorithm>
#include <array>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "platform/enterprise/audit_db_record.h"

using namespace osv::enterprise;

namespace {

bool terminated(const std::array<std::uint8_t, kAuditDbRecordSize>& r, std::size_t at, std::size_t size) {
    return std::find(r.begin() + at, r.begin() + at + size, 0) != r.begin() + at + size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::array<std::uint8_t, kAuditDbRecordSize> record{};
    std::copy_n(data, std::min(size, record.size()), record.begin());
    const auto row = decodeAuditDbRecord(record);
    const bool texts =
        terminated(record, 0, 101) && terminated(record, 117, 81) && terminated(record, 198, 81);
    OSV_FUZZ_CHECK(row.has_value() == texts);
    if (!row) return 0;
    OSV_FUZZ_CHECK(row->userName.size() <= 100 && row->line1.size() <= 80 && row->line2.size() <= 80);
    const auto again = encodeAuditDbRecord(*row);
    const auto back = decodeAuditDbRecord(again);
    OSV_FUZZ_CHECK(back && back->userName == row->userName && back->line1 == row->line1 &&
                   back->line2 == row->line2 && back->code == row->code && back->success == row->success &&
                   back->yearByte == row->yearByte && back->second == row->second);
    // Every byte the fields define comes back; the rest is zero.
    for (std::size_t i : {101u, 105u, 109u, 114u}) OSV_FUZZ_CHECK(again[i] == record[i]);
    OSV_FUZZ_CHECK(std::all_of(again.begin() + 279, again.end(), [](std::uint8_t b) { return b == 0; }));
    return 0;
}
