#pragma once
#include "platform/win/export.h"
#include "platform/win/message_box.h"

namespace osv::win::qt {

// Shows the box as a modal QMessageBox: the style's buttons in their order,
// its icon and default button, the caption as the title. Closing the box with
// Escape or the title bar answers Cancel where the box has one, else its only
// button, as on Windows.
OSV_WIN_API int showQtMessageBox(const MessageBoxRequest& request);

// Makes every later messageBox() of the process a Qt box. Call it once a
// QApplication exists.
OSV_WIN_API void installQtMessageBoxes();

}  // namespace osv::win::qt
