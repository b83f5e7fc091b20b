#include "platform/driver/driver_core.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/driver/path_names.h"
#include "platform/win/byte_order.h"
#include "platform/win/short_name.h"

namespace osv::driver {

namespace {

IoReply fail() { return IoReply{false, 0, {}, {}}; }
IoReply ok() { return IoReply{true, 0, {}, {}}; }

IoReply word(std::uint32_t v) {
    IoReply a{true, 4, {}, Bytes(4)};
    osv::win::storeU32(a.out.data(), v);
    return a;
}

std::optional<std::uint32_t> inWord(const IoRequest& r) {
    if (r.in.size() < 4) return std::nullopt;
    return osv::win::loadU32(r.in.data());
}

// The text of a buffer: up to its first zero, within at most `limit` bytes.
std::string textOf(const Bytes& b, std::size_t limit) {
    return readTextField(b.data(), std::min(b.size(), limit));
}

// Text and its terminating zero, cut to fit a room.
Bytes textBytes(const std::string& s, std::size_t room) {
    if (room == 0) return {};
    std::size_t n = std::min(s.size(), room - 1);
    Bytes b(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
    b.push_back(0);
    return b;
}

Verdict allow(std::string reason) { return Verdict{true, false, 0, std::move(reason)}; }
Verdict deny(std::string reason) { return Verdict{false, false, 0, std::move(reason)}; }

FileRequest quitRecord() {
    FileRequest r;
    r.status = kRequestQuit;
    return r;
}

IoReply fileReply(const FileRequest& r) {
    IoReply a{true, static_cast<std::uint32_t>(kFileRequestSize), {}, r.encode()};
    return a;
}

IoReply streamQuitReply() {
    StreamMessage m;
    m.record.code = stream_code::kQuit;
    IoReply a{true, static_cast<std::uint32_t>(kStreamRecordSize), {}, m.encode()};
    return a;
}

// A descriptor that becomes readable when the process ends; nothing when the
// kernel cannot give one (then the housekeeper asks every second instead).
std::shared_ptr<UniqueFd> watchProcessExit(pid_t pid, bool& gone) {
    gone = false;
#ifdef SYS_pidfd_open
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) return std::make_shared<UniqueFd>(fd);
    if (errno == ESRCH) gone = true;
#else
    (void)pid;
#endif
    return nullptr;
}

// Agents' operations: only the registered agent gets an answer.
bool agentOnly(Op op) {
    switch (op) {
        case Op::Shutdown:
        case Op::DisableKernel:
        case Op::EnableKernel:
        case Op::InitializeQuivaneFolders:
        case Op::AddQuivaneFolder:
        case Op::RemoveQuivaneFolder:
        case Op::ShutdownQuivaneFolders:
        case Op::DisableProtection:
        case Op::EnableProtection:
        case Op::DaemonCall:
        case Op::DisableQuivane:
        case Op::EnableQuivane:
        case Op::ForceEncryptAll:
        case Op::StopDaemon:
        case Op::QueryActivity:
        case Op::GetBootLockLogon:
        case Op::AddFileObject:
        case Op::DisableEncrypt:
        case Op::EnableEncrypt:
        case Op::SetCurrentUser:
        case Op::ReadyToCallKVXSAFE:
        case Op::KVXSAFEComplete:
        case Op::DisableInput:
        case Op::EnableInput:
        case Op::SetConfig:
        case Op::QuivaneScanComplete:
        case Op::ReadyToEncrypt:
        case Op::ReadyToDecrypt:
        case Op::ReadyToACL:
        case Op::ReadyToSecureDir:
        case Op::EncryptComplete:
        case Op::DecryptComplete:
        case Op::ACLComplete:
        case Op::DirComplete:
        case Op::SetProtectDatabase:
        case Op::ShutdownVantor:
        case Op::DisableVantor:
        case Op::EnableVantor:
        case Op::ReadyToCallVantor:
        case Op::VantorComplete:
        case Op::ReadyToProtect:
        case Op::ProtectComplete:
            return true;
        default:
            return false;
    }
}

}  // namespace

DriverCore::DriverCore(WindowNotifier& notifier) : notifier_(notifier) {
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_) throw std::runtime_error("eventfd failed");
    housekeeper_ = std::thread([this] { housekeeping(); });
}

