/*
 * Forwards a page's requests to its sheet, which sets sheet_ in addPage and clears it when
 * destroyed.
 */
#include "platform/ui/property_page.h"

#include "platform/ui/dialog.h"
#include "platform/ui/property_sheet.h"

namespace osv::ui {

PropertyPage::PropertyPage(std::uint32_t dialogId, const QString& title, QWidget* parent)
    : QWidget(parent), HelpScope(dialogId), dialogId_(dialogId), title_(title) {
    setControlId(this, dialogId);
}

void PropertyPage::setModified(bool modified) {
    // Without a sheet the change is dropped, not remembered.
    if (sheet_) sheet_->pageModified(this, modified);
}

void PropertyPage::setSheetLargeIcon(const QIcon& icon) {
    // Kept because addPage reads it later.
    sheetLargeIcon_ = icon;
    if (sheet_) sheet_->setLargeIcon(icon);
}

bool PropertyPage::focusAndSelect(std::uint32_t id) {
    return focusAndSelectWidget(item(id));
}

}  // namespace osv::ui
