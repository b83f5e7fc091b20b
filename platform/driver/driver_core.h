#pragma once
// The driver: its state behind one lock, and the waiting. The device server
// feeds it control calls, an event source feeds it file events; it knows
// nothing of sockets. What it keeps are plain classes used under its lock:
// the settings calls (control_calls.h), the protected folders, the guarded
// files and the overrides, the request queues, the book of open and
// plaintext files, and the file-event policy that decides from them. The
// core dispatches each control call through a table of operations, puts
// the policy's questions to the agent and waits for the answers, runs the
// periodic re-encryption, watches the agent's process and keeps the tray
// told of the status.
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/driver/control_calls.h"
#include "platform/driver/file_event_policy.h"
#include "platform/driver/file_events.h"
#include "platform/driver/file_overrides.h"
#include "platform/driver/pending_files.h"
#include "platform/driver/protected_files.h"
#include "platform/driver/protected_folders.h"
#include "platform/driver/protocol.h"
#include "platform/driver/records.h"
#include "platform/driver/request_queues.h"
#include "platform/driver/service_owner.h"
#include "platform/driver/window_notifier.h"
#include "platform/win/unique_fd.h"

namespace osv::driver {

struct Caller {
    pid_t pid = 0;
};

struct DriverSnapshot {
    std::uint32_t status = 0;
    bool agentConnected = false;
    pid_t agentPid = 0;
    std::uint32_t agentWindow = 0;
    bool kernelEnabled = true;
    bool autoDecrypt = true;
    bool autoEncrypt = true;
    bool inputEnabled = true;
    bool daemonRunning = true;
    bool protectionEnabled = true;
    bool scanRunning = false;
    bool bootLockPresent = false;
    std::uint32_t delaySeconds = 0;
    std::uint32_t config = 0;
    std::uint32_t activity = 0;
    std::uint32_t reloadGeneration = 0;
    std::vector<std::pair<std::string, std::string>> folders;
    std::vector<PendingFileInfo> files;
    std::array<std::uint32_t, kQueueCount> queued{};
    std::array<std::uint32_t, kQueueCount> waiting{};  // ready calls waiting for a request
    std::uint32_t withAgent = 0;                       // requests delivered and not yet answered
    std::vector<std::string> neverDecrypt;
    std::vector<FileOverrideInfo> overrides;
    std::string eventSources;           // where file events come from, e.g. "control, fanotify"
    std::vector<std::string> stranded;  // files refused until an agent connects
    std::vector<std::string> watched;   // folders the kernel's file watcher watches now
};

// A stream request asked through the control interface.
struct StreamQuestion {
    std::uint32_t code = 0;
    Bytes label;
    Bytes data;  // the path text (start, validate) or the encrypted piece
    std::uint32_t inputLength = 0;
    std::uint32_t outputRoom = 0;
};

// Whether the question's label, data and output room each fit a region of a
// stream message (records.h), as the agent's stream thread takes it.
bool fitsStreamMessage(const StreamQuestion& question);

struct StreamOutcome {
    bool answered = false;  // false: no agent, or it went away
    std::uint16_t result = 0;
    Bytes output;
    Bytes label;  // the label bytes as the agent left them (the start writes the header back)
};

// Why `path` may not be registered as a protected folder of `user`, or
// nothing: it must be a folder that user owns, reached with their own rights.
using FolderCheck = std::function<std::optional<std::string>(const std::string& path, uid_t user)>;

class DriverCore : public FileEventSink {
  public:
    using Clock = std::chrono::steady_clock;
    // How long a program's open waits for the agent at most: an agent that
    // stalls keeps nobody waiting for good.
    static constexpr std::chrono::seconds kDefaultOpenWaitLimit{120};
    static constexpr std::uint32_t kDefaultDelaySeconds = ControlCalls::kDefaultDelaySeconds;
    // Files one process may have guarded at once (operations 49 and 50): the
    // audit log, the rule files of the protected folders and a few more.
    static constexpr std::size_t kMaxProtectedPerProcess = ProtectedFiles::kMaxPerProcess;

    explicit DriverCore(WindowNotifier& notifier, FolderCheck folderCheck = usersFolderRefusal);

    // The user whose programs are decrypted for and whose folders may be
    // registered (at first this process's own).
    void serveUser(uid_t user);
    void setOpenWaitLimit(Clock::duration limit);
    ~DriverCore() override;
    DriverCore(const DriverCore&) = delete;
    DriverCore& operator=(const DriverCore&) = delete;

