#pragma once
// The audit viewer's own icon, on its frame, its report windows and its
// dialogs: a page of log lines under a magnifying glass, drawn by the program
// at 16, 32 and 48 pixels.
#include <QIcon>

namespace osv::tesslor {

QIcon programIcon();

}  // namespace osv::tesslor