DriverCore::~DriverCore() {
    stop();
    if (housekeeper_.joinable()) housekeeper_.join();
}

void DriverCore::stop() {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    dropAgent(false);
    changed_.notify_all();
    wakeHousekeeper();
}

void DriverCore::wakeHousekeeper() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
}

// --- control calls -------------------------------------------------------------

IoReply DriverCore::handle(const Caller& caller, const IoRequest& r) {
    auto op = opFromControlCode(r.code);
    if (!op) return fail();
    std::unique_lock lock(mutex_);

    // Calls of a program other than the agent are refused; an agent that has
    // shut down is told to quit, so that its worker threads end.
    if (agentOnly(*op) && !isAgent(caller.pid)) {
        const bool retired = retired_.count(caller.pid) > 0 || stopping_;
        switch (*op) {
            case Op::ReadyToEncrypt:
            case Op::ReadyToDecrypt:
            case Op::ReadyToACL:
            case Op::ReadyToSecureDir:
                return retired && r.outRoom >= kFileRequestSize ? fileReply(quitRecord()) : fail();
            case Op::ReadyToCallKVXSAFE:
                return retired && r.outDeclared >= kStreamRecordSize ? streamQuitReply() : fail();
            case Op::EncryptComplete:
            case Op::DecryptComplete:
            case Op::ACLComplete:
            case Op::DirComplete:
            case Op::KVXSAFEComplete:
                return retired ? ok() : fail();  // an answer that came too late
            default:
                return fail();
        }
    }
    if (stopping_) return fail();

    IoReply reply;
    switch (*op) {
        case Op::GetVersion:
            reply = word(kDriverVersion);
            break;
        case Op::IsInitialized:
            reply = word(1);
            break;
        case Op::Initialize:
            reply = initialize(caller, r);
            break;
        case Op::Shutdown:
            dropAgent(true);
            reply = ok();
            break;
        case Op::SetFileOverride:
        case Op::ResetFileOverride: {
            auto path = normalPath(textOf(r.in, r.in.size()));
            if (!path) return fail();
            if (*op == Op::SetFileOverride)
                overrides_.set(caller.pid, *path);
            else
                overrides_.reset(caller.pid, *path);
            reply = ok();
            break;
        }
        case Op::DisableKernel:
        case Op::EnableKernel:
            settings_.switches.kernel = *op == Op::EnableKernel;
            reply = ok();
            break;
        case Op::InitializeQuivaneFolders:
            reply = ok();
            break;
        case Op::AddQuivaneFolder:
            reply = addFolder(r);
            break;
        case Op::RemoveQuivaneFolder: {
            auto path = normalPath(textOf(r.in, r.in.size()));
            if (!path) return fail();
            folders_.remove(*path);
            reply = ok();
            break;
        }
        case Op::ShutdownQuivaneFolders:
            folders_.clear();
            reply = ok();
            break;
        case Op::DisableProtection:
        case Op::EnableProtection:
            if (!inWord(r)) return fail();
            protection_.setEnabled(*op == Op::EnableProtection);
            reply = ok();
            break;
        case Op::GetFileStatus: {
            auto path = normalPath(textOf(r.in, r.in.size()));
            reply = word(path ? files_.statusWord(*path) : 0);
            break;
        }
        case Op::DaemonCall:
            if (settings_.switches.daemon) tick(Clock::now());
            reply = ok();
            break;
        case Op::DisableQuivane:
        case Op::EnableQuivane:
            settings_.switches.autoDecrypt = *op == Op::EnableQuivane;
            reply = ok();
            break;
        case Op::QueryQuivane:
            reply = word(settings_.switches.autoDecrypt ? 1 : 0);
            break;
        case Op::SetQuivaneDelay:
            reply = settings_.setDelay(r);
            break;
        case Op::ForceEncryptAll: {
            const auto now = Clock::now();
            files_.forceAll(now);
            tick(now);
            reply = ok();
            break;
        }
        case Op::StopDaemon:
            settings_.switches.daemon = false;
            reply = ok();
            break;
        case Op::QueryDaemon:
            reply = word(settings_.switches.daemon ? 1 : 0);
            break;
        case Op::QuerySubst:
            // No drive letters here, so no drive is a substituted one.
            reply = IoReply{true, 0, {}, {}};
            break;
        case Op::GetLFN:
            reply = ControlCalls::longPathName(r);
            break;
        case Op::QueryActivity:
            reply = settings_.takeActivity();
            break;
        case Op::GetBootLockLogon:
            reply = settings_.takeBootLockLogon(r);
            break;
        case Op::EnumQuivaneFolder:
            reply = enumFolder(r);
            break;
        case Op::SetNeverDecryptApps:
            reply = settings_.setNeverDecrypt(r);
            break;
        case Op::SetNeverEncryptFiles:
            reply = ok();
            break;
        case Op::QueryStatus:
            reply = word(static_cast<std::uint32_t>(currentStatus()));
            break;
        case Op::AddFileObject: {
            auto path = normalPath(textOf(r.in, r.in.size()));
            if (!path || path->size() > kMaxPathText) return fail();
            makePending(*path, Clock::now() + settings_.delay());
            reply = ok();
            break;
        }
        case Op::EnumFileObject:
            reply = enumFile(r);
            break;
        case Op::DisableEncrypt:
        case Op::EnableEncrypt:
            settings_.switches.autoEncrypt = *op == Op::EnableEncrypt;
            if (settings_.switches.autoEncrypt) tick(Clock::now());
            reply = ok();
            break;
        case Op::SetCurrentUser:
            reply = settings_.setCurrentUser(r);
            break;
        case Op::ReadyToCallKVXSAFE:
            reply = readyStream(lock, caller, r);
            break;
        case Op::KVXSAFEComplete:
            reply = completeStream(caller, r);
            break;
        case Op::DisableInput:
        case Op::EnableInput:
            settings_.switches.input = *op == Op::EnableInput;
            reply = ok();
            break;
        case Op::SetConfig:
            reply = settings_.setConfig(r);
            break;
        case Op::QuivaneScan:
            reply = scan(r);
            break;
        case Op::QuivaneScanComplete:
            scanComplete();
            reply = ok();
            break;
        case Op::GetReloadFlag:
            reply = settings_.reloadFlag(caller.pid);
            break;
        case Op::SetReloadFlag:
            settings_.raiseReloadFlag();
            reply = ok();
            break;
        case Op::EnableFileAutocrypt:
        case Op::DisableFileAutocrypt:
        case Op::GetFileAutocrypt:
            reply = settings_.fileAutocrypt(*op, r);
            break;
        case Op::OldDisableProtection:
        case Op::OldEnableProtection: {
            // The last call wins: these are not counted like overrides. A
            // path stays guarded while a process that asked for it is
            // connected; each process may ask for a bounded number.
            auto path = normalPath(textOf(r.in, 261));
            if (!path) return fail();
            if (!protection_.ask(caller.pid, *path, *op == Op::OldDisableProtection)) return fail();
            reply = ok();
            break;
        }
        case Op::ReadyToEncrypt:
            reply = readyFile(lock, caller, Queue::kEncrypt, r);
            break;
        case Op::ReadyToDecrypt:
            reply = readyFile(lock, caller, Queue::kDecrypt, r);
            break;
        case Op::ReadyToACL:
            reply = readyFile(lock, caller, Queue::kAccess, r);
            break;
        case Op::ReadyToSecureDir:
            reply = readyFile(lock, caller, Queue::kFolder, r);
            break;
        case Op::EncryptComplete:
            reply = completeFile(caller, Queue::kEncrypt, r);
            break;
        case Op::DecryptComplete:
            reply = completeFile(caller, Queue::kDecrypt, r);
            break;
        case Op::ACLComplete:
            reply = completeFile(caller, Queue::kAccess, r);
            break;
        case Op::DirComplete:
            reply = completeFile(caller, Queue::kFolder, r);
            break;
        case Op::SetProtectDatabase:
            reply = settings_.setProtectDatabase(r);
            break;
        case Op::ShutdownVantor:
            ++vantorEpoch_;
            changed_.notify_all();
            reply = ok();
            break;
        case Op::DisableVantor:
        case Op::EnableVantor:
            settings_.switches.vantor = *op == Op::EnableVantor;
            reply = ok();
            break;
        case Op::ReadyToCallVantor:
        case Op::ReadyToProtect:
            reply = readyVantor(lock, caller);
            break;
        case Op::VantorComplete:
        case Op::ProtectComplete:
            reply = fail();  // nothing is ever handed out on these queues
            break;
    }
    statusMayHaveChanged();
    // Never more than the caller said its buffers hold.
    if (reply.in.size() > r.inRoom || reply.out.size() > r.outRoom) return fail();
    return reply;
}

