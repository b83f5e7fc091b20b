// KORVID, the agent: serves the driver's requests for the protected folders
// on worker threads, logs the user on at start and answers the commands of
// the control center and the security library through its window "KORVID".
// It runs on a Qt event loop without a main window.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "agent/agent_flags.h"
#include "agent/agent_ids.h"
#include "agent/audit_hook.h"
#include "agent/blank_window.h"
#include "agent/defrag_exclusions.h"
#include "agent/dialog_logon_steps.h"
#include "agent/end_session_dialog.h"
#include "agent/folder_registration.h"
#include "agent/hot_key_port.h"
#include "agent/logon_update.h"
#include "agent/power_events.h"
#include "agent/product_programs.h"
#include "agent/recover_listed_folders.h"
#include "agent/screen_lock.h"
#include "agent/screen_lock_system.h"
#include "agent/shutdown_query.h"
#include "agent/tray.h"
#include "agent/tray_state.h"
#include "agent/worker_threads.h"
#include "platform/ui/global_hot_key.h"
#include "platform/win/byte_order.h"
#include "platform/win/message_box.h"
#include "platform/win/message_loop.h"
#include "platform/win/messages.h"
#include "platform/win/qt/message_box_qt.h"
#include "platform/win/qt/message_pump.h"
#include "platform/win/registry.h"
#include "platform/win/single_instance.h"
#include "platform/win/string_table.h"
#include "platform/win/window.h"
#include "security-library/driver-client/sk_functions.h"
#include "security-library/kvx.h"
#include "security-library/protection/korvid.h"

extern const char korvidStringsText[];
extern const std::size_t korvidStringsTextSize;

namespace osv::korvid {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWindowClass = "KORVID";

// The driver's answer to SKInitialize when another agent is connected.
constexpr std::uint32_t kAnotherAgent = 7;
// How long an end of session waits for the files to be protected again.
constexpr auto kForceEncryptWait = 15s;

// The product's key, and the value that sets the driver's configuration
// (written with its default when missing) and the re-encryption delay.
constexpr std::string_view kProductKey = "Software\\Quenlark\\Ostrival";
constexpr std::string_view kAutocryptKey = "Software\\Quenlark\\Ostrival\\AUTOCRYPT";
constexpr std::uint32_t kDefaultConfiguration = 6;

void passConfiguration() {
    std::uint32_t configuration = kDefaultConfiguration;
    try {
        if (std::optional<win::Registry> key = win::Registry::open(win::RegRoot::LocalMachine, kProductKey)) {
            if (std::optional<std::uint32_t> value = key->readDword("Configuration"))
                configuration = *value;
            else
                key->writeDword("Configuration", configuration);
        }
    } catch (const win::RegistryError&) {
        // The default goes to the driver all the same.
    }
    SKSetConfig(configuration);
}

void passDelay() {
    try {
        std::optional<win::Registry> key = win::Registry::open(win::RegRoot::LocalMachine, kAutocryptKey);
        if (!key) return;
        std::optional<win::RegValue> value = key->readValue("TIMEOUT");
        if (value && value->data.size() >= 4) SKSetQuivaneDelay(win::loadU32(value->data.data()));
    } catch (const win::RegistryError&) {
    }
}

const win::StringTable& strings() {
    static const win::StringTable table(std::string_view(korvidStringsText, korvidStringsTextSize));
    return table;
}

void errorBox(std::uint32_t id) {
    win::messageBox(strings().load(id), strings().load(text::kErrorCaption), win::kMbOk);
}

void fatalBox(std::uint32_t id) {
    win::messageBox(strings().load(id) + " " + strings().load(text::kNotAvailable),
                    strings().load(text::kFatalCaption), win::kMbOk | win::kMbIconError);
}

class Agent {
  public:
    int run(int argc, char** argv);

  private:
    win::LResult procedure(win::Hwnd hwnd, win::Msg msg, win::WParam wparam, win::LParam lparam);
    win::LResult command(std::uint32_t id);
    void startUp();
    bool logonAtStart();
    void fullShutdown();
    void endOfSession();
    void showErrors(const RegistrationOutcome& outcome);
    // The screen lock, the tray, the timers and the system's power events,
    // made once the window exists.
    void createLockAndTray();
    int queryShutdown(bool noDialog);
    ShutdownQueryCalls shutdownCalls();

    tdKVXWSCONFIG config_{};
    std::unique_ptr<BlankWindow> blank_;
    std::unique_ptr<ScreenLock> lock_;
    std::unique_ptr<Tray> tray_;
    std::unique_ptr<PowerEvents> power_;
    std::unique_ptr<QTimer> minuteTimer_;
    std::unique_ptr<QTimer> trayTimer_;
    void logonUpdate();

