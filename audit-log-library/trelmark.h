#pragma once
// Public interface of the audit log library TRELMARK: the audit records and
// report options, the class CTrelmark that writes, reads, filters and purges
// the workstation's audit log, the path functions and the date and time
// helpers.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#endif

#define TRELMARK_API __attribute__((visibility("default")))

// The byte every byte of the log file (and of the boot-time audit file) is
// combined with by exclusive or.
#define TRELMARK_SCRAMBLE_MASK 0xA7

// Room the caller gives the path functions and the text formatters.
#define TRELMARK_PATH_SIZE 260
#define TRELMARK_DATE_TEXT_SIZE 16
#define TRELMARK_TIME_TEXT_SIZE 20

#pragma pack(push, 1)

// A date: month 1-12, day 1-31, year as year - 1900 (0-198 for 1900-2098).
typedef struct DATE_REC {
    uint8_t month;
    uint8_t day;
    uint8_t year;
} DATE_REC;

// A time of day: hour 0-23, minute 0-59, second 0-59.
typedef struct TIME_REC {
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
} TIME_REC;

// The time between two moments.
typedef struct DURATION_REC {
    int16_t days;
    uint8_t hours;
    uint8_t minutes;
    uint8_t seconds;
} DURATION_REC;

// The regional date and time settings that DateTimeInit reads and
// DateTimeGetInfo copies out (29 bytes).
typedef struct DATETIME_INFO {
    int32_t clock24;      // 1: 24-hour clock
    char timeSep[5];      // between hours, minutes and seconds
    char amSuffix[5];     // after morning times on the 12-hour clock
    char pmSuffix[5];     // after afternoon times, and every time on the 24-hour clock
    int32_t leadingZero;  // 1: hours below 10 get a leading zero
    uint8_t dateOrder;    // 0 month-day-year, 1 day-month-year, 2 year-month-day
    char dateSep[5];      // between the three numbers of a date
} DATETIME_INFO;

// Time stamp of a log record: days since 1980-01-01 in the high 16 bits and
// minutes since local midnight in the low 16 bits; then the seconds.
typedef struct tagHVTIMESTAMP {
    uint32_t stamp;
    uint8_t seconds;
} tagHVTIMESTAMP;

// One decoded log record (321 bytes).
typedef struct HV_AUDITINFO {
    char user[50];    // user of the record: the last logon before it
    uint8_t code;     // event code, 0-127
    int32_t success;  // 1, or 0 when the event is a failure
    DATE_REC date;
    TIME_REC time;
    char data1[128];  // first line
    char data2[128];  // second line
    int32_t valid;    // 1
} HV_AUDITINFO;

#pragma pack(pop)

// An event handed in to be logged. A null text counts as an empty one; the
// value is not written to the log.
typedef struct tagAuditEvent {
    int16_t code;
    const char* text1;
    const char* text2;
    int32_t value;
} tagAuditEvent;

// Category flags of the report options.
#define TRELMARK_REPORT_LOGON 0x01
#define TRELMARK_REPORT_VIOLATIONS 0x02
#define TRELMARK_REPORT_PROGRAMS 0x04
#define TRELMARK_REPORT_UPDATES 0x08
#define TRELMARK_REPORT_SCREENLOCK 0x10
#define TRELMARK_REPORT_ONE_USER 0x20

#ifdef __cplusplus
static_assert(sizeof(DATE_REC) == 3);
static_assert(sizeof(TIME_REC) == 3);
static_assert(sizeof(DURATION_REC) == 5);
static_assert(sizeof(DATETIME_INFO) == 29);
static_assert(sizeof(tagHVTIMESTAMP) == 5);
static_assert(sizeof(HV_AUDITINFO) == 321);

// Which records a report shows: the categories of the flags, between the
// start and the end moment (both included), and with TRELMARK_REPORT_ONE_USER
// only those of userName.
struct RepOptStruct {
    std::string userName;
    DATE_REC startDate{};
    TIME_REC startTime{};
    DATE_REC endDate{};
    TIME_REC endTime{};
    int32_t flags = 0;
};

