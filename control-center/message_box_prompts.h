#pragma once
// The user list's questions as message boxes of the control center (caption
// 11300): messages with OK, questions with Yes and No, the import warning
// with OK and Cancel, the import error naming the user.
#include "control-center/user_list.h"

namespace osv::mirka {

class MessageBoxPrompts : public UserPrompts {
  public:
    explicit MessageBoxPrompts(std::uint32_t owner = 0) : owner_(owner) {}
    void message(std::uint32_t stringId) override;
    bool ask(std::uint32_t stringId) override;
    bool acceptUnvalidated(const std::string& name) override;
    void importError(const std::string& name, std::uint32_t reasonId) override;
    void keysDialog(bool) override {}

  private:
    std::uint32_t owner_;
};

// Remove's confirmation: 11208 with the caption 11207, Yes and No.
bool confirmRemoveUser(std::uint32_t owner = 0);

}  // namespace osv::mirka
