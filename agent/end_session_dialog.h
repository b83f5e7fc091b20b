#pragma once
// The question put when the session ends while files are still exposed:
// lock every protected folder, or end at once. While it is on screen the
// agent's dialog-open flag is set (no screen lock may cover it).
#include <QDialog>

class QRadioButton;
class QPushButton;

namespace osv::korvid {

class EndSessionDialog : public QDialog {
  public:
    explicit EndSessionDialog(QWidget* parent = nullptr);
    ~EndSessionDialog() override;

    // 0 for No or a closed dialog, 2 for Yes with "lock all", 1 for Yes with
    // "shut down now".
    int ask();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QRadioButton* lockAll_;
    QRadioButton* endNow_;
    QPushButton* yes_;
    QPushButton* no_;
    int answer_ = 0;
};

// The question as the end-of-session query asks it.
int askEndOfSession();

}  // namespace osv::korvid
