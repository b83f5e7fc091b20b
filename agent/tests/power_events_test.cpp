// Sleep and wake as a login manager on a private message bus announces them:
// the delay inhibitor is held until the suspend handling has run, then let
// go, and taken again after the wake.
#include "agent/power_events.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QTest>
#include <string>
#include <vector>

#include "platform/win/qt/testing/qt_test.h"

namespace osv::korvid {
namespace {

// The login manager's part: hands out delay inhibitors (the read ends stay
// here, so the test sees when one is let go) and announces sleeps.
class FakeLogin : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

  public:
    // Closes only the read ends. The write ends belong to whoever received them over the bus.
    ~FakeLogin() override {
        for (int fd : held) ::close(fd);
    }
    // In the order of the Inhibit calls: index 0 is the inhibitor from the start, index 1 the one
    // taken after the wake.
    std::vector<int> held;  // read ends of the inhibitors handed out
    std::vector<QString> whats;
    std::vector<QString> modes;

    // Whether the inhibitor handed out `index`-th is still held by the agent.
    bool stillHeld(std::size_t index) const {
        // Nothing is ever written to the pipe, so poll returns 0 at once while a write end is open
        // somewhere. When the last one closes, poll reports a hang-up, even though only POLLIN was
        // asked for, and returns 1. An index that was never handed out throws from at().
        pollfd p{held.at(index), POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }

  public slots:
    Q_SCRIPTABLE QDBusUnixFileDescriptor Inhibit(const QString& what, const QString&, const QString&,
                                                 const QString& mode) {
        whats.push_back(what);
        modes.push_back(mode);
        int ends[2];
        if (::pipe(ends) != 0) return {};
        held.push_back(ends[0]);
        // The wrapper duplicates the descriptor, so the original write end must be closed here.
        // Left open, it would keep the pipe alive in this process and stillHeld would stay true
        // after the agent had let go.
        QDBusUnixFileDescriptor fd(ends[1]);
        ::close(ends[1]);
        return fd;
    }
};

class PowerEventsTest : public osv::testing::QtTest {
  protected:
    void SetUp() override {
        QtTest::SetUp();
        // --print-address writes the bus address to the output read below, and --nofork keeps the
        // daemon as the direct child, so that kill() in TearDown reaches it.
        daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
        // A machine without the program, or one where it prints nothing within five seconds, skips
        // the test. TearDown still runs after a skip.
        if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(5000)) GTEST_SKIP() << "no dbus-daemon";
        address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    void TearDown() override {
        // Qt keeps connections under their names for the whole process. Without this the next test
        // asking for "agent" would get the old connection to a daemon that is gone.
        QDBusConnection::disconnectFromBus("login");
        QDBusConnection::disconnectFromBus("agent");
        daemon.kill();
        daemon.waitForFinished(5000);
        QtTest::TearDown();
    }
    // For sleep, start is true before the suspend and false after the wake.
    void emitSleep(QDBusConnection& bus, const char* name, bool start) {
        QDBusMessage signal =
            QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", name);
        signal << start;
        bus.send(signal);
    }

    QProcess daemon;
    QString address;
};

TEST_F(PowerEventsTest, InhibitorIsHeldUntilTheSuspendHandlingIsDone) {
    QDBusConnection login = QDBusConnection::connectToBus(address, "login");
    ASSERT_TRUE(login.isConnected());
    FakeLogin manager;
    // The object is registered before the service name is taken, and both before PowerEvents
    // exists, so its first Inhibit call finds something to answer it.
    ASSERT_TRUE(
        login.registerObject("/org/freedesktop/login1", &manager, QDBusConnection::ExportScriptableSlots));
    ASSERT_TRUE(login.registerService("org.freedesktop.login1"));

    std::vector<std::string> events;
    bool heldDuringSuspend = false;
    PowerEvents power(QDBusConnection::connectToBus(address, "agent"),
                      {[&] {
                           // The inhibitor is looked at from inside the handler, since afterwards
                           // it may already be gone and the order could no longer be told.
                           events.push_back("suspend");
                           heldDuringSuspend = manager.stillHeld(0);
                       },
                       [&] { events.push_back("resume"); }, [&] { events.push_back("shutdown"); }});
    ASSERT_TRUE(power.listening());
    // Both connections live in this process and are served by its event loop, so the QTRY macros,
    // which keep that loop running, are needed for the waits.
    QTRY_VERIFY_WITH_TIMEOUT(power.holdsInhibitor(), 5000);
    // One element also proves that Inhibit was called just once so far.
    ASSERT_EQ(manager.modes, std::vector<QString>{"delay"});
    EXPECT_EQ(manager.whats, std::vector<QString>{"sleep"});
    EXPECT_TRUE(manager.stillHeld(0));

    emitSleep(login, "PrepareForSleep", true);
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), std::size_t{1}, 5000);
    EXPECT_EQ(events[0], "suspend");
    EXPECT_TRUE(heldDuringSuspend);
    QTRY_VERIFY_WITH_TIMEOUT(!manager.stillHeld(0), 5000);
    EXPECT_FALSE(power.holdsInhibitor());

    emitSleep(login, "PrepareForSleep", false);
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), std::size_t{2}, 5000);
    EXPECT_EQ(events[1], "resume");
    QTRY_VERIFY_WITH_TIMEOUT(power.holdsInhibitor(), 5000);
    // Fatal, because at(1) below would throw if no second inhibitor had been asked for.
    ASSERT_EQ(manager.held.size(), 2u);
    EXPECT_TRUE(manager.stillHeld(1));

    emitSleep(login, "PrepareForShutdown", false);  // a cancelled shutdown
    emitSleep(login, "PrepareForShutdown", true);
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), std::size_t{3}, 5000);
    EXPECT_EQ(events[2], "shutdown");
}

// The bus runs but nobody owns the login manager's name. The wait runs the event loop, giving an
// error reply time to arrive before the check.
TEST_F(PowerEventsTest, WithoutALoginManagerNothingIsHeld) {
    PowerEvents power(QDBusConnection::connectToBus(address, "agent"), {});
    QTest::qWait(200);
    EXPECT_FALSE(power.holdsInhibitor());
}

}  // namespace
}  // namespace osv::korvid

#include "power_events_test.moc"
