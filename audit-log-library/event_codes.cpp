/*
 * Holds the fixed properties of the audit event codes and looks them up by position. A row's place
 * in the table is its code, so codes without a meaning keep a placeholder row, and a new event
 * must take over such a row rather than be inserted between others. Removing a row would shift the
 * codes after it and leave the end filled with empty entries without a compile error. The category
 * flags, the failure mark and the line count are independent columns, and nothing here derives one
 * from another.
 */
#include "audit-log-library/event_codes.h"

namespace osv::trelmark {

namespace {

// The flags are bits of one byte and are joined with | when a code belongs to several reports:
// code 4 carries kLogon and kViolations, so it matches a test for either. A code with 0 here, such
// as 3 or 58, matches no flag at all. A flag above 255 would lose its high bits in this
// initialization.
constexpr std::uint8_t kLogon = TRELMARK_REPORT_LOGON;
// Each row with this flag is also marked as a failure, but not the other way round: code 66 is a
// failure listed under kUpdates alone, and codes 120 to 122 are failures with no category. A test
// for failures must therefore read the failure field, not this flag.
constexpr std::uint8_t kViolations = TRELMARK_REPORT_VIOLATIONS;
// Carried by codes 6, 38 and 39; code 39 adds kViolations because it is a failed start.
constexpr std::uint8_t kPrograms = TRELMARK_REPORT_PROGRAMS;
// Codes 123 to 125 carry this flag although their name is null, so a missing name does not mean
// that a code stays out of the reports.
constexpr std::uint8_t kUpdates = TRELMARK_REPORT_UPDATES;
// Two sets of codes share this flag and the same names: 8, 9 and 10 match 29, 30 and 36. A name
// therefore does not identify a code.
constexpr std::uint8_t kScreenLock = TRELMARK_REPORT_SCREENLOCK;

// clang-format off
constexpr EventCodeInfo kTable[kEventCodeCount] = {
    {"Logon", 1, false, kLogon},  // 0
    {"Logoff", 0, false, kLogon},  // 1
    {"Idle", 0, false, kLogon},  // 2
    {"End Session", 0, false, 0},  // 3
    {"Failed Logon", 1, true, kLogon | kViolations},  // 4
    {"Password Change", 0, false, kUpdates},  // 5
    {"Program Execution", 0, false, kPrograms},  // 6
    {"DOS Terminate", 0, false, 0},  // 7
    {"ScreenLock", 0, false, kScreenLock},  // 8
    {"ScreenLock Return", 0, false, kScreenLock},  // 9
    {"Failed ScreenLock Return", 0, true, kScreenLock | kViolations},  // 10
    {"Device Error", 0, true, kViolations},  // 11
    {"File Access Error", 1, true, kViolations},  // 12
    {"Change Drive", 0, false, 0},  // 13
    {"Change Directory", 0, false, 0},  // 14
    {"File Open", 1, false, 0},  // 15
    {"File Close", 1, false, 0},  // 16
    {"File Delete", 1, false, 0},  // 17
    {"File Rename", 2, false, 0},  // 18
    {"File Create", 1, false, 0},  // 19
    {"Change User ID", 2, false, kUpdates},  // 20
    {"Change User PW", 1, false, kUpdates},  // 21
    {"Enable User", 2, false, kUpdates},  // 22
    {"Delete User", 2, false, kUpdates},  // 23
    {"Reset Guest", 0, false, kUpdates},  // 24
    {"Lock File", 0, false, kUpdates},  // 25
    {"Unlock File", 0, false, kUpdates},  // 26
    {"Encrypt File", 1, false, kUpdates},  // 27
    {"Decrypt File", 1, false, kUpdates},  // 28
    {"ScreenLock", 0, false, kScreenLock},  // 29
    {"ScreenLock Return", 0, false, kScreenLock},  // 30
    {"Reset ScreenLock Time", 1, false, kUpdates},  // 31
    {"Reset ScreenLock Hotkeys", 0, false, kUpdates},  // 32
    {"Reset Min PW Life", 1, false, kUpdates},  // 33
    {"Reset Max PW Life", 1, false, kUpdates},  // 34
    {"Reset Min PW Length", 1, false, kUpdates},  // 35
    {"Failed ScreenLock Return", 0, true, kScreenLock | kViolations},  // 36
    {"Reset Memory Option", 0, false, kUpdates},  // 37
    {"Program Start", 1, false, kPrograms},  // 38
    {"Win Execution Error", 1, true, kPrograms | kViolations},  // 39
    {"CSA Operation", 0, false, 0},  // 40
    {"Failed Write", 0, false, 0},  // 41
    {"Failed Flush", 0, true, kViolations},  // 42
    {"Post Log Event", 0, false, 0},  // 43
    {"Failed Admin Flush", 0, true, kViolations},  // 44
    {"User PW Change", 0, false, kUpdates},  // 45
    {"Failed Flush Close", 0, false, 0},  // 46
    {"Failed User Flush", 0, true, kViolations},  // 47
    {"Add BootLock", 0, false, kUpdates},  // 48
    {"Remove BootLock", 0, false, kUpdates},  // 49
    {"Add User", 2, false, kUpdates},  // 50
    {"One Time Password Logon", 1, false, kLogon},  // 51
    {"Reset Mixed Case", 1, false, kUpdates},  // 52
    {"Reset Non-Alpha", 1, false, kUpdates},  // 53
    {nullptr, 0, false, 0},  // 54
    {"Reset Password History", 1, false, kUpdates},  // 55
    {"Reset Key Size", 1, false, kUpdates},  // 56
    {"Reset Rights", 1, false, kUpdates},  // 57
    {"Current User", 2, false, 0},  // 58
    {nullptr, 0, false, 0},  // 59
    {"Product Removed", 0, false, kUpdates},  // 60
    {"Reset Case Sensitivity", 1, false, kUpdates},  // 61
    {"Reset Direct Access", 0, false, kUpdates},  // 62
    {"Reset NLS", 0, false, kUpdates},  // 63
    {"Reset Enable Audit", 1, false, kUpdates},  // 64
    {"Reset Login Message", 0, false, kUpdates},  // 65
    {"Failed Remove", 0, true, kUpdates},  // 66
    {nullptr, 0, false, 0},  // 67
    {nullptr, 0, false, 0},  // 68
    {nullptr, 0, false, 0},  // 69
    {"Enable Quivane", 1, false, kUpdates},  // 70
    {"Disable Quivane", 1, false, kUpdates},  // 71
    {"Change Label", 1, false, kUpdates},  // 72
    {"Import User", 2, false, kUpdates},  // 73
    {"Export User", 2, false, kUpdates},  // 74
    {"Add Quivane Folder", 1, false, kUpdates},  // 75
    {"Remove Quivane Folder", 1, false, kUpdates},  // 76
    {nullptr, 0, false, 0},  // 77
    {nullptr, 0, false, 0},  // 78
    {nullptr, 0, false, 0},  // 79
    {nullptr, 0, false, 0},  // 80
    {nullptr, 0, false, 0},  // 81
    {nullptr, 0, false, 0},  // 82
    {nullptr, 0, false, 0},  // 83
    {nullptr, 0, false, 0},  // 84
    {nullptr, 0, false, 0},  // 85
    {nullptr, 0, false, 0},  // 86
    {nullptr, 0, false, 0},  // 87
    {nullptr, 0, false, 0},  // 88
    {nullptr, 0, false, 0},  // 89
    {nullptr, 0, false, 0},  // 90
    {nullptr, 0, false, 0},  // 91
    {nullptr, 0, false, 0},  // 92
    {nullptr, 0, false, 0},  // 93
    {nullptr, 0, false, 0},  // 94
    {nullptr, 0, false, 0},  // 95
    {nullptr, 0, false, 0},  // 96
    {nullptr, 0, false, 0},  // 97
    {nullptr, 0, false, 0},  // 98
    {nullptr, 0, false, 0},  // 99
    {nullptr, 0, false, 0},  // 100
    {nullptr, 0, false, 0},  // 101
    {nullptr, 0, false, 0},  // 102
    {nullptr, 0, false, 0},  // 103
    {nullptr, 0, false, 0},  // 104
    {nullptr, 0, false, 0},  // 105
    {nullptr, 0, false, 0},  // 106
    {nullptr, 0, false, 0},  // 107
    {nullptr, 0, false, 0},  // 108
    {nullptr, 0, false, 0},  // 109
    {nullptr, 0, false, 0},  // 110
    {nullptr, 0, false, 0},  // 111
    {nullptr, 0, false, 0},  // 112
    {nullptr, 0, false, 0},  // 113
    {nullptr, 0, false, 0},  // 114
    {nullptr, 0, false, 0},  // 115
    {nullptr, 0, false, 0},  // 116
    {nullptr, 0, false, 0},  // 117
    {nullptr, 0, false, 0},  // 118
    {nullptr, 0, false, 0},  // 119
    {"BootLock Install Failed", 0, true, 0},  // 120
    {"BootLock Error: Intl. Username", 0, true, 0},  // 121
    {"Install Error: Intl. Password", 0, true, 0},  // 122
    {nullptr, 0, false, kUpdates},  // 123
    {nullptr, 0, true, kUpdates},  // 124
    {nullptr, 0, true, kUpdates},  // 125
    {nullptr, 0, false, 0},  // 126
    {nullptr, 0, false, 0},  // 127
};
// clang-format on

}  // namespace

const EventCodeInfo& eventCode(int code) {
    // The mask drops the 0x80 failure bit, so a record's code byte can be passed as it is: 0x84
    // finds entry 4. It also keeps the index within the 128 rows for any int, though a code
    // outside the range then gets another code's entry, as 128 gets that of 0.
    return kTable[code & 0x7F];
}

}  // namespace osv::trelmark