IoReply DriverCore::initialize(const Caller& caller, const IoRequest& r) {
    auto window = inWord(r);
    if (!window || r.outRoom < 4) return fail();
    if (agent_ && agent_->pid != caller.pid) return word(kInitializeAgentRunning);
    if (!agent_) {
        bool gone = false;
        auto watch = watchProcessExit(caller.pid, gone);
        if (gone) return fail();
        agent_ = Agent{caller.pid, *window, std::move(watch)};
        retired_.erase(caller.pid);
        settings_.switches.daemon = true;
        wakeHousekeeper();
        tick(Clock::now());
    } else {
        agent_->window = *window;
    }
    return word(kInitializeConnected);
}

IoReply DriverCore::readyFile(std::unique_lock<std::mutex>& lock, const Caller& caller, Queue queue,
                              const IoRequest& r) {
    if (r.outRoom < kFileRequestSize) return fail();
    const std::uint64_t epoch = agentEpoch_;
    auto over = [&] { return stopping_ || !isAgent(caller.pid) || agentEpoch_ != epoch; };
    queues_.startWaiting(queue);
    changed_.wait(lock, [&] { return over() || queues_.next(queue); });
    queues_.stopWaiting(queue);
    if (over()) return fileReply(quitRecord());
    return fileReply(queues_.handOut(queue)->record);
}

