#include "platform/win/qt/message_pump.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include <memory>

#include "platform/win/message_loop.h"

namespace osv::win::qt {

void attachMessagePump() {
    // On the main thread the notifier belongs to the application object, so
    // that a later application object (tests make several) gets its own. On
    // other threads it lives as long as the thread.
    thread_local QPointer<QSocketNotifier> notifier;
    thread_local std::unique_ptr<QSocketNotifier> threadOwned;
    if (notifier) return;
    QCoreApplication* app = QCoreApplication::instance();
    bool mainThread = app && QThread::currentThread() == app->thread();
    auto* n = new QSocketNotifier(messageQueueFd(), QSocketNotifier::Read, mainThread ? app : nullptr);
    if (!mainThread) threadOwned.reset(n);
    notifier = n;
    QObject::connect(n, &QSocketNotifier::activated, [] { processPendingMessages(); });
    setQuitHandler([](int code) {
        QCoreApplication* a = QCoreApplication::instance();
        if (a && QThread::currentThread() == a->thread())
            QCoreApplication::exit(code);
        else
            QThread::currentThread()->exit(code);
    });
}

}  // namespace osv::win::qt
