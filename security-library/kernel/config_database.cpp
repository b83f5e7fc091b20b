/*
 * Reads and writes fixed-size numbered records through the lookup, slot and signature services of
 * CKVXDatabase. Writes end in the span overload of PutRecord, which builds the record, searches
 * for its number and stores it over the slot found or as a new one. Reads find the slot, check the
 * signature on it, and only then convert the buffer and copy out the data. Writers report failure
 * by exception; GetRecord turns it into the status block and GetText into 0.
 */
#include "security-library/kernel/config_database.h"

#include "platform/win/byte_order.h"
#include "platform/win/text.h"
#include "security-library/core/status.h"
#include "security-library/kernel/database_classes.h"
#include "security-library/kernel/ws_config.h"

namespace kvx = osv::kvx;
namespace win = osv::win;

CKVXDBConfig::CKVXDBConfig(CKVXKernel& kernel) : CKVXDatabase(kernel, kvx::kConfigDatabase) {}

int CKVXDBConfig::PutRecord(const CKVXWSConfig& config) {
    Record data{};
    config.WSConfigToPublic(data.data());
    return PutRecord(data);
}

int CKVXDBConfig::GetRecord(CKVXWSConfig& config, tdKVXVALIDATE* status, int verify) {
    Record data{};
    if (!GetRecord(static_cast<std::uint16_t>(config.RecordNumber), data, status, verify)) return 0;
    config.WSConfigFromPublic(data.data());
    return 1;
}

int CKVXDBConfig::UpdateRecord(std::uint16_t number,
                               const std::function<void(const Record* stored, Record& next)>& change) {
    // This access stays held while GetRecord and PutRecord open their own on the same object, so
    // Access has to nest.
    Access access(*this, Mode::Write);
    requireOpen();
    Record stored{};
    tdKVXVALIDATE status{};
    // The status stays local: a failed read is no error here, it only makes `change` see null.
    const bool have = GetRecord(number, stored, &status, 1);
    Record next{};
    change(have ? &stored : nullptr, next);
    // PutRecord takes the number from the data, not from `number`. `next` starts as zeros, so
    // `change` must write the number at kConfigNumberAt or the record is filed under 0.
    return PutRecord(next);
}

int CKVXDBConfig::PutRecord(std::span<const std::uint8_t, kvx::kConfigRecordSize> data) {
    Access access(*this, Mode::Write);
    requireOpen();
    buildRecord(data);
    std::uint32_t offset = 0;
    const bool found = FindByNumber(win::loadU16(data.data() + kvx::kConfigNumberAt), offset);
    return storeRecord(found, offset);
}

int CKVXDBConfig::GetRecord(std::uint16_t number, std::array<std::uint8_t, kvx::kConfigRecordSize>& data,
                            tdKVXVALIDATE* status, int verify) {
    return kvx::guardExport(status, [&] {
        Access access(*this, Mode::Read);
        std::uint32_t offset = 0;
        if (!FindByNumber(number, offset)) kvx::raise(kvx::kNotFound);
        const auto slot = readLiveSlot(offset);
        if (verify && !VerifyRecord(slot, 0, nullptr)) kvx::raise(kvx::kBadSignature);
        convertRecordBuffer();
        const auto bytes = recordData();
        if (bytes.size() < kvx::kConfigRecordSize) kvx::raise(kvx::kBadArea);
        // The copy comes last, so a failure at an earlier step leaves the caller's array
        // untouched.
        std::copy_n(bytes.begin(), kvx::kConfigRecordSize, data.begin());
        return 1;
    });
}

int CKVXDBConfig::GetText(std::string& text, std::uint16_t number) {
    text.clear();
    try {
        Access access(*this, Mode::Read);
        std::uint32_t offset = 0;
        if (!FindByNumber(number, offset)) return 0;
        const auto slot = readLiveSlot(offset);
        // The signature is checked on the record as stored.
        const int verified = VerifyRecord(slot, 0, nullptr);
        convertRecordBuffer();
        const auto bytes = recordData();
        // The text field ends at 58 + 255 = 313, so shorter data has no complete field to read.
        if (bytes.size() < kvx::kConfigTextAt + kvx::kConfigTextField) return 0;
        text = win::readField(bytes.subspan(kvx::kConfigTextAt, kvx::kConfigTextField));
        return verified;
    } catch (const CKVXException&) {
        return 0;
    }
}

int CKVXDBConfig::PutText(std::string_view text, std::uint16_t number) {
    std::array<std::uint8_t, kvx::kConfigRecordSize> data{};
    win::copyToField(std::span<std::uint8_t>(data.data() + kvx::kConfigTextAt, kvx::kConfigTextField), text);
    win::storeU16(data.data() + kvx::kConfigNumberAt, number);
    return PutRecord(data);
}