    // One control call. Blocks as long as the operation waits (the "ready"
    // calls); safe from many threads at once.
    IoReply handle(const Caller& caller, const IoRequest& request);

    // Book-keeping of the callers' connections: what a process left behind
    // (overrides, lifted protection, what it saw of the reload flag) goes
    // with its last connection.
    void connectionOpened(pid_t pid);
    void connectionClosed(pid_t pid);

    // Releases every waiting call (the ready calls with the quit status) and
    // every held program, and refuses further requests.
    void stop();

    // FileEventSink.
    Verdict open(const Opener& who, const std::string& path) override;
    void close(const std::string& path) override;
    void closedByEveryone(const std::string& path) override;
    void arrived(const Opener& who, const std::string& path) override;
    pid_t exemptProcess() const override { return agentPidNow_.load(); }
    bool mayHold(const Opener& who) const override { return who.uid == servedNow_.load(); }
    void onFoldersChanged(std::function<void()> listener) override;
    std::vector<std::string> watchedFolders() const override;
    void watchingFolders(std::vector<std::string> folders) override;
    Verdict rename(const Opener& who, const std::string& from, const std::string& to) override;
    Verdict copy(const Opener& who, const std::string& from, const std::string& to) override;
    Verdict remove(const Opener& who, const std::string& path) override;

    // The control interface's own requests.
    DriverSnapshot snapshot() const;
    void setEventSources(std::string names);
    // Credentials typed at the boot lock, for the agent to take once.
    void setBootLockLogon(std::string_view name, std::string_view password, bool oneTimeResponse);
    void addActivity(std::uint32_t count);
    // Not answered when the question does not fit a stream message.
    StreamOutcome stream(const StreamQuestion& question);

  private:
    // One control call as the dispatch table hands it on, with the state
    // locked; `lock` is for the calls that wait.
    struct Call {
        const Caller& caller;
        Op op;
        const IoRequest& request;
        std::unique_lock<std::mutex>& lock;
    };
    // Who may make a call, and what another process gets instead.
    enum class Access {
        kAnyone,
        kAgent,        // others fail
        kAgentReady,   // the file ready calls: a retired agent's workers are told to quit
        kAgentStream,  // the stream ready call: a retired agent's stream thread is told to quit
        kAgentAnswer,  // the completions: a retired agent's late answer is taken and dropped
    };
    using Handler = IoReply (*)(DriverCore&, const Call&);
    struct Operation {
        Op op;
        Access access;
        Handler handler;
    };
    // The operation's row of the dispatch table.
    static const Operation& operation(Op op);
    // What a process other than the agent gets for one of the agent's calls.
    IoReply refuse(Access access, pid_t pid, const IoRequest& request) const;

    // The handlers that are more than a line.
    IoReply initialize(const Call& call);
    IoReply shutdown();
    IoReply setOverride(const Call& call);
    IoReply guard(const Call& call);
    IoReply addFolder(const IoRequest& request);
    IoReply removeFolder(const IoRequest& request);
    IoReply clearFolders();
    IoReply switchProtection(const IoRequest& request, bool on);
    IoReply fileStatus(const IoRequest& request) const;
    IoReply daemonCall();
    IoReply forceEncryptAll();
    IoReply addFileObject(const IoRequest& request);
    IoReply switchAutoEncrypt(bool on);
    IoReply enumFolder(const IoRequest& request) const;
    IoReply enumFile(const IoRequest& request) const;
    IoReply scan(const IoRequest& request);
    IoReply scanCompleted();
    // The verify pass ended (or will never come): the dialogs that asked
    // hear their commands.
    void scanComplete();
    IoReply readyFile(const Call& call, Queue queue);
    IoReply completeFile(const IoRequest& request, Queue queue);
    IoReply readyStream(const Call& call);
    IoReply completeStream(const IoRequest& request);
    IoReply readyVantor(const Call& call);
    IoReply shutdownVantor();

