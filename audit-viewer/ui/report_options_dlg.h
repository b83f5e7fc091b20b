#pragma once
// The Report Options dialog (116): which users, moments and kinds of event a
// new report shows. It starts from the log itself (its users, its earliest
// record) each time it opens and on Reset; OK takes the values only when the
// dates and times read as such.
#include <QPointer>
#include <array>

#include "audit-log-library/trelmark.h"
#include "audit-viewer/report_options.h"
#include "platform/ui/dialog.h"

class QCheckBox;
class QLineEdit;
namespace osv::ui {
class DropDownList;
}

class CReportOptionsDlg : public osv::ui::Dialog {
    Q_OBJECT
  public:
    explicit CReportOptionsDlg(QWidget* parent = nullptr);

    // Fills the dialog from the log and runs it: kIdOk with the filter
    // ready, kIdCancel otherwise, also when the log cannot be opened (after
    // saying so).
    int DoModal();
    const RepOptStruct& filter() const { return filter_; }

    // The values in the controls now.
    osv::tesslor::ReportOptionsValues values() const;

    // OK: refuses a date or time that does not read, with a message, and
    // gives that field the focus again.
    void accept() override;

  private:
    // False when the log could not be opened (the message shown).
    bool initialise();
    void onReset();

    osv::ui::DropDownList* users_;
    QLineEdit* startDate_;
    QLineEdit* startTime_;
    QLineEdit* endDate_;
    QLineEdit* endTime_;
    std::array<QCheckBox*, 5> categories_;
    RepOptStruct filter_;
};
