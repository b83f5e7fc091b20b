#pragma once
// The validation after a resume: a cover of the whole display, holding
// keyboard and pointer as the screen lock does, that nothing but the current
// user's password ends (no Cancel, Escape and closing do nothing).
#include <memory>
#include <string>

#include "platform/monitor/x_cover.h"
#include "platform/ui/dialog.h"
#include "platform/ui/password_edit.h"

class QLabel;

namespace osv::monitor {

class SuspendDialog : public ui::Dialog {
  public:
    explicit SuspendDialog(const std::string& user);

    bool validated() const { return validated_; }

    void accept() override;
    void reject() override {}

  protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

  private:
    ui::PasswordEdit* password_ = nullptr;
    QLabel* message_ = nullptr;
    bool validated_ = false;
    std::unique_ptr<XCover> cover_;
};

}  // namespace osv::monitor
