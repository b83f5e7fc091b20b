#pragma once
// For work that runs long on the interface thread (loading a report, adding
// its rows): lets what is waiting through (painting, input, timers, window
// messages) so that the program stays alive and a Cancel button can be
// pressed.

#include "platform/ui/export.h"

namespace osv::ui {

// Delivers the events waiting now and returns true. An event handler that
// calls it again while it runs gets false at once and nothing is delivered:
// the inner call would otherwise run the outer loop's events out of order.
OSV_UI_API bool pumpMessages();

}  // namespace osv::ui
