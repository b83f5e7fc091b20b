/*
 * Builds the dialog that turns a user, two dates, two times and five tick boxes into the filter
 * for a report. DoModal loads the controls through initialise before it runs the dialog, and Reset
 * goes through the same initialise, so both start from the log as it is at that moment. OK gathers
 * the controls with values and hands them to OptionsToFilter, which writes filter_ and names a
 * field it refuses. The dialog closes with OK only when no field is refused; otherwise a message
 * with an example appears and the focus goes to that field.
 */
#include "audit-viewer/ui/report_options_dlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "audit-viewer/cell_text.h"
#include "audit-viewer/ui/dialog_parts.h"
#include "audit-viewer/viewer_help.h"
#include "audit-viewer/viewer_ids.h"
#include "audit-viewer/viewer_strings.h"
#include "platform/ui/drop_down_list.h"
#include "platform/ui/keyboard.h"
#include "platform/win/clock.h"
#include "platform/win/message_box.h"

using namespace osv::tesslor;

namespace {

QLineEdit* makeEdit(QWidget* parent, std::uint32_t id) {
    auto* e = new QLineEdit(parent);
    osv::ui::setControlId(e, id);
    e->setMaxLength(20);
    return e;
}

// The message for a field that does not read, with an example in the
// regional format.
std::string refusal(OptionsField field) {
    // Only the two date fields count as dates; every other value gets the time message, so this is
    // to be called with a field that was really refused, not with None.
    const bool date = field == OptionsField::StartDate || field == OptionsField::EndDate;
    const osv::win::SystemTime now = osv::win::localTime();
    // The date example is today's date, its year held as a count from 1900 in one byte: 2025
    // becomes 125, and 255 stands for 2155. The time example is fixed.
    const std::string example =
        date ? dateText(DATE_REC{static_cast<std::uint8_t>(now.month), static_cast<std::uint8_t>(now.day),
                                 static_cast<std::uint8_t>(now.year - 1900)})
             : timeText(TIME_REC{23, 59, 0});
    std::string text = loadString(date ? kIdsBadDate : kIdsBadTime);
    // Only the first "%s" is replaced; a text without one is shown as it stands.
    if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, example);
    return text;
}

}  // namespace

CReportOptionsDlg::CReportOptionsDlg(QWidget* parent) : osv::ui::Dialog(kIddReportOptions, parent) {
    setWindowTitle(tr("Report Options"));
    turnOnHelp(this, osv::ui::HelpTopics(reportOptionsHelp()));

    // The user list and the four edits are made before the grid, because each label below takes
    // its control as an argument.
    users_ = new osv::ui::DropDownList(this, kIdcUserList);
    users_->setMinimumContentsLength(24);
    startDate_ = makeEdit(this, kIdcStartDate);
    startTime_ = makeEdit(this, kIdcStartTime);
    endDate_ = makeEdit(this, kIdcEndDate);
    endTime_ = makeEdit(this, kIdcEndTime);

    auto* fields = new QGridLayout;
    fields->addWidget(makeLabel(this, 0, tr("&User:"), users_), 0, 0);
    fields->addWidget(users_, 0, 1, 1, 3);
    fields->addWidget(makeLabel(this, kIdcStartDateLabel, tr("Start &Date:"), startDate_), 1, 0);
    fields->addWidget(startDate_, 1, 1);
    fields->addWidget(makeLabel(this, kIdcStartTimeLabel, tr("Start &Time:"), startTime_), 1, 2);
    fields->addWidget(startTime_, 1, 3);
    fields->addWidget(makeLabel(this, kIdcEndDateLabel, tr("&End Date:"), endDate_), 2, 0);
    fields->addWidget(endDate_, 2, 1);
    fields->addWidget(makeLabel(this, kIdcEndTimeLabel, tr("E&nd Time:"), endTime_), 2, 2);
    fields->addWidget(endTime_, 2, 3);

    auto* group = new QGroupBox(tr("Events"), this);
    auto* groupLayout = new QVBoxLayout(group);
    // The order is fixed by values(), which reads the boxes by index: 0 logon, 1 violations, 2
    // programs, 3 screen lock, 4 updates. A row moved here without the same change there would
    // make a tick select another kind of event. The table also needs at least as many rows as
    // categories_ has places, since the loop below runs over categories_.
    const std::pair<std::uint32_t, const char*> boxes[] = {{kIdcLogonEvents, "User &logon and logoff"},
                                                           {kIdcViolations, "&Violations"},
                                                           {kIdcProgramRuns, "&Program executions"},
                                                           {kIdcScreenLock, "ScreenLo&ck and unlock"},
                                                           {kIdcUpdates, "&Workstation updates"}};
    for (std::size_t i = 0; i < categories_.size(); ++i) {
        categories_[i] = new QCheckBox(tr(boxes[i].second), group);
        osv::ui::setControlId(categories_[i], boxes[i].first);
        groupLayout->addWidget(categories_[i]);
    }

    auto* left = new QVBoxLayout;
    left->addLayout(fields);
    left->addWidget(group);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(makeOkButton(this));
    buttons->addWidget(makeCancelButton(this));
    QPushButton* reset = makeButton(this, kIdcReset, tr("&Reset"));
    connect(reset, &QPushButton::clicked, this, &CReportOptionsDlg::onReset);
    buttons->addWidget(reset);
    buttons->addWidget(makeHelpButton(this));
    buttons->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addLayout(buttons);

    // The chain names controls by id, so it comes after all of them have been made and given their
    // ids. A new control needs its id added here to take its place in the order.
    osv::ui::setTabChain(this, {kIdcUserList, kIdcStartDate, kIdcStartTime, kIdcEndDate, kIdcEndTime,
                                kIdcLogonEvents, kIdcViolations, kIdcProgramRuns, kIdcScreenLock, kIdcUpdates,
                                kIdOk, kIdCancel, kIdcReset, kIdHelp});
}