    WorkerThreads threads_;
    win::Hwnd window_ = 0;
    win::Msg logonUpdateMessage_ = 0;
    bool kvxStarted_ = false;
    bool auditing_ = false;
};

win::LResult Agent::procedure(win::Hwnd hwnd, win::Msg msg, win::WParam wparam, win::LParam lparam) {
    if (msg == win::kWmCommand) {
        const win::LResult result = command(static_cast<std::uint32_t>(wparam & 0xFFFF));
        if (result >= 0) return result;
    } else if (msg == win::kWmQueryEndSession) {
        if (queryShutdown(false) == 0) return 0;
        win::postQuitMessage(0);
        return 1;
    } else if (msg == win::kWmClose) {
        queryShutdown(true);
        win::postQuitMessage(0);
        return 0;
    } else if (msg == win::kWmHotKey) {
        if (lock_) lock_->hotKey(static_cast<int>(wparam));
        return 0;
    } else if (msg == win::kWmPowerBroadcast) {
        constexpr win::WParam kSuspend = 4;
        constexpr win::WParam kResume = 7;
        if (lock_ && wparam == kSuspend) lock_->suspend();
        if (lock_ && wparam == kResume) lock_->resume();
        return 1;
    } else if (msg == win::kWmDestroy) {
        win::postQuitMessage(0);
    } else if (msg == kShowError) {
        errorBox(static_cast<std::uint32_t>(wparam));
        return 0;
    } else if (msg == logonUpdateMessage_ && msg != 0) {
        if (!agentFlags().shutDown) logonUpdate();
        return 0;
    }
    return win::defWindowProc(hwnd, msg, wparam, lparam);
}

win::LResult Agent::command(std::uint32_t id) {
    AgentFlags& flags = agentFlags();
    switch (id) {
        case cmd::kStartUp:
            startUp();
            return 0;
        case cmd::kScreenLockChanged:
            if (lock_ && !flags.shutDown) lock_->setUp(true);
            return 0;
        case cmd::kOpenControlCenter:
            OpenControlCenter(window_);
            return 0;
        case cmd::kRefreshTray:
        case cmd::kRefreshTrayAndVerify:
            if (tray_) tray_->update(true);
            if (id == cmd::kRefreshTrayAndVerify) flags.verifyRequest = true;
            return 0;
        case cmd::kFoldersChanged:
            if (!flags.shutDown) showErrors(restartQuivaneFolders());
            return 0;
        case cmd::kAuditSettingsChanged: {
            tdKVXWSCONFIG config{};
            tdKVXVALIDATE status{};
            if (KVXWSConfigGet(&config, &status))
                config_ = config;
            else
                errorBox(text::kKvxFailed);
            return 0;
        }
        case cmd::kOverrideDecrypt:
            flags.autoDecrypt = false;
            SKDisableQuivane();
            return 0;
        case cmd::kResumeDecrypt:
            flags.autoDecrypt = true;
            SKEnableQuivane();
            return 0;
        case cmd::kUninstall:
            // The waits keep the loop running, so that sends are answered.
            UninstallAgent(shutdownCalls());
            win::postQuitMessage(0);
            return 0;
        case cmd::kLockAll:
            SKForceEncryptAll();
            return 0;
        case cmd::kVerify:
            flags.verifyRequest = true;
            return 0;
        case cmd::kResumeEncrypt:
            flags.autoEncrypt = true;
            SKEnableEncrypt();
            return 0;
        case cmd::kOverrideEncrypt:
            flags.autoEncrypt = false;
            SKDisableEncrypt();
            return 0;
        default:
            return -1;
    }
}

void Agent::showErrors(const RegistrationOutcome& outcome) {
    for (std::uint32_t id : outcome.errors) errorBox(id);
}

void Agent::logonUpdate() {
    const LogonUpdate update = restartLibraryForNewLogon();
    kvxStarted_ = update.restarted;
    agentFlags().loggedOn = update.loggedOn;
    if (!update.restarted) {
        errorBox(text::kKvxFailed);
        return;
    }
    if (tray_) tray_->update(true);
    if (lock_) lock_->setUp(false);
    if (update.loggedOn) PrepareForAuditChanges(window_, cmd::kAuditSettingsChanged);
}

void Agent::startUp() {
    AgentFlags& flags = agentFlags();
    flags.busy = 0;
    flags.stopRequested = false;
    flags.scanAborted = false;
    auditing_ = InitializeAuditing() != 0;
    if (!auditing_) errorBox(text::kAuditFailed);
    if (!AuditHookQuenEvent()) errorBox(text::kHookFailed);
    // The daemon and verify threads change what the icon shows; the icon
    // lives on this thread, so they post it a refresh.
    threads_.onStatusMayHaveChanged([window = window_] { postTrayRefresh(window); });
    if (!threads_.create()) {
        errorBox(text::kThreadFailed);
        fullShutdown();
        win::postQuitMessage(0);
        return;
    }
    KORVID_BuildNeverEncryptList();
    // No request may meet a file half changed by an agent that died.
    recoverListedFolders();
    std::uint32_t answer = 0;
    if (SKInitialize(window_, &answer) != 0) {
        if (answer == kAnotherAgent) {
            // Another agent serves the driver: its state, and the machine's
            // audit flag, are left alone.
            fatalBox(text::kAlreadyRunning);
            threads_.stop();
            AuditUnhookQuenEvent();
            tdKVXVALIDATE status{};
            KVXTerm(&status);
            kvxStarted_ = false;
            SKClose();
            flags.shutDown = true;
        } else {
            fatalBox(text::kInitFailed);
            fullShutdown();
        }
        win::postQuitMessage(0);
        return;
    }
    passConfiguration();
    threads_.releaseServing();
    if (!logonAtStart()) return;
    deleteBootLockMarkers();
    if (agentFlags().loggedOn) PrepareForAuditChanges(window_, cmd::kAuditSettingsChanged);
    showErrors(startQuivaneFolders());
    PrepareForSecureDirChanges(window_, cmd::kFoldersChanged);
    PrepareForUninstall(window_, cmd::kUninstall);
    if (flags.loggedOn) {
        tray_->update(true);
        lock_->setUp(false);
        lock_->lockAgainIfLeftUp();
    }
    showErrors(startQuivaneFolders());
    minuteTimer_->start(60000);
    trayTimer_->start(5000);
    if (!minuteTimer_->isActive() || !trayTimer_->isActive()) errorBox(text::kTimerFailed);
    // The boot lock's files stay where it reads them; the result is not
    // looked at.
    UpdateDefragExclusions();
    passDelay();
    tdKVXUSER user{};
    tdKVXVALIDATE status{};
    if (KVXUserGetCurrent(&user, &status)) SKSetCurrentUser(&user.id);
    threads_.releaseVerify();
}

bool Agent::logonAtStart() {
    DialogLogonSteps steps(window_);
    const LogonOutcome outcome = logOnAtStart(steps);
    agentFlags().loggedOn = outcome == LogonOutcome::LoggedOn;
    if (outcome == LogonOutcome::Failed) {
        errorBox(text::kInitFailed);
        fullShutdown();
        win::postQuitMessage(0);
        return false;
    }
    return true;
}

void Agent::fullShutdown() {
    AgentFlags& flags = agentFlags();
    if (flags.shutDown.exchange(true)) return;
    flags.stopRequested = true;
    if (minuteTimer_) minuteTimer_->stop();
    if (trayTimer_) trayTimer_->stop();
    if (lock_) lock_->shutdown();
    flags.loggedOn = false;
    if (tray_) tray_->removeForGood();
    // Every thread is stopped and joined before the library goes: a thread
    // still inside the library keeps it.
    // Meanwhile the window keeps answering what is sent to it (a folder-list
    // change is then only answered).
    const bool allEnded = threads_.stop([] { win::processPendingMessages(); });
    AuditUnhookQuenEvent();
    if (auditing_) ShutdownAuditing();
    if (allEnded && kvxStarted_) {
        tdKVXVALIDATE status{};
        KVXTerm(&status);
        kvxStarted_ = false;
    }
    SKClose();
}

void Agent::createLockAndTray() {
    blank_ = std::make_unique<BlankWindow>();
    HotKeyPort port =
        hotKeyPortFactory()([window = window_] { win::postMessage(window, win::kWmHotKey, 1, 0); });
    lock_ = std::make_unique<ScreenLock>(systemScreenLockCalls(window_, *blank_), std::move(port), config_);
    tray_ = std::make_unique<Tray>(Tray::systemSeams(window_));
    minuteTimer_ = std::make_unique<QTimer>();
    QObject::connect(minuteTimer_.get(), &QTimer::timeout, [this] {
        if (lock_) lock_->minuteTick();
    });
    trayTimer_ = std::make_unique<QTimer>();
    QObject::connect(trayTimer_.get(), &QTimer::timeout, [this] {
        if (tray_) tray_->update(true);
    });
    power_ = std::make_unique<PowerEvents>(
        QDBusConnection::systemBus(),
        PowerEvents::Handlers{[this] { lock_->suspend(); }, [this] { lock_->resume(); },
                              [this] { endOfSession(); }});
    // The desktop's session end: asked with the question when the session
    // lets us ask, else handled as a termination signal is.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, [this](QSessionManager& manager) {
        if (manager.allowsInteraction()) {
            const int answer = queryShutdown(false);
            manager.release();
            if (answer == 0) {
                manager.cancel();
                return;
            }
            win::postQuitMessage(0);
        } else {
            endOfSession();
        }
    });
}

