#pragma once
// The records of the protected-folder list SECURDIR.LST: 526-byte records,
// one end record, then the MD5 of all the records (the end record included).
//
// | field      | offset | size | type                                      |
// |------------|--------|------|-------------------------------------------|
// | type       | 0      | 2    | int16: 1 folder, 2 end, others skipped    |
// | state      | 2      | 2    | int16: 0 in step, 1 cipher, 2 label       |
// | long path  | 4      | 261  | zero terminated, zero padded              |
// | short path | 265    | 261  | the 8.3 form of the same folder, or empty |
//
// Paths compare ignoring case; an empty path matches nothing (a folder whose
// short form could not be made has an empty one).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace osv::kvx {

inline constexpr std::size_t kDirectoryRecordSize = 526;
inline constexpr std::size_t kDirectoryPathRoom = 261;
inline constexpr std::size_t kDirectoryDigestSize = 16;
inline constexpr std::size_t kDirectoryTypeAt = 0;
inline constexpr std::size_t kDirectoryStateAt = 2;
inline constexpr std::size_t kDirectoryLongAt = 4;
inline constexpr std::size_t kDirectoryShortAt = 265;

inline constexpr std::int16_t kDirectoryFolder = 1;
inline constexpr std::int16_t kDirectoryEnd = 2;

inline constexpr std::int16_t kFolderInStep = 0;
inline constexpr std::int16_t kFolderCipherChanged = 1;
inline constexpr std::int16_t kFolderLabelChanged = 2;

struct DirectoryRecord {
    std::int16_t type = kDirectoryFolder;
    std::int16_t state = kFolderInStep;
    std::string longPath;   // at most 260 bytes
    std::string shortPath;  // at most 260 bytes

    bool operator==(const DirectoryRecord&) const = default;
};

using DirectoryRecordImage = std::array<std::uint8_t, kDirectoryRecordSize>;

// Paths longer than 260 bytes are cut at 260 (the record keeps its
// terminator); callers refuse such paths before they get here.
DirectoryRecordImage encodeDirectoryRecord(const DirectoryRecord& record);
// A path field ends at its first zero, or after 261 bytes when it has none.
DirectoryRecord decodeDirectoryRecord(std::span<const std::uint8_t, kDirectoryRecordSize> bytes);

// The whole list as it is stored: the records, the end record, the digest.
std::vector<std::uint8_t> encodeDirectoryList(const std::vector<DirectoryRecord>& folders);

// What reading a stored list found.
struct DirectoryListContent {
    // Cut: the bytes ran out before the end record; DigestCut: after it, in
    // the digest.
    enum class Outcome { Whole, Cut, DigestCut, DigestMismatch };
    Outcome outcome = Outcome::Cut;
    // Folder records in file order (records of other types skipped), up to
    // the end record or to where the bytes ran out.
    std::vector<DirectoryRecord> folders;
};
DirectoryListContent decodeDirectoryList(std::span<const std::uint8_t> bytes);

// Whether a record's long or short path is `path`, case ignored.
bool recordNames(const DirectoryRecord& record, std::string_view path);

// When `path` lies at or under `folder` ("/a/b" is under "/a", "/ab" is not),
// the rest after the folder ("" or "/..."); else nothing. Case ignored;
// an empty folder is under nothing.
std::optional<std::string> restUnder(std::string_view path, std::string_view folder);

}  // namespace osv::kvx
