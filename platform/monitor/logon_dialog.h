#pragma once
// The logon dialog: a user name and a password, checked by the security
// library of this process until a user is logged on or the user cancels.
// When the process already has a user, only that user's password is asked
// for (a process that took a logon over cannot log on again).
#include <optional>
#include <string>

#include "platform/monitor/outcomes.h"
#include "platform/ui/dialog.h"
#include "platform/ui/limited_edit.h"
#include "platform/ui/password_edit.h"
#include "platform/win/secure_memory.h"

namespace osv::monitor {

class LogonDialog : public ui::Dialog {
  public:
    // `knownUser`: the user this process already has.
    explicit LogonDialog(std::optional<std::string> knownUser);

    // After an accepted logon whose password must or should change: the
    // flag for the password change and the password just typed.
    bool changeDue() const { return changeDue_; }
    int changeFlag() const { return changeFlag_; }
    const win::SecureString& typedPassword() const { return typed_; }

    void accept() override;

  private:
    void refuse(const std::string& message);

    std::optional<std::string> knownUser_;
    ui::LimitedEdit* name_ = nullptr;
    ui::PasswordEdit* password_ = nullptr;
    bool changeDue_ = false;
    int changeFlag_ = 0;
    win::SecureString typed_;
};

}  // namespace osv::monitor
