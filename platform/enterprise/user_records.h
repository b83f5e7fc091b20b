#pragma once
// The two kinds of user record the enterprise user database keeps, as far as
// the stand-in needs to know them: the name that keys them and the
// identifier that lists a deleted user.
//
// An exported user slot (a ".DEU" file, or the buffer a workstation reports)
// is a user-database slot: its prefix, the user record data that begins with
// the public record, and the signature block. A public record is the 318-byte
// tdKVXUSER. Both come from outside (files, other workstations), so nothing
// in them is used before its sizes have been checked against what was given.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/enterprise/backend.h"

namespace osv::enterprise {

// A record never takes more than this, and every buffer the stand-in's
// callers hand over is this large.
inline constexpr std::size_t kUserBufferSize = 8192;
inline constexpr std::size_t kPublicRecordSize = 318;

struct RecordUser {
    std::string name;  // upper case
    Identifier identifier{};
    std::size_t size = 0;  // the bytes the record takes
};

// The user of an exported slot held in `bytes` (a file's content or a whole
// buffer). nullopt unless the slot's allocated and used sizes lie in
// [28, 8192] with used <= allocated and used <= bytes, it is a live user
// record at data offset 16, whose signed part and signature block head lie
// inside the used size and whose data holds at least the public record, and
// its name field is not empty. `size` is the bytes kept: the allocated size,
// or what was given when a file ends after the used size.
std::optional<RecordUser> inspectExportedSlot(std::span<const std::uint8_t> bytes);

// The user of a public record: nullopt when fewer than 318 bytes are given or
// the name field is empty. `size` is 318.
std::optional<RecordUser> inspectPublicRecord(std::span<const std::uint8_t> bytes);

}  // namespace osv::enterprise
