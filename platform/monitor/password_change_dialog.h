#pragma once
// The current user's password change: the old password (unless the caller
// gave it), the new one twice. It ends when the change is stored, or when
// the user stops (Cancel, or Later after a logon) where the form allows it.
#include <optional>
#include <string>

#include "platform/monitor/outcomes.h"
#include "platform/ui/dialog.h"
#include "platform/ui/password_edit.h"
#include "platform/win/secure_memory.h"

namespace osv::monitor {

class PasswordChangeDialog : public ui::Dialog {
  public:
    // `oldPassword`: the old password the caller gave, if any.
    PasswordChangeDialog(const std::string& user, int flag, std::optional<win::SecureString> oldPassword);

    bool changed() const { return changed_; }

    void accept() override;
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* e) override;

  private:
    ChangeForm form_;
    std::optional<win::SecureString> givenOld_;
    ui::PasswordEdit* old_ = nullptr;
    QWidget* oldLabel_ = nullptr;
    ui::PasswordEdit* new_ = nullptr;
    ui::PasswordEdit* confirm_ = nullptr;
    bool changed_ = false;
    bool stopped_ = false;
};

}  // namespace osv::monitor
