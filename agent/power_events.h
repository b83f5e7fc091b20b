#pragma once
// Sleep, wake and the machine's shutdown as the login manager announces
// them on the system bus. Before a sleep the login manager waits for our
// "delay" inhibitor: it is held from start until the suspend handling has
// run (the screen covered, the files secured), let go then, and taken
// again after the wake.
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <functional>

namespace osv::korvid {

class PowerEvents : public QObject {
    Q_OBJECT

  public:
    struct Handlers {
        std::function<void()> suspend;
        std::function<void()> resume;
        std::function<void()> shutdown;
    };

    // Listens on `bus` (the system bus in the program). Without a login
    // manager there nothing arrives and nothing is held.
    PowerEvents(QDBusConnection bus, Handlers handlers, QObject* parent = nullptr);
    ~PowerEvents() override;

    bool listening() const { return listening_; }
    bool holdsInhibitor() const { return inhibitor_.isValid(); }

  private slots:
    void prepareForSleep(bool start);
    void prepareForShutdown(bool start);

  private:
    void takeInhibitor();

    QDBusConnection bus_;
    Handlers handlers_;
    QDBusUnixFileDescriptor inhibitor_;
    bool listening_ = false;
    bool asking_ = false;
    bool sleeping_ = false;
};

}  // namespace osv::korvid
