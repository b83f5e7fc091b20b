#pragma once
// CKVXDBConfig: HVCFG.OSV in the "Product" folder: numbered 321-byte records
// in the layout of the public workstation configuration. Record 1 is the
// configuration, 1001-1006 the texts the logon messages keep, 1007 the name
// of the last user logged on, 2000 the random seed kept between runs. The
// record number is the u16 at data offset 319; a text record is zero but for
// its text (at most 254 bytes, NUL-terminated) in the 255-byte field at 58.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "security-library/kernel/database.h"

namespace osv::kvx {

constexpr std::size_t kConfigRecordSize = 321;
constexpr std::size_t kConfigTextAt = 58;
constexpr std::size_t kConfigTextField = 255;
constexpr std::size_t kConfigNumberAt = 319;
constexpr std::uint16_t kConfigurationRecord = 1;

}  // namespace osv::kvx

class CKVXWSConfig;

class CKVXDBConfig : public CKVXDatabase {
  public:
    using Record = std::array<std::uint8_t, osv::kvx::kConfigRecordSize>;

    explicit CKVXDBConfig(CKVXKernel& kernel);

    // Stores the configuration object's public form as the record of its
    // record number, signed by the current user. 1, or throws CKVXException.
    int PutRecord(const CKVXWSConfig& config);
    // Loads the record of the object's record number into the object (10
    // when there is none; 16 for a bad signature when verify is set). 0 with
    // the status filled on failure, the object left as it was.
    int GetRecord(CKVXWSConfig& config, tdKVXVALIDATE* status, int verify);
    // Reads the record of this number, signature checked, and hands it to
    // `change` (null when it is missing or its signature does not check),
    // which fills the record to store; then stores it. The file stays locked
    // for writing from the read to the write, so no other writer comes in
    // between. `change` throws to store nothing. 1, or throws CKVXException.
    int UpdateRecord(std::uint16_t number,
                     const std::function<void(const Record* stored, Record& next)>& change);

    // Stores a 321-byte configuration record, signed by the current user,
    // over the record of its number when there is one. 1, or throws
    // CKVXException.
    int PutRecord(std::span<const std::uint8_t, osv::kvx::kConfigRecordSize> data);
    // The record of this number (10 when there is none; 16 for a bad
    // signature when verify is set). 0 with the status filled on failure.
    int GetRecord(std::uint16_t number, std::array<std::uint8_t, osv::kvx::kConfigRecordSize>& data,
                  tdKVXVALIDATE* status, int verify);

    // The text of record `number`, handed out whatever its signature says;
    // the result is that of the signature check. 0 with an empty text when
    // there is no such record or it cannot be read.
    int GetText(std::string& text, std::uint16_t number);
    // Stores a text record (a longer text is cut at a character boundary to
    // 254 bytes). 1, or throws CKVXException.
    int PutText(std::string_view text, std::uint16_t number);
};
