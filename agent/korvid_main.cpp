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
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>

#include "agent/agent_flags.h"
#include "agent/agent_ids.h"
#include "agent/audit_hook.h"
#include "agent/blank_window.h"
#include "agent/crash_recovery.h"
#include "agent/defrag_exclusions.h"
#include "agent/dialog_logon_steps.h"
#include "agent/end_session_dialog.h"
#include "agent/folder_registration.h"
#include "agent/hot_key_port.h"
#include "agent/library_gate.h"
#include "agent/logon_update.h"
#include "agent/power_events.h"
#include "agent/product_programs.h"
#include "agent/recover_listed_folders.h"
#include "agent/screen_lock.h"
#include "agent/screen_lock_system.h"
#include "agent/service_watch.h"
#include "agent/shutdown_query.h"
#include "agent/tray.h"
#include "agent/tray_state.h"
#include "agent/worker_threads.h"
#include "audit-log-library/trelmark.h"
#include "platform/ui/global_hot_key.h"
#include "platform/win/byte_order.h"
#include "platform/win/machine_root.h"
#include "platform/win/message_box.h"
#include "platform/win/message_loop.h"
#include "platform/win/messages.h"
#include "platform/win/program_main.h"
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

// A start that cannot serve (another agent, no driver, no library) ends with
// this after its box: a script that starts the agent learns it is not running.
constexpr int kExitRefused = 1;

constexpr const char* kUsage =
    "usage: korvid [--service-wait=SECONDS]\n"
    "The workstation's agent: logs the user on (from the boot lock, else asking), serves the driver\n"
    "service osvskd for the protected folders, locks the screen and shows the tray. When the service goes\n"
    "away it waits SECONDS (60) for it to answer again, then protects the files it decrypted and ends.\n"
    "scripts/run or agentlauncher starts it, after osvskd, for the machine root OSTRIVAL_ROOT (else\n"
    "~/.local/share/ostrival). Ends with 0 after a stop (SIGTERM, the end of the session), 1 when it cannot\n"
    "start.\n";

// The driver's answer to SKInitialize when another agent is connected.
constexpr std::uint32_t kAnotherAgent = 7;
// Audit event: the user's session ended with the agent.
constexpr std::int16_t kAuditLogoff = 1;
// How long an end of session waits for the files to be protected again.
constexpr auto kForceEncryptWait = 15s;
// How long the agent waits for a service that went away to answer again
// (--service-wait=SECONDS sets another time), and how often it looks.
constexpr auto kServiceWait = 60s;
constexpr auto kServiceLook = 1s;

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
    // The service restarted under the agent (service_watch.h).
    void watchService();
    void takeUpService();
    void leaveWithoutService(bool serviceGone);

    tdKVXWSCONFIG config_{};
    std::unique_ptr<BlankWindow> blank_;
    std::unique_ptr<ScreenLock> lock_;
    std::unique_ptr<Tray> tray_;
    std::unique_ptr<PowerEvents> power_;
    std::unique_ptr<QTimer> minuteTimer_;
    std::unique_ptr<QTimer> trayTimer_;
    std::unique_ptr<QTimer> serviceTimer_;
    std::unique_ptr<ServiceWatch> serviceWatch_;
    std::chrono::seconds serviceWait_ = kServiceWait;
    void logonUpdate();

    WorkerThreads threads_;
    win::Hwnd window_ = 0;
    win::Msg logonUpdateMessage_ = 0;
    bool kvxStarted_ = false;
    bool auditing_ = false;
    bool connected_ = false;  // the driver took this agent (SKInitialize)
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
    connected_ = true;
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
    watchService();
}

void Agent::watchService() {
    ServiceWatchCalls calls;
    // An agent-only call that changes nothing.
    calls.stillAgent = [] { return SKInitializeQuivaneFolders() == 0; };
    calls.connect = [this] {
        std::uint32_t answer = 0;
        if (SKInitialize(window_, &answer) == 0) return ConnectAnswer::Connected;
        return answer == kAnotherAgent ? ConnectAnswer::AnotherAgent : ConnectAnswer::NoService;
    };
    calls.takeUp = [this] { takeUpService(); };
    calls.giveUp = [this](bool serviceGone) { leaveWithoutService(serviceGone); };
    serviceWatch_ = std::make_unique<ServiceWatch>(std::move(calls), serviceWait_);
    serviceTimer_ = std::make_unique<QTimer>();
    QObject::connect(serviceTimer_.get(), &QTimer::timeout, [this] {
        const AgentFlags& flags = agentFlags();
        // A shutdown under way ends the connection on purpose.
        if (flags.shutDown || flags.stopRequested) return;
        serviceWatch_->tick(ServiceWatch::Clock::now());
    });
    serviceTimer_->start(std::chrono::milliseconds(kServiceLook).count());
}

