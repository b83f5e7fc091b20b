#pragma once
// Field files ("*.fld"): the columns of a report in display order, kept by
// the user to use again. The file is read and written whole, little-endian,
// with no header:
//
//   offset 0   u16        n, the number of columns
//   offset 2   u32 x n    the column ids
//
// so a file of n columns is exactly 2 + 4n bytes, and n stays below 65535.
//
// What survives a crash: a save writes a new copy beside the file and puts it
// in place in one step, so the path holds either the old list or the new one,
// never a part of either (see replaceFieldFile).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace osv::tesslor {

// The largest count a file may give.
inline constexpr std::size_t kMaxFieldCount = 65534;

// The bytes of a file holding these ids (at most kMaxFieldCount of them).
std::vector<std::uint8_t> encodeFieldFile(std::span<const std::uint32_t> ids);

enum class FieldFileStatus {
    Ok,
    SystemError,  // the file cannot be opened, created, read or written (61459)
    Malformed,    // loading: its size is not 2 + 4n (61461)
    TooMany,      // saving: more ids than a file holds (61460)
};

struct FieldFileContents {
    FieldFileStatus status = FieldFileStatus::Ok;
    // The ids of the seven columns, in file order; other ids are dropped, as
    // a report has no text for them.
    std::vector<std::uint32_t> ids;
};

// Reads a file's bytes; `Malformed` unless they are exactly 2 + 4n bytes.
FieldFileContents parseFieldFile(std::span<const std::uint8_t> bytes);

// Opens the file for reading, holding its exclusive lock while it is read so
// that no other program of the system writes it meanwhile, and parses it.
FieldFileContents loadFieldFile(const std::string& path);

// Writes the ids as the whole new content of the file, under its exclusive
// lock. On any failure the old file stays as it was.
FieldFileStatus saveFieldFile(const std::string& path, std::span<const std::uint32_t> ids);

}  // namespace osv::tesslor
