/*
 * Brings records of other format versions into the current one through the converter plug-in.
 * convertIfOlder tests the version and hands a padded copy to ConvertRecordRemote, which checks
 * the converter's result before passing it on. Failures of the converter or its result surface as
 * one code, kVersionTooOld.
 */
#include "security-library/kernel/record_conversion.h"

#include <algorithm>
#include <memory>

#include "platform/win/secure_memory.h"
#include "security-library/core/status.h"
#include "security-library/kernel/database_format.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/plugins.h"

namespace osv::kvx {

bool isCurrentVersion(std::span<const std::uint8_t> record) {
    // A record too short for a prefix counts as not current, and its bytes are not decoded.
    if (record.size() < kPrefixSize) return false;
    const KVXDBRecordPrefix p = decodePrefix(record.data());
    return p.versionMajor == kDatabaseVersionMajor && p.versionMinor == kDatabaseVersionMinor;
}

int ConvertRecordRemote(CKVXKernel& kernel, std::uint16_t typeCode, std::uint8_t* out,
                        const std::uint8_t* in) {
    kernel.RecordsConverted = 1;
    std::unique_ptr<RecordConverter> converter = createRecordConverter();
    if (!converter) raise(kVersionTooOld);
    SecureBytes result(kRecordLimit, 0);
    const int hr = convertRecordOfType(*converter, typeCode, in, kRecordLimit, result.data(), kRecordLimit);
    converter.reset();
    if (hr < 0) raise(kVersionTooOld);
    // What comes back is outside input: it must be a whole live record of
    // this type in the current version before anything reads it.
    const KVXDBRecordPrefix p = decodePrefix(result.data());
    // Whatever code the slot check throws is replaced, so callers meet a single error for an
    // unusable result.
    try {
        checkSlot(result);
    } catch (const CKVXException&) {
        raise(kVersionTooOld);
    }
    if (!isCurrentVersion(result) || p.type != typeCode) raise(kVersionTooOld);
    // The result is built in a buffer of its own and copied last, so a failed conversion leaves
    // the caller's record unchanged.
    std::copy(result.begin(), result.end(), out);
    return 1;
}

bool convertIfOlder(CKVXKernel& kernel, std::uint16_t typeCode, std::span<std::uint8_t> record) {
    if (isCurrentVersion(record)) return false;
    SecureBytes in(record.begin(), record.end());
    // The converter is told the input has kRecordLimit bytes, so a shorter record is filled up
    // with zeros. The output is that long too, so the caller's span must have room for it.
    in.resize(kRecordLimit, 0);
    ConvertRecordRemote(kernel, typeCode, record.data(), in.data());
    return true;
}

}  // namespace osv::kvx