IoReply DriverCore::completeFile(const Caller&, Queue queue, const IoRequest& r) {
    auto answer = FileRequest::decode(r.in.data(), r.in.size());
    if (!answer) return fail();
    auto request = queues_.withAgent(answer->driverWords, queue);
    if (!request) return fail();
    request->answer = *answer;
    answered(request);
    return ok();
}

IoReply DriverCore::readyStream(std::unique_lock<std::mutex>& lock, const Caller& caller, const IoRequest& r) {
    if (r.outDeclared < kStreamRecordSize) return fail();
    const std::uint64_t epoch = agentEpoch_;
    auto over = [&] { return stopping_ || !isAgent(caller.pid) || agentEpoch_ != epoch; };
    queues_.startWaiting(Queue::kStream);
    changed_.wait(lock, [&] { return over() || queues_.next(Queue::kStream); });
    queues_.stopWaiting(Queue::kStream);
    if (over()) return streamQuitReply();
    Bytes message = queues_.next(Queue::kStream)->stream.encode();
    if (message.size() > r.outRoom) return fail();  // left queued for a caller with room
    queues_.handOut(Queue::kStream);
    return IoReply{true, static_cast<std::uint32_t>(kStreamRecordSize), {}, std::move(message)};
}

IoReply DriverCore::completeStream(const Caller&, const IoRequest& r) {
    auto answer = StreamMessage::decode(r.in.data(), r.in.size());
    if (!answer) return fail();
    auto request = queues_.withAgent(answer->id, Queue::kStream);
    if (!request) return fail();
    const StreamRecord& rec = answer->record;
    const std::uint64_t outputEnd = std::uint64_t{rec.outputOffset} + rec.output;
    if (rec.output > request->stream.record.output || outputEnd > answer->payload.size()) return fail();
    request->streamAnswer = std::move(*answer);
    answered(request);
    return ok();
}

