#pragma once
// Reads and writes at explicit file offsets (pread/pwrite): every operation
// carries its own position, so threads and processes never share one and a
// file handle's position is never moved.
#include <cstddef>
#include <cstdint>
#include <string>

namespace osv::kvx {

// Reads up to `length` bytes at `offset`, going on after interrupted or
// partial reads, and returns the bytes read (fewer only at the end of the
// file). Throws win::FileException naming `path`.
std::size_t readAt(int fd, void* buffer, std::size_t length, std::uint64_t offset, const std::string& path);

// Writes all `length` bytes at `offset`. Throws win::FileException naming
// `path` (disk full included).
void writeAt(int fd, const void* buffer, std::size_t length, std::uint64_t offset, const std::string& path);

}  // namespace osv::kvx