ShutdownQueryCalls Agent::shutdownCalls() {
    ShutdownQueryCalls calls;
    calls.agentStatus = [] { return GetAgentStatus(); };
    calls.askUser = askEndOfSession;
    calls.forceEncryptAll = [] { SKForceEncryptAll(); };
    calls.waitOneSecond = waitOneSecondInLoop;
    calls.shutdownAgent = [this] { fullShutdown(); };
    calls.errorBox = [](std::uint32_t id) { errorBox(id); };
    return calls;
}

int Agent::queryShutdown(bool noDialog) {
    return QueryAgentShutdown(shutdownCalls(), noDialog);
}

void Agent::endOfSession() {
    if (agentFlags().shutDown) return;
    // Nobody can be asked: every file is protected again before the agent
    // goes, as far as the time allows.
    SKForceEncryptAll();
    const auto deadline = std::chrono::steady_clock::now() + kForceEncryptWait;
    for (;;) {
        std::uint32_t status = 1;
        if (SKQueryStatus(&status) != 0 || status == 0) break;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(100ms);
    }
    fullShutdown();
    win::postQuitMessage(0);
}

// The lock key on the display: the grab of the user interface layer.
HotKeyPort displayHotKeyPort(std::function<void()> onPressed) {
    auto key = std::make_shared<ui::GlobalHotKey>(std::move(onPressed));
    return HotKeyPort{[key](std::uint16_t registryForm) {
                          switch (key->grab(registryForm)) {
                              case ui::HotKeyGrab::Registered:
                                  return HotKeyGrab::Registered;
                              case ui::HotKeyGrab::Taken:
                                  return HotKeyGrab::Taken;
                              case ui::HotKeyGrab::NoDisplay:
                                  break;
                          }
                          return HotKeyGrab::NoDisplay;
                      },
                      [key] { key->release(); }};
}