IoReply DriverCore::readyVantor(std::unique_lock<std::mutex>& lock, const Caller& caller) {
    // Nothing ever arrives here; the call waits until the agent or the queue
    // is shut down, as a caller would expect of an empty queue.
    const std::uint64_t epoch = vantorEpoch_;
    const std::uint64_t agentEpoch = agentEpoch_;
    changed_.wait(lock, [&] {
        return stopping_ || !isAgent(caller.pid) || vantorEpoch_ != epoch || agentEpoch_ != agentEpoch;
    });
    return fail();
}

IoReply DriverCore::addFolder(const IoRequest& r) {
    auto record = FolderRecord::decode(r.in.data(), r.in.size());
    if (!record || record->kind != kFolderRecordKind || record->size != kFolderRecordSize) return fail();
    auto first = normalPath(record->firstPath);
    if (!first || first->size() > kMaxPathText) return fail();
    ProtectedFolder f{*first, {}};
    if (!record->secondPath.empty()) {
        auto second = normalPath(record->secondPath);
        if (!second || second->size() > kMaxPathText) return fail();
        f.second = *second;
    }
    folders_.add(std::move(f));
    return ok();
}

// The index rides in the input's declared size; the first path goes into the
// input buffer, the second into the output. The control center shows the
// second path, so a folder registered without one shows its first.
IoReply DriverCore::enumFolder(const IoRequest& r) const {
    if (r.inDeclared >= folders_.all().size()) return fail();
    const ProtectedFolder& f = folders_.all()[r.inDeclared];
    IoReply a;
    a.ok = true;
    a.in = textBytes(f.first, r.inRoom);
    a.out = textBytes(f.second.empty() ? f.first : f.second, r.outRoom);
    a.bytesReturned = static_cast<std::uint32_t>(a.out.size());
    return a;
}

// The index rides in the output's declared room. A pending file's second
// path is its path through the folder's second path when it has one.
IoReply DriverCore::enumFile(const IoRequest& r) const {
    const std::string* path = files_.pendingAt(r.outDeclared);
    if (!path) return fail();
    std::string second = folders_.throughSecondPath(*path).value_or(*path);
    // A path through the folder's second path that does not fit is no path
    // at all once cut: the file's own path stands in, as it does for a
    // folder without a second path.
    if (second.size() >= r.outRoom) second = *path;
    IoReply a;
    a.ok = true;
    a.in = textBytes(*path, r.inRoom);
    a.out = textBytes(second, r.outRoom);
    a.bytesReturned = static_cast<std::uint32_t>(a.out.size());
    return a;
}

// A full scan is the agent's verify pass: the agent is asked for one, and
// the dialog that asked hears its command when the pass has ended.
IoReply DriverCore::scan(const IoRequest& r) {
    auto window = inWord(r);
    if (!window || r.outRoom < 4) return fail();
    const std::uint32_t command = r.out.size() >= 4 ? osv::win::loadU32(r.out.data()) : 0;
    if (agent_) {
        scanRequesters_.emplace_back(*window, command);
        if (!scanRunning_) {
            scanRunning_ = true;
            postCommand(agent_->window, kCommandRefreshAndVerify);
        }
    } else {
        postCommand(*window, command);  // nobody to scan: the answer is now
    }
    return word(1);
}

void DriverCore::scanComplete() {
    scanRunning_ = false;
    for (const auto& [window, command] : scanRequesters_) postCommand(window, command);
    scanRequesters_.clear();
}

void DriverCore::postCommand(std::uint32_t window, std::uint32_t command) {
    if (window != 0) notifier_.post(window, kWmCommand, command, 0);
}

// --- requests -----------------------------------------------------------------

std::shared_ptr<DriverRequest> DriverCore::submit(Queue queue, FileRequest record) {
    auto request = queues_.submit(queue, std::move(record));
    changed_.notify_all();
    return request;
}

void DriverCore::awaitAnswer(std::unique_lock<std::mutex>& lock, const std::shared_ptr<DriverRequest>& request) {
    changed_.wait(lock, [&] { return request->settled(); });
}

DriverCore::Asked DriverCore::ask(std::unique_lock<std::mutex>& lock, AgentQuestion question) {
    auto request = submit(question.queue, std::move(question.record));
    awaitAnswer(lock, request);
    return Asked{request, answerOf(*request)};
}

