#pragma once
// An exported user record (a ".DEU" file or a download from the enterprise
// user database) as the control center reads it before it keeps it: one
// user-database slot, a 28-byte prefix, the user record data (the 318-byte
// public record, twelve area lengths at 320-342, the areas from 362) and the
// signature block.
//
// Files come from anywhere, the command line included, and the body is found
// through the record's own offsets: every size is checked against the bytes
// actually read before any field behind it is used.
#include <cstddef>
#include <cstdint>
#include <span>

#include "security-library/kvx.h"

namespace osv::mirka {

inline constexpr std::size_t kImportBufferSize = 8192;
inline constexpr std::size_t kExportPrefixSize = 28;
inline constexpr std::size_t kExportBodyAt = 28;
inline constexpr std::size_t kPublicRecordSize = 318;

inline constexpr std::uint32_t kMsgNotExportedUser = 11355;
inline constexpr std::uint32_t kMsgOtherVersion = 11356;

struct ExportedUser {
    std::size_t bodyAt = kExportBodyAt;
    tdKVXUSER user{};  // the public record of the body
    bool hasPrivateKey = false;
    bool extendedCharacters = false;  // in the name, or the record's word at 308
    std::size_t publicKeyAt = 0;      // the DER public key, inside the checked data
    std::size_t publicKeyLength = 0;
};

// 0 and `out` filled when `bytes` (what was read, at most 8192) hold a whole
// user record of this version; otherwise kMsgOtherVersion for a user record
// of another version, kMsgNotExportedUser for anything else. Nothing outside
// `bytes` is read.
std::uint32_t checkExportedUser(std::span<const std::uint8_t> bytes, ExportedUser& out);

}  // namespace osv::mirka
