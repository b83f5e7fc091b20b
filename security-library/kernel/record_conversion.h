#pragma once
// Records of older format versions: every read of a record hands the reader
// the current form, made by the record converter plug-in (plugins.h). A
// record whose signature is checked is checked as stored, before it is
// converted.
#include <cstdint>
#include <span>

class CKVXKernel;

namespace osv::kvx {

// Whether the record (from its prefix on) is of the current version, 1.7.
bool isCurrentVersion(std::span<const std::uint8_t> record);

// Converts the record at `in` (8192 bytes) of database type `typeCode`
// into `out` (8192 bytes) through the converter's method for that type, and
// notes in the kernel that records were converted. Without a converter, or
// when its method fails or its result is not a whole record of the current
// version: VersionTooOld (32). Returns 1.
int ConvertRecordRemote(CKVXKernel& kernel, std::uint16_t typeCode, std::uint8_t* out,
                        const std::uint8_t* in);

// Converts the record in `record` (8192 bytes) in place when it is of an
// older version; true when it did. Throws as ConvertRecordRemote.
bool convertIfOlder(CKVXKernel& kernel, std::uint16_t typeCode, std::span<std::uint8_t> record);

}  // namespace osv::kvx
