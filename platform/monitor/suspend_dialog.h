#pragma once
// The validation after a resume: a full-screen dialog that nothing but the
// current user's password ends (no Cancel, Escape and closing do nothing).
#include <string>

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
    void closeEvent(QCloseEvent* e) override;

  private:
    ui::PasswordEdit* password_ = nullptr;
    QLabel* message_ = nullptr;
    bool validated_ = false;
};

}  // namespace osv::monitor
