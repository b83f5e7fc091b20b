/*
 * Adds up the length a record claims from its fixed part and area-length words; data shorter than
 * the fixed part gives 0, and the actual length is not compared.
 */
#include "security-library/kernel/user_record_fields.h"

#include "platform/win/byte_order.h"

namespace osv::kvx {

std::size_t announcedDataLength(std::span<const std::uint8_t> data, std::size_t fixedSize,
                                std::size_t lengthsAt, std::size_t areaCount) {
    if (data.size() < fixedSize) return 0;
    std::size_t length = fixedSize;
    for (std::size_t i = 0; i < areaCount; ++i) length += win::loadU16(data.data() + lengthsAt + 2 * i);
    return length;
}

}  // namespace osv::kvx