// As at start: the settings, the folders and the user go to the new
// service, and the files this agent left decrypted are queued again.
void Agent::takeUpService() {
    passConfiguration();
    const AgentFlags& flags = agentFlags();
    if (!flags.autoDecrypt) SKDisableQuivane();
    if (!flags.autoEncrypt) SKDisableEncrypt();
    KORVID_BuildNeverEncryptList();
    // Posted, not shown here: a box must not hold the watch.
    postErrors(restartQuivaneFolders());
    passDelay();
    tdKVXUSER user{};
    tdKVXVALIDATE status{};
    if (KVXUserGetCurrent(&user, &status)) SKSetCurrentUser(&user.id);
    requeueListedFiles();
    postTrayRefresh(window_);
}

void Agent::leaveWithoutService(bool serviceGone) {
    if (serviceGone) {
        std::size_t left = 0;
        {
            // No request of a worker is half done meanwhile.
            std::unique_lock gate(libraryGate());
            left = protectListedFiles();
        }
        std::fprintf(stderr,
                     "korvid: the driver service went away and did not come back within %lld seconds; "
                     "the agent ends.\n",
                     static_cast<long long>(serviceWait_.count()));
        if (left > 0)
            std::fprintf(stderr,
                         "korvid: %zu file(s) it had decrypted could not be protected again; the next "
                         "start protects them.\n",
                         left);
    } else {
        std::fprintf(stderr,
                     "korvid: the driver service came back with another agent connected; the agent ends.\n");
    }
    fullShutdown();
    win::postQuitMessage(1);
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
    // The session's end in the audit log, while auditing still runs.
    if (kvxStarted_) {
        tagAuditEvent logoff{};
        logoff.code = kAuditLogoff;
        tdKVXVALIDATE status{};
        KVXAuditAdd(&logoff, &status);
    }
    if (auditing_) ShutdownAuditing();
    AuditUnhookQuenEvent();
    flags.loggedOn = false;
    if (tray_) tray_->removeForGood();
    // The driver holds no folder for an agent that is gone. Only the agent
    // the driver took may ask (a start-up that failed before has none).
    if (connected_ && !shutdownQuivaneFolders()) errorBox(text::kDriverCallFailed);
    KORVID_ShutdownNeverEncryptList();
    // Every thread is stopped and joined before the library goes: a thread
    // still inside the library keeps it.
    // Meanwhile the window keeps answering what is sent to it (a folder-list
    // change is then only answered).
    const bool allEnded = threads_.stop([] { win::processPendingMessages(); });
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

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        constexpr std::string_view kWaitOption = "--service-wait=";
        if (arg.starts_with(kWaitOption)) {
            const int seconds = std::atoi(argv[i] + kWaitOption.size());
            if (seconds > 0) serviceWait_ = std::chrono::seconds(seconds);
        }
    }

    agentFlags().shutDown = false;
    // The claim comes first: a second copy must not touch the first one's
    // driver connection or the machine's audit flag.
    win::SingleInstance instance(kWindowClass);
    if (!instance.isFirst()) {
        fatalBox(text::kAlreadyRunning);
        return kExitRefused;
    }
    if (SKOpen() != 0) {
        errorBox(text::kOpenFailed);
        return kExitRefused;
    }
    std::uint32_t initialized = 0;
    if (SKIsInitialized(&initialized) != 0 || initialized == 0) {
        std::fputs("korvid: the driver service is not initialised\n", stderr);
        SKClose();
        return kExitRefused;
    }
    tdKVXVALIDATE status{};
    tdKVXWSCONFIG config{};
    if (!KVXIntlInit(1, &status)) {
        // A root that cannot be written is no workstation whose library
        // failed: say what is wrong with it.
        if (const std::string problem = win::MachineRoot::current().writeProblem(); !problem.empty())
            win::messageBox(problem, strings().load(text::kFatalCaption), win::kMbOk | win::kMbIconError);
        else
            fatalBox(text::kKvxFailed);
        SKClose();
        return kExitRefused;
    }
    kvxStarted_ = true;
    if (!KVXWSConfigGet(&config, &status)) {
        fatalBox(text::kKvxFailed);
        KVXTerm(&status);
        SKClose();
        return kExitRefused;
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
        serviceTimer_.reset();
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
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(osv::korvid::kUsage, stdout);
            return 0;
        }
        constexpr std::string_view kWaitOption = "--service-wait=";
        if (arg.starts_with(kWaitOption) && std::atoi(argv[i] + kWaitOption.size()) > 0) continue;
        std::fprintf(stderr, "korvid: unknown argument %s\n", argv[i]);
        std::fputs(osv::korvid::kUsage, stderr);
        return 64;
    }
    return osv::win::runMain(argv[0], [&] {
        osv::korvid::Agent agent;
        return agent.run(argc, argv);
    });
}
