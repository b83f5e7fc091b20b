/*
 * Ties the viewer's code to its string table, controls, help topics and commands through plain
 * numbers. The kinds are used apart: string numbers go to loadString and viewerMessage, control
 * numbers to the help tables, command numbers to a window's onCommand. So one number may serve in
 * two kinds, as 1120 does for a string and a control, but within a kind it must stay unique.
 * Changing a value here also means changing the string entry or help topic that carries the same
 * number.
 */
#pragma once
// The numbers the audit viewer names things by: string-table entries, dialogs,
// controls and commands. A control's object name is its number, so tests and
// help find it by the same number as the program.
#include <cstdint>

namespace osv::tesslor {

// Strings.
inline constexpr std::uint32_t kIdsAppTitle = 118;     // "Ostrival Audit Viewer"
// Six newlines part this entry into seven fields; only the second and third hold text, both
// "Audit".
inline constexpr std::uint32_t kIdsDocTemplate = 119;  // "\nAudit\nAudit\n\n\n\n"
inline constexpr std::uint32_t kIdsProductVersion = 1119;
inline constexpr std::uint32_t kIdsCopyright = 1122;
// Strings 1120 and 1121 share their numbers with the controls kIdcAboutBuildLabel and
// kIdcAboutBuildNumber.
inline constexpr std::uint32_t kIdsBuildLabel = 1120;
inline constexpr std::uint32_t kIdsBuildNumber = 1121;
inline constexpr std::uint32_t kIdsSuccess = 1000;
inline constexpr std::uint32_t kIdsFailure = 1001;
// Lies below kIdsEventNameBase, so it does not fall among the event names: code 0 already gives
// 1200, and code 7 gives 1207.
inline constexpr std::uint32_t kIdsUnknownActivity = 1076;
// The name of event code c is string kIdsEventNameBase + c.
inline constexpr std::uint32_t kIdsEventNameBase = 1200;
// Event names count upward from 1200 and would meet this block only at code 60249 (1200 + 60249 =
// 61449).
inline constexpr std::uint32_t kIdsDetailButton = 61449;
inline constexpr std::uint32_t kIdsFieldsButton = 61450;
inline constexpr std::uint32_t kIdsRefreshButton = 61451;
inline constexpr std::uint32_t kIdsHelpButton = 61452;
inline constexpr std::uint32_t kIdsAllUsers = 61453;
inline constexpr std::uint32_t kIdsAuditLogCategory = 61454;
inline constexpr std::uint32_t kIdsError = 61455;
inline constexpr std::uint32_t kIdsLogOpenError = 61456;
inline constexpr std::uint32_t kIdsFieldFilter = 61458;
inline constexpr std::uint32_t kIdsFieldFileError = 61459;
inline constexpr std::uint32_t kIdsFieldSaveError = 61460;
inline constexpr std::uint32_t kIdsFieldReadError = 61461;
inline constexpr std::uint32_t kIdsPrintHeader = 61462;  // "Ostrival Audit Log"
inline constexpr std::uint32_t kIdsSubTotal = 61463;     // "Sub Total:"
inline constexpr std::uint32_t kIdsQuantity = 61464;     // "Quantity"
inline constexpr std::uint32_t kIdsFound = 61465;        // "Found"
inline constexpr std::uint32_t kIdsCsvFilter = 61466;
inline constexpr std::uint32_t kIdsReportTitle = 61467;
inline constexpr std::uint32_t kIdsClearLogWarning = 61468;
inline constexpr std::uint32_t kIdsClearLogFailed = 61470;
// Shown when the security library fails to start and the machine root reports no write problem; if
// it reports one, that problem's own text is shown instead.
inline constexpr std::uint32_t kIdsNotInstalled = 61472;
inline constexpr std::uint32_t kIdsGuestRefused = 61473;
inline constexpr std::uint32_t kIdsLoadFieldsTitle = 61475;
inline constexpr std::uint32_t kIdsProposedFileName = 61476;
inline constexpr std::uint32_t kIdsToolBarText = 61477;
// Covers a library that started but has no logged-on user, unlike kIdsNotInstalled, where it did
// not start.
inline constexpr std::uint32_t kIdsNotLoggedOn = 61478;
inline constexpr std::uint32_t kIdsLogTooLarge = 61479;
inline constexpr std::uint32_t kIdsBadDate = 61480;
inline constexpr std::uint32_t kIdsBadTime = 61481;
inline constexpr std::uint32_t kIdsClearLogRefused = 61482;
inline constexpr std::uint32_t kIdsExportFailed = 61483;
inline constexpr std::uint32_t kIdsCopyFailed = 61484;
inline constexpr std::uint32_t kIdsPrintFailed = 61485;

// Dialogs; each is also its own help topic.
inline constexpr std::uint32_t kIddAbout = 100;
inline constexpr std::uint32_t kIddReportOptions = 116;
inline constexpr std::uint32_t kIddLogEntry = 117;
inline constexpr std::uint32_t kIddFieldDefinition = 120;
// A dialog's number doubles as its help topic, so the next dialog must not take 124:
// kHelpReportView already uses it.
inline constexpr std::uint32_t kIddLoadProgress = 123;

// Controls shared by the dialogs: the framework's OK, Cancel and Help.
inline constexpr std::uint32_t kIdOk = 1;
inline constexpr std::uint32_t kIdCancel = 2;
// Stands just above the command numbers that run from 57601 to 57666; a new command there should
// keep clear of 57669.
inline constexpr std::uint32_t kIdHelp = 57669;

// Report Options.
inline constexpr std::uint32_t kIdcUserList = 1051;
inline constexpr std::uint32_t kIdcStartDate = 1052;
inline constexpr std::uint32_t kIdcStartTime = 1053;
inline constexpr std::uint32_t kIdcEndDate = 1054;
inline constexpr std::uint32_t kIdcEndTime = 1055;
inline constexpr std::uint32_t kIdcLogonEvents = 1056;
inline constexpr std::uint32_t kIdcViolations = 1057;
inline constexpr std::uint32_t kIdcProgramRuns = 1058;
inline constexpr std::uint32_t kIdcScreenLock = 1059;
inline constexpr std::uint32_t kIdcUpdates = 1060;
inline constexpr std::uint32_t kIdcReset = 1061;
// The four labels follow the order of their fields, 46 higher: 1098 belongs to 1052 and 1101 to
// 1055. The help table lists the pairs one by one, so a new label needs its own entry there.
inline constexpr std::uint32_t kIdcStartDateLabel = 1098;
inline constexpr std::uint32_t kIdcStartTimeLabel = 1099;
inline constexpr std::uint32_t kIdcEndDateLabel = 1100;
inline constexpr std::uint32_t kIdcEndTimeLabel = 1101;

// Log Entry.
inline constexpr std::uint32_t kIdcEntryUser = 1063;
inline constexpr std::uint32_t kIdcEntryDate = 1065;
inline constexpr std::uint32_t kIdcEntryTime = 1066;
inline constexpr std::uint32_t kIdcEntryActivity = 1067;
inline constexpr std::uint32_t kIdcEntryStatus = 1068;
inline constexpr std::uint32_t kIdcEntryData1 = 1069;
// Does not follow on from 1069, so the entry fields cannot be walked as one run of numbers; 1064
// and 1070 to 1077 are not among them.
inline constexpr std::uint32_t kIdcEntryData2 = 1078;
inline constexpr std::uint32_t kIdcEntryUserLabel = 1079;
inline constexpr std::uint32_t kIdcEntryWhenLabel = 1080;
inline constexpr std::uint32_t kIdcEntryActivityLabel = 1082;
inline constexpr std::uint32_t kIdcEntryStatusLabel = 1083;
inline constexpr std::uint32_t kIdcEntryDataLabel = 1084;

// Field Definition.
inline constexpr std::uint32_t kIdcCategories = 1089;
inline constexpr std::uint32_t kIdcAddField = 1091;
inline constexpr std::uint32_t kIdcDeleteField = 1092;
inline constexpr std::uint32_t kIdcClearFields = 1093;
inline constexpr std::uint32_t kIdcSelectedFields = 1094;
inline constexpr std::uint32_t kIdcLoadFields = 1095;
inline constexpr std::uint32_t kIdcSaveFields = 1096;
inline constexpr std::uint32_t kIdcFields = 1097;

// The report view: the table, its list of rows, the button strip.
inline constexpr std::uint32_t kIdcReportTable = 1062;
inline constexpr std::uint32_t kIdcReportRows = 4096;
// ReportWindow::button finds the strip's buttons by these four numbers, 1085 to 1088, and gives
// nullptr for others.
inline constexpr std::uint32_t kIdcDetailButton = 1085;
inline constexpr std::uint32_t kIdcFieldsButton = 1086;
inline constexpr std::uint32_t kIdcRefreshButton = 1087;
// Has no pair in reportViewHelp, since this button opens the topic of the whole view.
inline constexpr std::uint32_t kIdcHelpButton = 1088;
// The report view's own help topic (its Help button).
inline constexpr std::uint32_t kHelpReportView = 124;

// Loading progress.
inline constexpr std::uint32_t kIdcLoadBar = 1109;

// About.
inline constexpr std::uint32_t kIdcAboutUser = 1118;
inline constexpr std::uint32_t kIdcAboutBuildLabel = 1120;
inline constexpr std::uint32_t kIdcAboutBuildNumber = 1121;

// Commands.
inline constexpr std::uint32_t kCmdFileNew = 32773;
inline constexpr std::uint32_t kCmdExport = 32774;
inline constexpr std::uint32_t kCmdDetail = 32776;
inline constexpr std::uint32_t kCmdFields = 32781;
inline constexpr std::uint32_t kCmdRefresh = 32783;
inline constexpr std::uint32_t kCmdClearLog = 32784;
inline constexpr std::uint32_t kCmdSelectAll = 32785;
inline constexpr std::uint32_t kCmdSort = 32786;
inline constexpr std::uint32_t kCmdResetColumns = 32787;
// The command numbers jump here from 32787 to 57601, and again to 59392 for the two bars, so they
// cannot serve as array positions.
inline constexpr std::uint32_t kCmdFileOpen = 57601;
inline constexpr std::uint32_t kCmdPrintSetup = 57606;
inline constexpr std::uint32_t kCmdPrint = 57607;
inline constexpr std::uint32_t kCmdPrintPreview = 57608;
inline constexpr std::uint32_t kCmdCopy = 57634;
inline constexpr std::uint32_t kCmdArrange = 57649;
inline constexpr std::uint32_t kCmdCascade = 57650;
inline constexpr std::uint32_t kCmdTile = 57651;
inline constexpr std::uint32_t kCmdAbout = 57664;
inline constexpr std::uint32_t kCmdExit = 57665;
inline constexpr std::uint32_t kCmdHelpIndex = 57666;
inline constexpr std::uint32_t kCmdViewToolBar = 59392;
inline constexpr std::uint32_t kCmdViewStatusBar = 59393;

// The folder of the viewer's help pages.
inline constexpr const char* kHelpProgram = "tesslor";

}  // namespace osv::tesslor
