/*
 * Keeps one shared beep handler behind a mutex; a beep copies it out and calls the copy.
 */
#include "platform/ui/beep_seam.h"

#include <mutex>
#include <utility>

namespace osv::ui {

namespace {

std::mutex& handlerMutex() {
    static std::mutex m;
    return m;
}

BeepHandler& handlerSlot() {
    static BeepHandler h;
    return h;
}

}  // namespace

void beep(std::uint32_t kind) {
    BeepHandler h;
    {
        // The lock ends before the call, so a handler can itself beep or install another without
        // deadlock.
        std::lock_guard lock(handlerMutex());
        h = handlerSlot();
    }
    if (h) h(kind);
}

BeepHandler setBeepHandler(BeepHandler handler) {
    std::lock_guard lock(handlerMutex());
    return std::exchange(handlerSlot(), std::move(handler));
}

}  // namespace osv::ui