    bool isAgent(pid_t pid) const { return agent_ && agent_->pid == pid; }
    void agentChanged();    // with mutex_ held
    void foldersChanged();  // with mutex_ held
    std::optional<pid_t> agentPid() const { return agent_ ? std::optional(agent_->pid) : std::nullopt; }
    std::shared_ptr<DriverRequest> submit(Queue queue, FileRequest record);
    // Waits until the agent answered the request or it was dropped (or,
    // given a deadline, until then: false when it passed first).
    void awaitAnswer(std::unique_lock<std::mutex>& lock, const std::shared_ptr<DriverRequest>& request);
    bool awaitAnswer(std::unique_lock<std::mutex>& lock, const std::shared_ptr<DriverRequest>& request,
                     Clock::time_point deadline);
    // What an open's request leaves in the book once settled: the file
    // lies decrypted, or was left half-changed by an agent that ended.
    // `counted`: the open still waits and counts as the file being open.
    FileEventPolicy::FileOpened openSettled(const std::string& path, Queue queue,
                                            const std::shared_ptr<DriverRequest>& request, bool counted);
    // Settles an open's request that its open stopped waiting for.
    void settleDetached(const std::shared_ptr<DriverRequest>& request);
    // Puts a question to the agent and waits for its answer.
    FileEventPolicy::Answer ask(std::unique_lock<std::mutex>& lock, AgentQuestion question);
    static FileEventPolicy::Answer answerOf(const DriverRequest& request);
    // Waits until no request for the file is under way; false when stopping
    // or when the deadline passed first.
    bool awaitFileIdle(std::unique_lock<std::mutex>& lock, const std::string& path);
    bool awaitFileIdle(std::unique_lock<std::mutex>& lock, const std::string& path,
                       Clock::time_point deadline);
    void answered(const std::shared_ptr<DriverRequest>& request);
    void dropAgent(bool retire);

    void makePending(const std::string& path);
    // The periodic work: queue the files whose delay has passed.
    void tick(Clock::time_point now);
    bool encryptsByItself() const { return settings_.switches.autoEncrypt && settings_.switches.daemon; }
    DriverStatus currentStatus() const;
    void statusMayHaveChanged();
    void postCommand(std::uint32_t window, std::uint32_t command);

    void housekeeping();
    void wakeHousekeeper();

    WindowNotifier& notifier_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;

    struct Agent {
        pid_t pid = 0;
        std::uint32_t window = 0;
        std::shared_ptr<UniqueFd> exitWatch;  // pidfd: readable once the agent has ended
    };
    std::optional<Agent> agent_;
    std::set<pid_t> retired_;       // agents that shut down: their ready calls get the quit status
    std::uint64_t agentEpoch_ = 0;  // changes when an agent goes: its waiting calls end even if it comes back
    std::map<pid_t, int> connections_;
    std::atomic<pid_t> agentPidNow_{0};  // agent_'s process, read without the lock
    // Files whose decrypt or access request went with an agent that ended:
    // the agent may have left them half-changed, so they are refused until
    // an agent connects (and recovers them first).
    std::set<std::string> stranded_;
    // Files another user's program opened as stored, until the kernel says
    // nobody holds them: decrypted in place, they would show it plaintext.
    std::set<std::string> othersHold_;
    // Requests of opens that stopped waiting, by request.
    std::map<const DriverRequest*, std::pair<std::shared_ptr<DriverRequest>, std::string>> detached_;
    FolderCheck folderCheck_;
    std::atomic<uid_t> servedNow_{::geteuid()};  // policy_'s user, read without the lock
    Clock::duration openWaitLimit_ = kDefaultOpenWaitLimit;
    std::vector<std::function<void()>> folderListeners_;
    std::vector<std::string> watching_;  // as the file watcher last told
    std::string eventSources_ = "control";

    std::uint64_t vantorEpoch_ = 0;  // changes when the vantor queue shuts down

    ControlCalls settings_;
    ProtectedFolders folders_;
    // Folders an agent shut down at its end. Nobody decrypts their files now,
    // so they stay watched and a write into a labelled file there is refused
    // (it would put plaintext into the ciphertext for good), until an agent
    // registers them again or removes them.
    ProtectedFolders guarded_;
    ProtectedFiles protection_;  // files guarded through operations 49 and 50
    FileOverrides overrides_;
    FileEventPolicy policy_{folders_, protection_, overrides_, settings_};
    RequestQueues queues_;
    PendingFiles files_;

    bool scanRunning_ = false;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> scanRequesters_;  // window, command
    DriverStatus lastStatus_ = DriverStatus::kAllSecured;

    UniqueFd wake_;  // eventfd that wakes the housekeeping thread
    std::thread housekeeper_;
};

}  // namespace osv::driver
