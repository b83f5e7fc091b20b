#pragma once
// The progress dialog (123) shown while a report's rows are added: modeless
// over the report, one step per record, Cancel sets the caller's flag. The
// bar spans every record, however many.
#include "platform/ui/progress_dialog.h"

class CLoadProgressDlg : public osv::ui::ProgressDialog {
    Q_OBJECT
  public:
    CLoadProgressDlg(QWidget* view, bool* cancelFlag, long steps);
    void Step() { step(); }
    using osv::ui::ProgressDialog::stepTo;
};