int Agent::run(int argc, char** argv) {
    // Termination signals arrive on the loop, not at a random thread. A
    // closed terminal (SIGHUP) ends the session as they do.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool hasDisplay = (display && *display) || (wayland && *wayland);
    if (!hasDisplay && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    hotKeyPortFactory() = displayHotKeyPort;
    QApplication::setQuitOnLastWindowClosed(false);
    if (hasDisplay) win::qt::installQtMessageBoxes();

    agentFlags().shutDown = false;
    // The claim comes first: a second copy must not touch the first one's
    // driver connection or the machine's audit flag.
    win::SingleInstance instance(kWindowClass);
    if (!instance.isFirst()) {
        fatalBox(text::kAlreadyRunning);
        return 0;
    }
    if (SKOpen() != 0) {
        errorBox(text::kOpenFailed);
        return 0;
    }
    std::uint32_t initialized = 0;
    if (SKIsInitialized(&initialized) != 0 || initialized == 0) {
        SKClose();
        return 0;
    }
    tdKVXVALIDATE status{};
    tdKVXWSCONFIG config{};
    if (!KVXIntlInit(1, &status)) {
        fatalBox(text::kKvxFailed);
        SKClose();
        return 0;
    }
    kvxStarted_ = true;
    if (!KVXWSConfigGet(&config, &status)) {
        fatalBox(text::kKvxFailed);
        KVXTerm(&status);
        SKClose();
        return 0;
    }
    config_ = config;

    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    int code = 0;
    {
        win::qt::attachMessagePump();
        win::Window window(kWindowClass, strings().load(text::kTitle),
                           [this](win::Hwnd hwnd, win::Msg msg, win::WParam wparam, win::LParam lparam) {
                               return procedure(hwnd, msg, wparam, lparam);
                           });
        window_ = window.handle();
        logonUpdateMessage_ = win::registerWindowMessage("OSVLOGONUPDATE");
        setErrorWindow(window_);
        if (!window_) {
            fullShutdown();
            return 0;
        }
        instance.setWindow(window_);
        createLockAndTray();
        std::unique_ptr<QSocketNotifier> notifier;
        if (signalFd >= 0) {
            notifier = std::make_unique<QSocketNotifier>(signalFd, QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, [&] {
                signalfd_siginfo info{};
                while (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                }
                endOfSession();
            });
        }
        win::postMessage(window_, win::kWmCommand, cmd::kStartUp, 0);
        code = app.exec();
        notifier.reset();
        fullShutdown();
        // Everything of Qt goes before the application object does.
        power_.reset();
        minuteTimer_.reset();
        trayTimer_.reset();
        tray_.reset();
        lock_.reset();
        blank_.reset();
        window.destroy();
    }
    if (signalFd >= 0) ::close(signalFd);
    return code;
}

}  // namespace
}  // namespace osv::korvid

int main(int argc, char** argv) {
    osv::korvid::Agent agent;
    return agent.run(argc, argv);
}