FileEventPolicy::Answer DriverCore::answerOf(const DriverRequest& request) {
    if (request.state != DriverRequest::State::kAnswered) return std::nullopt;
    return request.answer.status;
}

bool DriverCore::awaitFileIdle(std::unique_lock<std::mutex>& lock, const std::string& path) {
    changed_.wait(lock, [&] { return stopping_ || !files_.isBusy(path); });
    return !stopping_;
}

void DriverCore::answered(const std::shared_ptr<DriverRequest>& request) {
    queues_.answered(request);
    if (files_.requestAnswered(*request, Clock::now(), settings_.delay())) wakeHousekeeper();
    changed_.notify_all();
}


void DriverCore::dropAgent(bool retire) {
    if (!agent_) return;
    if (retire) retired_.insert(agent_->pid);
    agent_.reset();
    ++agentEpoch_;
    const auto now = Clock::now();
    for (const auto& request : queues_.dropAll()) files_.requestDropped(*request, now);
    scanComplete();  // no pass will come: let the dialogs refresh now
    changed_.notify_all();
    wakeHousekeeper();
}

// --- file events ----------------------------------------------------------------

Verdict DriverCore::open(const Opener& who, const std::string& rawPath) {
    auto path = normalPath(rawPath);
    if (!path) return deny("bad-path");
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_) return allow("stopping");
        EventStep step = policy_.open(who, *path, agentPid());
        if (step.route == EventStep::Route::kAnswer) return step.verdict;
        if (step.route == EventStep::Route::kAsk)
            return FileEventPolicy::folderOpened(ask(lock, std::move(step.question)).answer);
        if (!awaitFileIdle(lock, *path)) continue;

        step = policy_.openFile(who, *path, files_.isPending(*path), agent_.has_value());
        if (step.route == EventStep::Route::kAnswer) {
            if (step.verdict.allowed) ++files_.entry(*path).openCount;
            return step.verdict;
        }
        const Queue queue = step.question.queue;
        auto request = submit(queue, std::move(step.question.record));
        files_.entry(*path).busy = request;
        awaitAnswer(lock, request);

        PendingFiles::Entry& f = files_.entry(*path);
        if (f.busy == request) f.busy.reset();
        changed_.notify_all();
        const auto opened = FileEventPolicy::fileOpened(queue, answerOf(*request));
        if (opened.verdict.allowed) ++f.openCount;
        if (opened.plaintext) f.pending = true;
        files_.forgetIfIdle(*path);
        statusMayHaveChanged();
        return opened.verdict;
    }
}

void DriverCore::close(const std::string& rawPath) {
    auto path = normalPath(rawPath);
    if (!path) return;
    std::lock_guard lock(mutex_);
    if (!files_.find(*path)) return;
    const auto now = Clock::now();
    if (files_.closed(*path, now, settings_.delay())) {
        tick(now);
        wakeHousekeeper();
    }
    statusMayHaveChanged();
}

Verdict DriverCore::rename(const Opener& who, const std::string& rawFrom, const std::string& rawTo) {
    auto from = normalPath(rawFrom);
    auto to = normalPath(rawTo);
    if (!from || !to) return deny("bad-path");
    std::unique_lock lock(mutex_);
    if (stopping_) return allow("stopping");
    EventStep step = policy_.rename(who, *from, *to, agentPid());
    if (step.route == EventStep::Route::kAnswer) return step.verdict;
    if (step.route == EventStep::Route::kAsk) {
        const Verdict v = FileEventPolicy::folderRenamed(ask(lock, std::move(step.question)).answer);
        if (v.requested && v.allowed) {
            files_.moveBelow(*from, *to);
            statusMayHaveChanged();
        }
        return v;
    }
    if (!awaitFileIdle(lock, *from)) return allow("stopping");
    const auto renamed = policy_.fileRenamed(*from, *to, step.overridden);
    if (!files_.renamed(*from, *to, renamed.staysProtected) && renamed.newPlaintext)
        makePending(*to, Clock::now() + settings_.delay());
    statusMayHaveChanged();
    return step.verdict;
}

