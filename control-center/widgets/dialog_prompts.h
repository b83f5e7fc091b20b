#pragma once
// The user list's questions as the control center asks them: messages and
// Yes/No questions in message boxes, and three dialogs of their own: the
// import validation warning (3122), the import error (3133) and the keys
// dialog (3128) in front while a new user's keys are made.
#include <QPointer>
#include <memory>

#include "control-center/message_box_prompts.h"
#include "platform/ui/dialog.h"

namespace osv::mirka {

inline constexpr std::uint32_t kDialogImportWarning = 3122;
inline constexpr std::uint32_t kTextImportWarning = 4138;
inline constexpr std::uint32_t kDialogImportError = 3133;
inline constexpr std::uint32_t kTextImportErrorName = 4177;
inline constexpr std::uint32_t kTextImportErrorReason = 4178;
inline constexpr std::uint32_t kDialogKeys = 3128;

class DialogPrompts : public MessageBoxPrompts {
  public:
    explicit DialogPrompts(QWidget* parent) : parent_(parent) {}
    ~DialogPrompts() override;

    bool acceptUnvalidated(const std::string& name) override;
    void importError(const std::string& name, std::uint32_t reasonId) override;
    void keysDialog(bool shown) override;

  private:
    QPointer<QWidget> parent_;
    std::unique_ptr<ui::Dialog> keys_;
};

}  // namespace osv::mirka
