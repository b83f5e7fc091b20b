#pragma once
// The base of every dialog: modal or modeless, its controls found by id, the
// keyboard rules (Enter presses the default button, Escape is Cancel, F1
// helps) and help for each control.
#include <QDialog>
#include <QMenu>
#include <QPointer>
#include <cstdint>

#include "platform/ui/control_id.h"
#include "platform/ui/export.h"
#include "platform/ui/help_scope.h"

namespace osv::ui {

class OSV_UI_API Dialog : public QDialog, public HelpScope {
    Q_OBJECT
  public:
    // The dialog's object name is its id (none for id 0).
    explicit Dialog(std::uint32_t dialogId, QWidget* parent = nullptr);

    std::uint32_t dialogId() const { return dialogId_; }

    // The control with that id, or nullptr.
    QWidget* item(std::uint32_t id) const { return findControl(this, id); }
    template <class T>
    T* itemAs(std::uint32_t id) const {
        return qobject_cast<T*>(item(id));
    }

    // Gives the control the focus and selects its text (an edit, or the edit
    // of a spin). False when there is no such control.
    bool focusAndSelect(std::uint32_t id);

    // Shows the caption's help button ("What's This?").
    void setCaptionHelpButton(bool on);

    // Runs the dialog modally; the answer is kIdOk (1), kIdCancel (2) or the
    // value given to endDialog.
    int runModal();
    // Shows the dialog without blocking; it ends with endDialog or Cancel.
    void showModeless();
    void endDialog(int result) { done(result); }

    // OK and Cancel end with kIdOk and kIdCancel.
    void accept() override;
    void reject() override;

    // The "What's This?" menu of the last right click, while it is open.
    QMenu* whatsThisMenu() const { return menu_; }

  protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

  private:
    std::uint32_t dialogId_;
    QPointer<QMenu> menu_;
};

// Gives the control the focus and selects its text; false when `w` is null.
OSV_UI_API bool focusAndSelectWidget(QWidget* w);

}  // namespace osv::ui
