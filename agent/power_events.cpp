#include "agent/power_events.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariant>

namespace osv::korvid {

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
constexpr int kCallTimeoutMs = 5000;
}  // namespace

PowerEvents::PowerEvents(QDBusConnection bus, Handlers handlers, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), handlers_(std::move(handlers)) {
    if (!bus_.isConnected()) return;
    const bool sleep = bus_.connect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"), this,
                                    SLOT(prepareForSleep(bool)));
    const bool shutdown = bus_.connect(kService, kPath, kManager, QStringLiteral("PrepareForShutdown"), this,
                                       SLOT(prepareForShutdown(bool)));
    listening_ = sleep && shutdown;
    takeInhibitor();
}

PowerEvents::~PowerEvents() {
    if (!bus_.isConnected()) return;
    bus_.disconnect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"), this,
                    SLOT(prepareForSleep(bool)));
    bus_.disconnect(kService, kPath, kManager, QStringLiteral("PrepareForShutdown"), this,
                    SLOT(prepareForShutdown(bool)));
}

void PowerEvents::takeInhibitor() {
    if (inhibitor_.isValid()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Ostrival")
         << QStringLiteral("Secures the protected files and covers the screen") << QStringLiteral("delay");
    // Asked without blocking the window thread; without an inhibitor the
    // machine may sleep before the screen is covered, but the handling still
    // runs when the signal arrives.
    if (asking_) return;
    asking_ = true;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        asking_ = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *done;
        // One that arrives while the machine goes to sleep would only hold
        // the sleep up: it is let go at once.
        if (reply.isValid() && !sleeping_) inhibitor_ = reply.value();
    });
}

void PowerEvents::prepareForSleep(bool start) {
    sleeping_ = start;
    if (start) {
        if (handlers_.suspend) handlers_.suspend();
        // The handling is done: the machine may go to sleep now.
        inhibitor_ = QDBusUnixFileDescriptor();
    } else {
        if (handlers_.resume) handlers_.resume();
        takeInhibitor();
    }
}

void PowerEvents::prepareForShutdown(bool start) {
    if (start && handlers_.shutdown) handlers_.shutdown();
}

}  // namespace osv::korvid