bool CReportOptionsDlg::initialise() {
    // The log is asked before any control is touched, so a failure leaves the dialog's contents as
    // they were.
    const std::optional<ReportOptionsStart> start = initReportOptions();
    if (!start) {
        viewerMessage(kIdsLogOpenError, kIdsError);
        return false;
    }
    // Reset comes through here again on a filled list; without the clear each user would be listed
    // twice.
    users_->clear();
    users_->addEntry(loadString(kIdsAllUsers));
    for (const std::string& user : start->users) users_->addEntry(user);
    // Index 0 is the entry for all users, added ahead of the names, so a fresh or reset dialog is
    // not narrowed to one user.
    users_->setCurrentIndex(0);
    const ReportOptionsValues& v = start->values;
    startDate_->setText(QString::fromStdString(v.startDate));
    startTime_->setText(QString::fromStdString(v.startTime));
    endDate_->setText(QString::fromStdString(v.endDate));
    endTime_->setText(QString::fromStdString(v.endTime));
    for (QCheckBox* box : categories_) box->setChecked(true);
    return true;
}

int CReportOptionsDlg::DoModal() {
    if (!initialise()) return kIdCancel;
    return runModal();
}

// A log that cannot be read on Reset ends the dialog as cancelled, the same result DoModal gives
// when the first load fails.
void CReportOptionsDlg::onReset() {
    if (!initialise()) endDialog(kIdCancel);
}

// Takes the texts exactly as typed, with no check; whether they read as dates and times is found
// out in accept.
ReportOptionsValues CReportOptionsDlg::values() const {
    ReportOptionsValues v;
    v.user = users_->selectedText();
    v.startDate = startDate_->text().toStdString();
    v.startTime = startTime_->text().toStdString();
    v.endDate = endDate_->text().toStdString();
    v.endTime = endTime_->text().toStdString();
    v.logon = categories_[0]->isChecked();
    v.violations = categories_[1]->isChecked();
    v.programs = categories_[2]->isChecked();
    v.screenLock = categories_[3]->isChecked();
    v.updates = categories_[4]->isChecked();
    return v;
}

void CReportOptionsDlg::accept() {
    const OptionsField refused = OptionsToFilter(values(), filter_);
    if (refused == OptionsField::None) {
        osv::ui::Dialog::accept();
        return;
    }
    // The message comes before the focus change, so the field is selected once the box has been
    // dismissed and the user can type over the refused text.
    osv::win::messageBox(refusal(refused), loadString(kIdsAppTitle),
                         osv::win::kMbOk | osv::win::kMbIconExclamation);
    // None has already returned above, so the last branch stands for EndTime alone.
    const std::uint32_t field = refused == OptionsField::StartDate   ? kIdcStartDate
                                : refused == OptionsField::StartTime ? kIdcStartTime
                                : refused == OptionsField::EndDate   ? kIdcEndDate
                                                                     : kIdcEndTime;
    focusAndSelect(field);
}
