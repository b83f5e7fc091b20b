/*
 * Pairs the numbers of controls with the help topics they open, in one constant table for each of
 * the three dialogs and one for the report view. A pair holds the control first and the topic
 * second, so a control with its own topic names itself twice. The functions at the end hand the
 * tables out as spans; nothing is copied or looked up here.
 */
#include "audit-viewer/viewer_help.h"

#include "audit-viewer/column_ids.h"
#include "audit-viewer/viewer_ids.h"

namespace osv::tesslor {

namespace {

// Labels come last and borrow their field's topic: 1098, the start date's label, opens 1052.
constexpr ui::HelpPair kReportOptions[] = {
    {kIdcUserList, kIdcUserList},
    {kIdcStartDate, kIdcStartDate},
    {kIdcStartTime, kIdcStartTime},
    {kIdcEndDate, kIdcEndDate},
    {kIdcEndTime, kIdcEndTime},
    {kIdcLogonEvents, kIdcLogonEvents},
    {kIdcViolations, kIdcViolations},
    {kIdcProgramRuns, kIdcProgramRuns},
    {kIdcScreenLock, kIdcScreenLock},
    {kIdcUpdates, kIdcUpdates},
    {kIdcReset, kIdcReset},
    {kIdcStartDateLabel, kIdcStartDate},
    {kIdcStartTimeLabel, kIdcStartTime},
    {kIdcEndDateLabel, kIdcEndDate},
    {kIdcEndTimeLabel, kIdcEndTime},
};

// No label leads to the time or the second data topic: 1080 opens the date's 1065 and 1084 opens
// 1069.
constexpr ui::HelpPair kLogEntry[] = {
    {kIdcEntryUser, kIdcEntryUser},          {kIdcEntryDate, kIdcEntryDate},
    {kIdcEntryTime, kIdcEntryTime},          {kIdcEntryActivity, kIdcEntryActivity},
    {kIdcEntryStatus, kIdcEntryStatus},      {kIdcEntryData1, kIdcEntryData1},
    {kIdcEntryData2, kIdcEntryData2},        {kIdcEntryUserLabel, kIdcEntryUser},
    {kIdcEntryWhenLabel, kIdcEntryDate},     {kIdcEntryActivityLabel, kIdcEntryActivity},
    {kIdcEntryStatusLabel, kIdcEntryStatus}, {kIdcEntryDataLabel, kIdcEntryData1},
};

constexpr ui::HelpPair kFieldDefinition[] = {
    {kIdcCategories, kIdcCategories},         {kIdcAddField, kIdcAddField},
    {kIdcDeleteField, kIdcDeleteField},       {kIdcClearFields, kIdcClearFields},
    {kIdcSelectedFields, kIdcSelectedFields}, {kIdcLoadFields, kIdcLoadFields},
    {kIdcSaveFields, kIdcSaveFields},         {kIdcFields, kIdcFields},
};

// Column ids share this table with control numbers, so the two sets must not overlap.
constexpr ui::HelpPair kReportView[] = {
    {kIdcReportTable, kIdcReportTable},   {kIdcDetailButton, kIdcDetailButton},
    {kIdcFieldsButton, kIdcFieldsButton}, {kIdcRefreshButton, kIdcRefreshButton},
    {kColumnUser, kColumnUser},           {kColumnActivity, kColumnActivity},
    {kColumnStatus, kColumnStatus},       {kColumnDate, kColumnDate},
    {kColumnTime, kColumnTime},           {kColumnData1, kColumnData1},
    {kColumnData2, kColumnData2},         {kIdcReportRows, kIdcReportRows},
};

}  // namespace

// The span points into a constant array with static lifetime, so callers may keep it for the whole
// run.
std::span<const ui::HelpPair> reportOptionsHelp() {
    return kReportOptions;
}
std::span<const ui::HelpPair> logEntryHelp() {
    return kLogEntry;
}
std::span<const ui::HelpPair> fieldDefinitionHelp() {
    return kFieldDefinition;
}
std::span<const ui::HelpPair> reportViewHelp() {
    return kReportView;
}

}  // namespace osv::tesslor
