// The audit log as the report reads it: a file any damage or any writer may
// have left in any state. The reader must decode it record by record without
// reading or writing out of bounds, always move on, fill every text field
// with its terminating zero, and the report's filter must pick exactly the
// records that pass it. The input is the log's plain bytes; the target
// scrambles them as the file holds them.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audit-log-library/audit_record.h"
#include "audit-log-library/current_user.h"
#include "audit-log-library/report_filter.h"
#include "audit-log-library/trelmark.h"
#include "fuzz/fuzz_support.h"
#include "platform/win/testing/temp_root.h"

using namespace osv::trelmark;

namespace {

const std::string& logPath() {
    static osv::testing::TempRoot root;
    static const std::string path = (root.dir() / "FUZZ.OLG").string();
    return path;
}

void writeLog(std::vector<std::uint8_t> bytes) {
    scramble(bytes.data(), bytes.size());
    std::FILE* f = std::fopen(logPath().c_str(), "wb");
    OSV_FUZZ_CHECK(f);
    if (!bytes.empty()) OSV_FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
    OSV_FUZZ_CHECK(std::fclose(f) == 0);
}

bool terminated(const char* field, std::size_t size) {
    return strnlen(field, size) < size;
}

void checkRecord(const HV_AUDITINFO& r) {
    OSV_FUZZ_CHECK(terminated(r.user, sizeof r.user));
    OSV_FUZZ_CHECK(terminated(r.data1, sizeof r.data1));
    OSV_FUZZ_CHECK(terminated(r.data2, sizeof r.data2));
    OSV_FUZZ_CHECK(r.code < 128 && (r.success == 0 || r.success == 1) && r.valid == 1);
    OSV_FUZZ_CHECK(r.date.month >= 1 && r.date.month <= 12 && r.date.day >= 1 && r.date.day <= 31);
}

bool sameRecord(const HV_AUDITINFO& a, const HV_AUDITINFO& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::vector<HV_AUDITINFO> readAll(std::size_t fileSize) {
    setCurrentUser("");
    CTrelmark log;
    OSV_FUZZ_CHECK(log.OpenFile(logPath().c_str()) == 1);
    std::vector<HV_AUDITINFO> records;
    HV_AUDITINFO r;
    // Every record takes at least its 8-byte header.
    while (log.ReadAuditRecord(&r)) {
        checkRecord(r);
        records.push_back(r);
        OSV_FUZZ_CHECK(records.size() * kHeaderSize <= fileSize);
    }
    return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // The report's options, from the end of the input.
    RepOptStruct options;
    options.flags = in.ConsumeIntegral<std::int32_t>();
    options.startDate = {in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>(),
                         in.ConsumeIntegral<std::uint8_t>()};
    options.startTime = {in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>(),
                         in.ConsumeIntegral<std::uint8_t>()};
    options.endDate = {in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>(),
                       in.ConsumeIntegral<std::uint8_t>()};
    options.endTime = {in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>(),
                       in.ConsumeIntegral<std::uint8_t>()};
    options.userName = in.ConsumeRandomLengthString(8);
    const std::vector<std::uint8_t> file = in.ConsumeRemainingBytes<std::uint8_t>();
    writeLog(file);

    const std::vector<HV_AUDITINFO> all = readAll(file.size());

    // The report picks exactly the records that pass its filter.
    setCurrentUser("");
    CTrelmark log;
    OSV_FUZZ_CHECK(log.OpenFile(logPath().c_str()) == 1);
    std::size_t next = 0;
    HV_AUDITINFO r;
    while (log.GetNextMatchingRecord(&r, &options)) {
        checkRecord(r);
        OSV_FUZZ_CHECK(matchReportFilter(r, options));
        while (next < all.size() && !matchReportFilter(all[next], options)) ++next;
        OSV_FUZZ_CHECK(next < all.size() && sameRecord(all[next], r));
        ++next;
    }
    while (next < all.size()) OSV_FUZZ_CHECK(!matchReportFilter(all[next++], options));

    // The users and the earliest moment, from a log opened again.
    setCurrentUser("");
    OSV_FUZZ_CHECK(log.OpenFile(logPath().c_str()) == 1);
    std::string user;
    std::size_t users = 0;
    while (log.GetNextUniqUser(user)) {
        OSV_FUZZ_CHECK(!user.empty() && user.size() < sizeof r.user);
        OSV_FUZZ_CHECK(++users <= all.size());
    }
    DATE_REC date;
    TIME_REC time;
    OSV_FUZZ_CHECK(log.GetStartDateTime(&date, &time) == 1);
    log.CloseFile();
    return 0;
}
