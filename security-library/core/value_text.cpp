#include "security-library/core/value_text.h"

#include <cstring>

namespace osv::kvx {

std::size_t fittingLength(std::string_view text, std::size_t width) {
    if (text.size() <= width) return text.size();
    // Step back over continuation bytes so that the cut falls before the lead
    // byte of the character that does not fit.
    std::size_t length = width;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xc0) == 0x80) --length;
    return length;
}

void copyToField(std::string_view text, char* field, std::size_t width) {
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), fittingLength(text, width));
}

}  // namespace osv::kvx
