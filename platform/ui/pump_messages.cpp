/*
 * Drains the posted events, then runs one pass of the event loop, with a function-static guard
 * turning nested calls away.
 */
#include "platform/ui/pump_messages.h"

#include <QCoreApplication>

#include "platform/ui/reentrancy_guard.h"

namespace osv::ui {

bool pumpMessages() {
    static ReentrancyGuard guard;
    ReentrancyGuard::Entry entry(guard);
    if (!entry.entered()) return false;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return true;
}

}  // namespace osv::ui
