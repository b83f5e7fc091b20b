#pragma once
// One page of a property sheet. Its object name is its dialog id; it answers
// the sheet's hooks (set-active, kill-active, apply, reset) by overriding them.
#include <QIcon>
#include <QString>
#include <QWidget>
#include <cstdint>

#include "platform/ui/control_id.h"
#include "platform/ui/export.h"
#include "platform/ui/help_scope.h"
#include "platform/ui/sheet_protocol.h"

namespace osv::ui {

class PropertySheet;

class OSV_UI_API PropertyPage : public QWidget, public HelpScope, public SheetPageHooks {
    Q_OBJECT
  public:
    PropertyPage(std::uint32_t dialogId, const QString& title, QWidget* parent = nullptr);

    std::uint32_t dialogId() const { return dialogId_; }
    QString title() const { return title_; }

    // The sheet the page was added to (nullptr before).
    PropertySheet* sheet() const { return sheet_; }

    // Sets the large icon of the page's sheet: at once when the page is in a
    // sheet, else when it is added to one (the last request wins).
    void setSheetLargeIcon(const QIcon& icon);

    // The page holds changes: the sheet enables Apply.
    void setModified(bool modified = true);

    QWidget* item(std::uint32_t id) const { return findControl(this, id); }
    template <class T>
    T* itemAs(std::uint32_t id) const {
        return qobject_cast<T*>(item(id));
    }
    bool focusAndSelect(std::uint32_t id);

  private:
    friend class PropertySheet;
    std::uint32_t dialogId_;
    QString title_;
    PropertySheet* sheet_ = nullptr;
    QIcon sheetLargeIcon_;
};

}  // namespace osv::ui
