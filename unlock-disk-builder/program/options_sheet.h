#pragma once
// The options sheet "Emergency UnLock Disk Options" (1099): the Items page
// 176 and the Formatting page 177 above panel 178 with OK and Cancel. Cancel
// puts the items and the formatting back as they were when it opened.
#include <QDialog>
#include <QStringList>

#include "platform/ui/property_sheet.h"

namespace osv::tobrinel {

class MainWindow;

ui::PropertySheet* makeOptionsSheet(MainWindow& window);

// Files dropped on the Items list, or chosen in Add New Item: each is added
// or, when already listed, selected; anything but a local regular file is
// ignored. Nothing happens while a build runs.
void addFilesToItemsPage(QDialog* sheet, const QStringList& paths);

}  // namespace osv::tobrinel
