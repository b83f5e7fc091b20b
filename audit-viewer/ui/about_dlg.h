#pragma once
// The About box (100): the product, its version and the logged-on user. The
// build label and number show only when Ctrl+V is pressed while OK has the
// focus.
#include <string>

#include "platform/ui/dialog.h"

class QLabel;
class QPushButton;

class CAuditAboutDlg : public osv::ui::Dialog {
    Q_OBJECT
  public:
    CAuditAboutDlg(const std::string& userName, QWidget* parent = nullptr);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPushButton* ok_;
    QLabel* buildLabel_;
    QLabel* buildNumber_;
};
