#pragma once
// Whether a file begins with a label (a protected file, or a rule file): the
// label's signature text at its place in the header. The driver does not
// read labels; it only needs to know that a file's body is ciphertext that
// a write would spoil.
#include <cstddef>
#include <cstdint>

namespace osv::driver {

// From the first bytes of a file (fewer than a header's when the file is
// short).
bool isLabelHead(const std::uint8_t* bytes, std::size_t size);
// Reads the head through a descriptor open for reading (its offset is left
// as it is).
bool beginsWithLabel(int fd);

}  // namespace osv::driver
