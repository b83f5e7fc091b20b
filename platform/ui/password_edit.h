#pragma once
// An edit for passwords: the text is masked, cannot be copied, cut or dragged
// out, and input methods are told it is sensitive (no prediction, no
// learning). The owner takes the text into a wiped buffer.
#include <cstdint>

#include "platform/ui/export.h"
#include "platform/ui/limited_edit.h"
#include "platform/win/secure_memory.h"

namespace osv::ui {

class OSV_UI_API PasswordEdit : public LimitedEdit {
    Q_OBJECT
  public:
    explicit PasswordEdit(QWidget* parent = nullptr, std::uint32_t id = 0);

    // The text as UTF-8 in a buffer that is wiped when it goes.
    win::SecureString password() const;
    // Empties the edit.
    void clearPassword();

  protected:
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
};

}  // namespace osv::ui