Verdict DriverCore::copy(const Opener& who, const std::string& rawFrom, const std::string& rawTo) {
    auto from = normalPath(rawFrom);
    auto to = normalPath(rawTo);
    if (!from || !to) return deny("bad-path");
    std::unique_lock lock(mutex_);
    if (stopping_) return allow("stopping");
    EventStep step = policy_.copy(who, *from, *to, agentPid());
    if (step.route == EventStep::Route::kAnswer) return step.verdict;
    if (step.route == EventStep::Route::kAsk)
        return FileEventPolicy::folderCopied(ask(lock, std::move(step.question)).answer);
    if (policy_.tracks(*to)) {
        makePending(*to, Clock::now() + settings_.delay());
        statusMayHaveChanged();
    }
    return step.verdict;
}

Verdict DriverCore::remove(const Opener& who, const std::string& rawPath) {
    auto path = normalPath(rawPath);
    if (!path) return deny("bad-path");
    std::unique_lock lock(mutex_);
    if (stopping_) return allow("stopping");
    EventStep step = policy_.remove(who, *path, agentPid());
    if (step.route == EventStep::Route::kAnswer) return step.verdict;
    if (step.route == EventStep::Route::kAsk) {
        const auto answered = ask(lock, std::move(step.question));
        files_.moveBelow(*path, std::nullopt);
        statusMayHaveChanged();
        return FileEventPolicy::folderRemoved(answered.answer);
    }
    if (!awaitFileIdle(lock, *path)) return allow("stopping");
    if (files_.removed(*path)) statusMayHaveChanged();
    return step.verdict;
}

// --- control interface ------------------------------------------------------------

DriverSnapshot DriverCore::snapshot() const {
    std::lock_guard lock(mutex_);
    DriverSnapshot s;
    s.status = static_cast<std::uint32_t>(currentStatus());
    s.agentConnected = agent_.has_value();
    s.agentPid = agent_ ? agent_->pid : 0;
    s.agentWindow = agent_ ? agent_->window : 0;
    s.kernelEnabled = settings_.switches.kernel;
    s.autoDecrypt = settings_.switches.autoDecrypt;
    s.autoEncrypt = settings_.switches.autoEncrypt;
    s.inputEnabled = settings_.switches.input;
    s.daemonRunning = settings_.switches.daemon;
    s.protectionEnabled = protection_.enabled();
    s.scanRunning = scanRunning_;
    s.bootLockPresent = settings_.bootLockPresent();
    s.delaySeconds = settings_.delaySeconds();
    s.config = settings_.config();
    s.activity = settings_.activity();
    s.reloadGeneration = settings_.reloadGeneration();
    for (const auto& f : folders_.all()) s.folders.emplace_back(f.first, f.second);
    s.files = files_.list();
    s.queued = queues_.queued();
    s.waiting = queues_.waiting();
    s.withAgent = static_cast<std::uint32_t>(queues_.withAgentCount());
    for (const auto& p : settings_.neverDecrypt().programs)
        if (!p.empty()) s.neverDecrypt.push_back(p);
    return s;
}

void DriverCore::setBootLockLogon(std::string_view name, std::string_view password, bool oneTimeResponse) {
    std::lock_guard lock(mutex_);
    settings_.setBootLockLogon(name, password, oneTimeResponse);
}

void DriverCore::addActivity(std::uint32_t count) {
    std::lock_guard lock(mutex_);
    settings_.addActivity(count);
}

bool fitsStreamMessage(const StreamQuestion& question) {
    return question.label.size() <= kMaxStreamRegion && question.data.size() <= kMaxStreamRegion &&
           question.outputRoom <= kMaxStreamRegion;
}

