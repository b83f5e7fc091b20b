/*
 * Picks where this process asks its questions: an override comes first, otherwise
 * choosePromptPlace decides. The mutex guards the override, as it may be set and read on different
 * threads.
 */
#include <QApplication>
#include <QThread>
#include <mutex>

#include "platform/monitor/prompt_place.h"
#include "platform/monitor/terminal.h"

namespace osv::monitor {

namespace {

std::mutex overrideMutex;
std::optional<PromptPlace> overridden;

}  // namespace

void setPromptPlaceOverride(std::optional<PromptPlace> place) {
    std::lock_guard lock(overrideMutex);
    overridden = place;
}

PromptPlace currentPromptPlace() {
    // Widgets only on the thread of a widget application.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    const bool widgets = app && QThread::currentThread() == app->thread();
    {
        // An override to Dialog away from the widget thread yields Nowhere, not the terminal.
        std::lock_guard lock(overrideMutex);
        if (overridden)
            return *overridden == PromptPlace::Dialog && !widgets ? PromptPlace::Nowhere : *overridden;
    }
    const std::string platform = widgets ? QGuiApplication::platformName().toStdString() : std::string();
    // Asked first as if there were no terminal, so /dev/tty is opened only when a dialog is ruled
    // out.
    if (choosePromptPlace(widgets, platform, false) == PromptPlace::Dialog) return PromptPlace::Dialog;
    return choosePromptPlace(widgets, platform, Terminal::available());
}

}  // namespace osv::monitor
