/*
 * Shows one record in read-only fields, all filled in the constructor. The record is looked up
 * once by its row key, and a local helper turns each column into text through cellText. The dialog
 * keeps no pointer to the document or the record, so later changes to the report do not reach it.
 */
#include "audit-viewer/ui/log_entry_dlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "audit-viewer/cell_text.h"
#include "audit-viewer/column_ids.h"
#include "audit-viewer/ui/dialog_parts.h"
#include "audit-viewer/viewer_help.h"
#include "audit-viewer/viewer_ids.h"
#include "platform/ui/keyboard.h"

using namespace osv::tesslor;

CLogEntryDlg::CLogEntryDlg(const CHvAuditDoc& doc, std::int32_t rowKey, QWidget* parent)
    : osv::ui::Dialog(kIddLogEntry, parent) {
    setWindowTitle(tr("Log Entry"));
    turnOnHelp(this, osv::ui::HelpTopics(logEntryHelp()));

    // The lookup can give null, and the fields then stay empty while the dialog still opens.
    const HV_AUDITINFO* record = doc.GetRecord(rowKey);
    // Captures by reference, which is fine because it is used only within this constructor.
    auto text = [&](std::uint32_t id, std::uint32_t column) {
        auto* e = new QLineEdit(this);
        osv::ui::setControlId(e, id);
        e->setReadOnly(true);
        if (record) e->setText(QString::fromStdString(cellText(*record, column)));
        // Setting text leaves the cursor at its end, so a long value would show its tail; this
        // brings the beginning into view.
        e->setCursorPosition(0);
        return e;
    };
    QLineEdit* user = text(kIdcEntryUser, kColumnUser);
    QLineEdit* date = text(kIdcEntryDate, kColumnDate);
    QLineEdit* time = text(kIdcEntryTime, kColumnTime);
    QLineEdit* activity = text(kIdcEntryActivity, kColumnActivity);
    QLineEdit* status = text(kIdcEntryStatus, kColumnStatus);
    QLineEdit* data1 = text(kIdcEntryData1, kColumnData1);
    QLineEdit* data2 = text(kIdcEntryData2, kColumnData2);
    // This field spans both value columns, so its minimum width also widens the rows above.
    data1->setMinimumWidth(360);

    auto* grid = new QGridLayout;
    grid->addWidget(makeLabel(this, kIdcEntryUserLabel, tr("&User Name:"), user), 0, 0);
    grid->addWidget(user, 0, 1, 1, 2);
    grid->addWidget(makeLabel(this, kIdcEntryWhenLabel, tr("&Date/Time:"), date), 1, 0);
    grid->addWidget(date, 1, 1);
    grid->addWidget(time, 1, 2);
    grid->addWidget(makeLabel(this, kIdcEntryActivityLabel, tr("&Activity:"), activity), 2, 0);
    grid->addWidget(activity, 2, 1, 1, 2);
    grid->addWidget(makeLabel(this, kIdcEntryStatusLabel, tr("&Status:"), status), 3, 0);
    grid->addWidget(status, 3, 1, 1, 2);
    grid->addWidget(makeLabel(this, kIdcEntryDataLabel, tr("Da&ta:"), data1), 4, 0);
    grid->addWidget(data1, 4, 1, 1, 2);
    // The second data field sits below the first without a label, since both belong to the one
    // data label.
    grid->addWidget(data2, 5, 1, 1, 2);

    auto* buttons = new QVBoxLayout;
    QPushButton* ok = makeOkButton(this);
    buttons->addWidget(ok);
    buttons->addWidget(makeHelpButton(this));
    buttons->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(grid, 1);
    layout->addLayout(buttons);

    osv::ui::setTabChain(this, {kIdcEntryUser, kIdcEntryDate, kIdcEntryTime, kIdcEntryActivity,
                                kIdcEntryStatus, kIdcEntryData1, kIdcEntryData2, kIdOk, kIdHelp});
    // The tab chain begins at the user name, but the focus starts on OK so that Enter closes the
    // dialog at once.
    ok->setFocus();
}
