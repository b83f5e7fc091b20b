#pragma once
// Whether a program with windows has somewhere to show them. Started by hand
// without a display it would abort in the toolkit or run for ever on a window
// nobody sees; it says so and ends instead. A Qt platform named by the caller
// (the offscreen one of the tests and of unattended runs) counts as a display.
#include <string_view>

#include "platform/ui/export.h"

namespace osv::ui {

// An X or Wayland display, or QT_QPA_PLATFORM set.
OSV_UI_API bool displayGiven();

// When no display is given: "<program>: <what> needs a display ..." on
// standard error, and false.
OSV_UI_API bool requireDisplay(std::string_view program, std::string_view what);

}  // namespace osv::ui
