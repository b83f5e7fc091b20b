#pragma once
// What the driver keeps and how it answers: the protected-folder table, the
// five request queues, the plaintext files awaiting re-encryption, the status
// shown in the tray, the switches, the never-decrypt table and its reload
// flag, overrides and protection, the activity count and the boot-lock
// credentials. The device server feeds it control calls, an event source
// feeds it file events; it knows nothing of sockets.
#include <sys/types.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/driver/file_events.h"
#include "platform/driver/protocol.h"
#include "platform/driver/records.h"
#include "platform/driver/window_notifier.h"
#include "platform/win/unique_fd.h"

namespace osv::driver {

struct Caller {
    pid_t pid = 0;
};

enum class Queue { kEncrypt, kDecrypt, kAccess, kFolder, kStream };
constexpr std::size_t kQueueCount = 5;

struct PendingFileInfo {
    std::string path;
    int openCount = 0;
    bool pending = false;     // plaintext awaiting re-encryption
    bool encrypting = false;  // an encrypt request is queued or with the agent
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
    std::uint32_t withAgent = 0;  // requests delivered and not yet answered
    std::vector<std::string> neverDecrypt;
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

class DriverCore : public FileEventSink {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint32_t kDefaultDelaySeconds = 20;
    // Files one process may have guarded at once (operations 49 and 50): the
    // audit log, the rule files of the protected folders and a few more.
    static constexpr std::size_t kMaxProtectedPerProcess = 4096;

    explicit DriverCore(WindowNotifier& notifier);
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
    Verdict rename(const Opener& who, const std::string& from, const std::string& to) override;
    Verdict copy(const Opener& who, const std::string& from, const std::string& to) override;
    Verdict remove(const Opener& who, const std::string& path) override;

    // The control interface's own requests.
    DriverSnapshot snapshot() const;
    // Credentials typed at the boot lock, for the agent to take once.
    void setBootLockLogon(std::string_view name, std::string_view password, bool oneTimeResponse);
    void addActivity(std::uint32_t count);
    // Not answered when the question does not fit a stream message.
    StreamOutcome stream(const StreamQuestion& question);

private:
    struct Request;
    struct FileEntry;
    struct Folder {
        std::string first;
        std::string second;
    };

    // Operations, with the state locked.
    IoReply initialize(const Caller& caller, const IoRequest& request);
    IoReply readyFile(std::unique_lock<std::mutex>& lock, const Caller& caller, Queue queue, const IoRequest& request);
    IoReply completeFile(const Caller& caller, Queue queue, const IoRequest& request);
    IoReply readyStream(std::unique_lock<std::mutex>& lock, const Caller& caller, const IoRequest& request);
    IoReply completeStream(const Caller& caller, const IoRequest& request);
    IoReply readyVantor(std::unique_lock<std::mutex>& lock, const Caller& caller);
    IoReply addFolder(const IoRequest& request);
    IoReply enumFolder(const IoRequest& request) const;
    IoReply enumFile(const IoRequest& request) const;
    IoReply scan(const IoRequest& request);
    void scanComplete();

    bool isAgent(pid_t pid) const { return agent_ && agent_->pid == pid; }
    std::shared_ptr<Request> submit(Queue queue, FileRequest record);
    // Waits until the agent answered the request or it was dropped.
    void awaitAnswer(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Request>& request);
    // Waits until no request for the file is under way; false when stopping.
    bool awaitFileIdle(std::unique_lock<std::mutex>& lock, const std::string& path);
    void answered(const std::shared_ptr<Request>& request);
    void dropAgent(bool retire);
    void dropRequest(const std::shared_ptr<Request>& request);

    const Folder* folderHolding(const std::string& path) const;
    bool isRegisteredFolder(const std::string& path) const;
    bool isProtectedFor(pid_t pid, const std::string& path) const;
    bool hasOverride(pid_t pid, const std::string& path) const;
    // Records that `pid` wants `path` guarded; false when it has asked for
    // too many paths already.
    bool askProtection(pid_t pid, const std::string& path);
    bool neverDecrypts(const std::string& program) const;
    FileEntry& entry(const std::string& path);
    void forgetIfIdle(const std::string& path);
    void makePending(const std::string& path, Clock::time_point due);
    // Files tracked below a folder that was renamed (to a new place) or
    // removed (to nowhere); files with a request under way are left to it.
    void moveFilesBelow(const std::string& from, const std::optional<std::string>& to);
    void queueEncrypt(const std::string& path, FileEntry& e);
    // A plaintext file that may go to the agent once its delay has passed.
    bool mayQueue(const std::string& path, const FileEntry& e) const;
    // The periodic work: queue the files whose delay has passed.
    void tick(Clock::time_point now);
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
    std::set<pid_t> retired_;  // agents that shut down: their ready calls get the quit status
    std::uint64_t agentEpoch_ = 0;  // changes when an agent goes: its waiting calls end even if it comes back
    std::map<pid_t, int> connections_;

    std::vector<Folder> folders_;
    std::array<std::deque<std::shared_ptr<Request>>, kQueueCount> queues_;
    std::array<std::uint32_t, kQueueCount> waiting_{};
    std::map<std::uint64_t, std::shared_ptr<Request>> withAgent_;
    std::uint64_t nextRequestId_ = 1;
    std::map<std::string, FileEntry> files_;

    bool kernelEnabled_ = true;
    bool autoDecrypt_ = true;
    bool autoEncrypt_ = true;
    bool inputEnabled_ = true;
    bool daemonRunning_ = true;
    bool protectionEnabled_ = true;
    bool vantorEnabled_ = true;
    std::uint64_t vantorEpoch_ = 0;
    std::uint32_t delaySeconds_ = kDefaultDelaySeconds;
    std::uint32_t config_ = 0;
    std::array<std::uint8_t, 20> currentUser_{};
    Bytes protectDatabase_;
    NeverDecryptTable neverDecrypt_;
    std::uint32_t reloadGeneration_ = 0;
    std::map<pid_t, std::uint32_t> reloadSeen_;
    std::map<std::pair<pid_t, std::string>, int> overrides_;
    // Files guarded through operations 49 and 50, each with the processes
    // that asked for it (either call asks). An entry goes with the last
    // connection of the last of them, lifted or not, so the table holds what
    // connected processes asked for and no more.
    std::map<std::string, std::set<pid_t>> protected_;
    std::map<pid_t, std::size_t> protectAsks_;  // paths each process asked for
    std::set<std::pair<pid_t, std::string>> lifted_;
    std::set<std::string> autocryptOff_;
    std::uint32_t activity_ = 0;
    BootLockLogon bootLock_;
    bool bootLockPresent_ = false;
    bool scanRunning_ = false;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> scanRequesters_;  // window, command
    DriverStatus lastStatus_ = DriverStatus::kAllSecured;

    UniqueFd wake_;  // eventfd that wakes the housekeeping thread
    std::thread housekeeper_;
};

}  // namespace osv::driver