StreamOutcome DriverCore::stream(const StreamQuestion& question) {
    if (!fitsStreamMessage(question)) return {};
    std::unique_lock lock(mutex_);
    if (!agent_ || stopping_) return {};
    StreamMessage m;
    m.record.code = question.code;
    m.record.labelOffset = 0;
    m.record.labelLength = static_cast<std::uint32_t>(question.label.size());
    m.record.dataOffset = m.record.labelLength;
    m.record.dataLength = static_cast<std::uint32_t>(question.data.size());
    m.record.inputLength = std::min<std::uint32_t>(question.inputLength, m.record.dataLength);
    m.record.output = question.outputRoom;
    m.payload = question.label;
    m.payload.insert(m.payload.end(), question.data.begin(), question.data.end());
    auto request = queues_.submitStream(std::move(m));
    changed_.notify_all();
    awaitAnswer(lock, request);
    if (request->state != DriverRequest::State::kAnswered) return {};

    const StreamMessage& a = request->streamAnswer;
    StreamOutcome out;
    out.answered = true;
    out.result = a.record.result;
    auto at = [&](std::uint32_t offset) { return a.payload.begin() + offset; };
    out.output.assign(at(a.record.outputOffset), at(a.record.outputOffset + a.record.output));
    out.label.assign(at(a.record.labelOffset), at(a.record.labelOffset + a.record.labelLength));
    return out;
}

void DriverCore::connectionOpened(pid_t pid) {
    std::lock_guard lock(mutex_);
    ++connections_[pid];
}

void DriverCore::connectionClosed(pid_t pid) {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(pid);
    if (it == connections_.end() || --it->second > 0) return;
    connections_.erase(it);
    overrides_.forget(pid);
    protection_.forget(pid);
    settings_.forget(pid);
    retired_.erase(pid);
}

// --- state helpers ------------------------------------------------------------------


void DriverCore::makePending(const std::string& path, Clock::time_point due) {
    files_.makePending(path, due);
    wakeHousekeeper();
}




void DriverCore::tick(Clock::time_point now) {
    if (!agent_ || stopping_) return;
    for (const std::string& path : files_.due(now, settings_.switches.autoEncrypt && settings_.switches.daemon)) {
        FileRequest record;
        record.firstPath = path;
        files_.entry(path).busy = submit(Queue::kEncrypt, std::move(record));
    }
}

DriverStatus DriverCore::currentStatus() const {
    if (files_.anyEncrypting()) return DriverStatus::kReencrypting;
    if (files_.anyPending()) return DriverStatus::kAwaitingReencryption;
    if (scanRunning_) return DriverStatus::kChecking;
    return DriverStatus::kAllSecured;
}

// The agent's tray follows the status; it polls too, but hears of a change
// at once.
void DriverCore::statusMayHaveChanged() {
    DriverStatus s = currentStatus();
    if (s == lastStatus_) return;
    lastStatus_ = s;
    if (agent_) postCommand(agent_->window, kCommandRefreshTray);
}

// --- housekeeping thread ---------------------------------------------------------------

void DriverCore::housekeeping() {
    for (;;) {
        std::shared_ptr<UniqueFd> watch;
        pid_t watchedPid = 0;
        int timeoutMs = -1;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            const auto now = Clock::now();
            tick(now);
            statusMayHaveChanged();
            if (agent_) {
                watch = agent_->exitWatch;
                watchedPid = agent_->pid;
                if (!watch) timeoutMs = 1000;
                if (const auto next = files_.nextDue(settings_.switches.autoEncrypt && settings_.switches.daemon)) {
                    auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
                    ms = std::clamp<long long>(ms, 0, 60000);
                    timeoutMs = timeoutMs < 0 ? static_cast<int>(ms) : std::min(timeoutMs, static_cast<int>(ms));
                }
            }
        }
        pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {watch ? watch->get() : -1, POLLIN, 0}};
        int n = ::poll(fds, watch ? 2 : 1, timeoutMs);
        if (n > 0 && (fds[0].revents & POLLIN)) {
            std::uint64_t count;
            [[maybe_unused]] auto r = ::read(wake_.get(), &count, sizeof count);
        }
        const bool exited = watch ? (n > 0 && (fds[1].revents & (POLLIN | POLLHUP))) != 0
                                  : (watchedPid != 0 && ::kill(watchedPid, 0) != 0 && errno == ESRCH);
        if (exited) {
            std::lock_guard lock(mutex_);
            if (agent_ && agent_->pid == watchedPid) dropAgent(false);
        }
    }
}

}  // namespace osv::driver
