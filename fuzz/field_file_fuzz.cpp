// Field files ("*.fld") as any program or person may have left them: the whole
// input is the file. A file is taken only when its size is exactly what its
// count says; what is taken holds only the report's column ids, in the file's
// order, and saving it gives back a file that reads the same.
#include <cstdint>
#include <span>
#include <vector>

#include "audit-viewer/column_ids.h"
#include "audit-viewer/field_file.h"
#include "fuzz/fuzz_support.h"
#include "platform/win/byte_order.h"

using namespace osv::tesslor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const FieldFileContents read = parseFieldFile(bytes);
    const bool wellFormed = size >= 2 && size == 2 + 4 * std::size_t(osv::win::loadU16(data));
    OSV_FUZZ_CHECK((read.status == FieldFileStatus::Ok) == wellFormed);
    OSV_FUZZ_CHECK(read.status == FieldFileStatus::Ok || read.status == FieldFileStatus::Malformed);
    if (!wellFormed) {
        OSV_FUZZ_CHECK(read.ids.empty());
        return 0;
    }

    // The column ids of the file, in order, and nothing else.
    std::vector<std::uint32_t> columns;
    for (std::size_t at = 2; at + 4 <= size; at += 4)
        if (const std::uint32_t id = osv::win::loadU32(data + at); isColumnId(id)) columns.push_back(id);
    OSV_FUZZ_CHECK(read.ids == columns);

    // Written again, the list reads back the same; a file of column ids only
    // is written back byte for byte.
    const std::vector<std::uint8_t> again = encodeFieldFile(read.ids);
    const FieldFileContents reread = parseFieldFile(again);
    OSV_FUZZ_CHECK(reread.status == FieldFileStatus::Ok && reread.ids == read.ids);
    if (read.ids.size() == (size - 2) / 4)
        OSV_FUZZ_CHECK(again == std::vector<std::uint8_t>(data, data + size));
    return 0;
}