// The audit log of the workstation. Short-lived objects add records to the
// buffer that every process shares and flush it to the log file; an object
// also reads one log file at a time.
class TRELMARK_API CTrelmark {
  public:
    CTrelmark();
    ~CTrelmark();
    CTrelmark(const CTrelmark&) = delete;
    CTrelmark& operator=(const CTrelmark&) = delete;

    // Writing side.
    int PrepareToAudit();
    int StopAudit();
    int CreateMutexA();
    void CloseMutex();
    int AddRecord(const tagAuditEvent* event);
    int WriteFile();
    int WriteFile(char* bytes, unsigned short length);
    int SystemTimeToAuditTime(tagHVTIMESTAMP* stamp);

    // Reading side.
    int OpenFile(const char* path);
    void CloseFile();
    int ReadAuditRecord(HV_AUDITINFO* record);
    int GetNextMatchingRecord(HV_AUDITINFO* record, const RepOptStruct* options);
    int GetNextUniqUser(std::string& user);
    int GetStartDateTime(DATE_REC* date, TIME_REC* time);
    int PurgeFile();

  private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    bool readByte(uint8_t& byte);
    bool scanLog();

    std::unique_ptr<std::FILE, FileCloser> stream_;
    std::unique_ptr<uint8_t[]> readBuffer_;
    size_t readPos_ = 0;
    size_t readCount_ = 0;
    bool scanned_ = false;
    std::vector<std::string> users_;
    DATE_REC earliestDate_{};
    TIME_REC earliestTime_{};
    size_t nextUser_ = 0;
    long long fileSize_ = 0;
    bool protectionLifted_ = false;
};

extern "C" {
#endif

// Paths: the registry value "Root" of the library's key followed by the file
// name (the boot drive's root when the value is missing). The caller gives
// TRELMARK_PATH_SIZE bytes; a path that would not fit gives 0 and "".
TRELMARK_API int ReturnAuditPath(const char* fileName, char* path);
TRELMARK_API int ReturnTrelmarkPath(char* path);
TRELMARK_API int ReturnBootAuditPath(char* path);

// Date and time helpers.
TRELMARK_API int DateTimeInit(void);
TRELMARK_API int DateTimeGetInfo(DATETIME_INFO* info);
TRELMARK_API int DateTimeFormatDate(const DATE_REC* date, char* text);
TRELMARK_API int DateTimeFormatTime(const TIME_REC* time, char* text, int withSeconds);
TRELMARK_API int DateTimeParseDate(const char* text, DATE_REC* date);
TRELMARK_API int DateTimeParseTime(const char* text, TIME_REC* time);
TRELMARK_API int DateSerialize(const DATE_REC* date);
TRELMARK_API uint8_t DateDayOfWeek(const DATE_REC* date);
TRELMARK_API uint8_t DateDaysInMonth(uint8_t year, uint8_t month);
TRELMARK_API int DateDaysAdd(DATE_REC* date, int32_t days);
TRELMARK_API int DateTimeCompare(const DATE_REC* date1, const TIME_REC* time1, const DATE_REC* date2,
                                 const TIME_REC* time2);
TRELMARK_API int DateTimeDuration(const DATE_REC* date1, const TIME_REC* time1, const DATE_REC* date2,
                                  const TIME_REC* time2, DURATION_REC* duration);
TRELMARK_API int DateTimeParseDuration(const char* text, DURATION_REC* duration);
TRELMARK_API int DateTimeAddDuration(DATE_REC* date, TIME_REC* time, const DURATION_REC* duration);
TRELMARK_API uint32_t WexUtil_TimeToDWORD(const TIME_REC* time);
TRELMARK_API int IsLeapYear(int year);

#ifdef __cplusplus
}
#endif
