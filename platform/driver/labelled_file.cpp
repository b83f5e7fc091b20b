/*
 * Recognises a label from a file's first 38 bytes: one function fetches them, the other compares
 * them in memory.
 */
#include "platform/driver/labelled_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string_view>

namespace osv::driver {

namespace {

// The header's signature field: 32 bytes at offset 6, the text zero padded.
constexpr std::size_t kSignatureAt = 6;
constexpr std::size_t kSignatureRoom = 32;
constexpr std::string_view kSignature = "Quenlark RKVAQN";

}  // namespace

bool isLabelHead(const std::uint8_t* bytes, std::size_t size) {
    if (size < kSignatureAt + kSignatureRoom) return false;
    const std::uint8_t* field = bytes + kSignatureAt;
    if (std::memcmp(field, kSignature.data(), kSignature.size()) != 0) return false;
    // The text takes 15 of the 32 bytes; the other 17 must be zero, so a longer text beginning
    // alike is no match.
    for (std::size_t i = kSignature.size(); i < kSignatureRoom; ++i)
        if (field[i] != 0) return false;
    return true;
}

bool beginsWithLabel(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::array<std::uint8_t, kSignatureAt + kSignatureRoom> head{};
    const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
    // A failed read returns -1, which must be caught before the cast makes it a huge size.
    return n > 0 && isLabelHead(head.data(), static_cast<std::size_t>(n));
}

}  // namespace osv::driver
