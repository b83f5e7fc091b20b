// CTrelmark's reading side: records decoded one by one from the scrambled log
// file through a 16 KB buffer, the report filter, and the scan for the
// distinct users and the earliest moment.
#include <algorithm>
#include <cstring>

#include "audit-log-library/audit_record.h"
#include "audit-log-library/current_user.h"
#include "audit-log-library/date_math.h"
#include "audit-log-library/event_codes.h"
#include "audit-log-library/log_protection.h"
#include "audit-log-library/own_log_path.h"
#include "audit-log-library/report_filter.h"
#include "audit-log-library/trelmark.h"
#include "platform/win/byte_order.h"
#include "platform/win/text.h"

using namespace osv::trelmark;

namespace {

// A record is read with at most this many lines; a damaged record without its
// ending empty line cannot swallow the rest of the log.
constexpr int kMaxLines = 6;
// Bytes of a line the decoded record keeps (its fields hold 128 with the NUL).
constexpr std::size_t kLineRoom = 127;
constexpr std::size_t kUserRoom = sizeof(HV_AUDITINFO::user) - 1;

void copyText(char* field, std::size_t room, const std::string& text) {
    osv::win::copyToField(std::span<char>(field, room + 1), text);
}

}  // namespace

int CTrelmark::OpenFile(const char* path) {
    CloseFile();
    if (!path) return 0;
    liftLogProtection(ownLogPath());
    protectionLifted_ = true;
    std::FILE* file = std::fopen(path, "rbe");
    if (!file) return 0;
    stream_.reset(file);
    if (std::fseek(file, 0, SEEK_END) == 0) fileSize_ = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    readBuffer_ = std::make_unique<uint8_t[]>(kBufferSize);
    readPos_ = 0;
    readCount_ = 0;
    return 1;
}

void CTrelmark::CloseFile() {
    stream_.reset();
    readBuffer_.reset();
    readPos_ = 0;
    readCount_ = 0;
    scanned_ = false;
}

bool CTrelmark::readByte(uint8_t& byte) {
    if (!stream_ || !readBuffer_) return false;
    if (readPos_ >= readCount_) {
        const std::size_t got = std::fread(readBuffer_.get(), 1, kBufferSize, stream_.get());
        if (got == 0) return false;
        scramble(readBuffer_.get(), got);
        readCount_ = got;
        readPos_ = 0;
    }
    byte = readBuffer_[readPos_++];
    return true;
}

int CTrelmark::ReadAuditRecord(HV_AUDITINFO* record) {
    if (!record) return 0;
    uint8_t header[kHeaderSize];
    for (uint8_t& b : header)
        if (!readByte(b)) return 0;

    std::string lines[2];
    for (int n = 0; n < kMaxLines; ++n) {
        uint8_t b;
        if (!readByte(b) || b == kLineFeed) break;
        // The line runs to its line feed; the NUL written after the text ends
        // the text, and only the first bytes of a long line are kept.
        std::string text;
        bool ended = false;
        bool atEnd = false;
        do {
            if (b == 0) ended = true;
            if (!ended && text.size() <= kLineRoom + 3) text += static_cast<char>(b);
            if (!readByte(b)) {
                atEnd = true;
                break;
            }
        } while (b != kLineFeed);
        if (n < 2) lines[n] = std::move(text);
        if (atEnd) break;
        if (n == kMaxLines - 1) {
            // Take the record's ending line feed, if it is there.
            if (readByte(b) && b != kLineFeed) --readPos_;
        }
    }

    const uint8_t codeByte = header[6];
    if (namesUser(codeByte) && !lines[0].empty()) setCurrentUser(osv::win::oemToAnsi(lines[0]));
    if (codeByte == 0 || codeByte == 51 || codeByte == 1) lines[0].clear();

    std::memset(record, 0, sizeof *record);
    copyText(record->user, kUserRoom, currentUser());
    record->code = codeByte & 0x7F;
    record->success = (codeByte & kFailureBit) ? 0 : 1;
    const uint32_t stamp = osv::win::loadU32(header);
    record->date = daysToAuditDate(stamp);
    record->time = minutesToAuditTime(stamp, header[4]);
    copyText(record->data1, kLineRoom, osv::win::oemToAnsi(lines[0]));
    copyText(record->data2, kLineRoom, osv::win::oemToAnsi(lines[1]));
    record->valid = 1;
    return 1;
}

int CTrelmark::GetNextMatchingRecord(HV_AUDITINFO* record, const RepOptStruct* options) {
    if (!record || !options) return 0;
    while (ReadAuditRecord(record))
        if (matchReportFilter(*record, *options)) return 1;
    return 0;
}

bool CTrelmark::scanLog() {
    if (!stream_) return false;
    if (scanned_) return true;
    users_.clear();
    nextUser_ = 0;
    earliestDate_ = DATE_REC{};
    earliestTime_ = TIME_REC{};
    HV_AUDITINFO record;
    while (ReadAuditRecord(&record)) {
        std::string_view user(record.user);
        while (!user.empty() && user.front() == ' ') user.remove_prefix(1);
        if (!user.empty() && std::find(users_.begin(), users_.end(), user) == users_.end())
            users_.emplace_back(user);
        if (!isValidDate(earliestDate_) ||
            compareMoments(record.date, record.time, earliestDate_, earliestTime_) < 0) {
            earliestDate_ = record.date;
            earliestTime_ = record.time;
        }
    }
    scanned_ = true;
    return true;
}

int CTrelmark::GetNextUniqUser(std::string& user) {
    if (!scanLog()) return 0;
    if (nextUser_ >= users_.size()) return 0;
    user = users_[nextUser_++];
    return 1;
}

int CTrelmark::GetStartDateTime(DATE_REC* date, TIME_REC* time) {
    if (!scanLog()) return 0;
    if (date) *date = earliestDate_;
    if (time) *time = earliestTime_;
    return 1;
}
