#pragma once
// The real forms of the seams, for programs with a display: Qt's file
// dialogs, the display's beep, Qt message boxes.

#include "platform/ui/export.h"

namespace osv::ui {

// Answers every later file dialog with a QFileDialog.
OSV_UI_API void installQtFileDialogs();
// Beeps with the display's bell.
OSV_UI_API void installQtBeep();
// All of the above, and the Qt message boxes. Call once a QApplication exists.
OSV_UI_API void installQtSeams();

}  // namespace osv::ui
