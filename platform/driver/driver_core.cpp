/*
 * Stands between programs that touch files and the one agent that encrypts and decrypts them. File
 * events arrive on their callers' threads, get an EventStep from policy_, and may queue a
 * DriverRequest and sleep on changed_ until it is settled. The agent's threads come in through
 * handle: ready calls sleep on the same condition until a request is queued, and complete calls
 * bring the answer back. One mutex covers the shared tables, and a housekeeper thread starts
 * encryptions that are due and notices when the agent's process ends.
 */
#include "platform/driver/driver_core.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "platform/driver/io_replies.h"
#include "platform/driver/path_names.h"
#include "platform/win/byte_order.h"

namespace osv::driver {

namespace {

// allow and deny build verdicts no agent was asked for: requested is false and the result is 0.
Verdict allow(std::string reason) {
    return Verdict{true, false, 0, std::move(reason)};
}
Verdict deny(std::string reason) {
    return Verdict{false, false, 0, std::move(reason)};
}

IoReply fileReply(const FileRequest& r) {
    // The record travels in the output buffer only; the empty member is the input buffer's share
    // of the reply.
    return IoReply{true, static_cast<std::uint32_t>(kFileRequestSize), {}, r.encode()};
}

// A default record with only its status set; kRequestQuit tells the agent's worker thread to end
// instead of handling a file.
IoReply fileQuitReply() {
    FileRequest r;
    r.status = kRequestQuit;
    return fileReply(r);
}

IoReply streamQuitReply() {
    StreamMessage m;
    m.record.code = stream_code::kQuit;
    return IoReply{true, static_cast<std::uint32_t>(kStreamRecordSize), {}, m.encode()};
}

// The path a call names in its input, in normal form.
std::optional<std::string> requestPath(const IoRequest& r, std::size_t limit) {
    return normalPath(requestText(r, limit));
}
std::optional<std::string> requestPath(const IoRequest& r) {
    return requestPath(r, r.in.size());
}

// Takes the switch by reference so that a row of the operation table can name the field it sets.
// Setting a switch to the value it already has succeeds as well.
IoReply turn(bool& setting, bool on) {
    setting = on;
    return replyOk();
}

// A descriptor that becomes readable when the process ends; nothing when the
// kernel cannot give one (then the housekeeper asks every second instead).
std::shared_ptr<UniqueFd> watchProcessExit(pid_t pid, bool& gone) {
    gone = false;
#ifdef SYS_pidfd_open
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // Shared, because the housekeeper polls a copy without the lock. If dropAgent clears agent_
    // meanwhile, the descriptor stays open and its number cannot be reused under the poll.
    if (fd >= 0) return std::make_shared<UniqueFd>(fd);
    // ESRCH means the process has already ended, which initialize treats as failure. With other
    // errors gone stays false and the null result leads to polling by process number.
    if (errno == ESRCH) gone = true;
#else
    (void)pid;
#endif
    return nullptr;
}

template <typename Row, std::size_t N>
constexpr bool inOperationOrder(const Row (&rows)[N]) {
    // Row 0 must hold operation 1, row 1 operation 2, and so on, because operation() finds a row
    // by its number. Being constexpr, the check runs at compile time.
    for (std::size_t i = 0; i < N; ++i)
        if (rows[i].op != static_cast<Op>(i + 1)) return false;
    return true;
}

}  // namespace

DriverCore::DriverCore(WindowNotifier& notifier, FolderCheck folderCheck)
    : notifier_(notifier), folderCheck_(std::move(folderCheck)) {
    // Made before the thread starts, since the housekeeper polls it at once; on failure the
    // constructor throws while there is no thread to join.
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_) throw std::runtime_error("eventfd failed");
    // Started in the constructor's body, when the members it uses, the mutex among them, have been
    // constructed.
    housekeeper_ = std::thread([this] { housekeeping(); });
}

DriverCore::~DriverCore() {
    // stop() must come before the join: the housekeeper leaves its loop only when it sees
    // stopping_, so joining first would wait forever.
    stop();
    if (housekeeper_.joinable()) housekeeper_.join();
}

void DriverCore::stop() {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    // The agent need not be retired here, because refuse() treats stopping_ like a retired caller
    // and sends the same quit replies.
    dropAgent(false);
    // dropAgent returns early when no agent is connected, so threads that wait for other reasons,
    // and the housekeeper, are woken here in any case.
    changed_.notify_all();
    wakeHousekeeper();
}

void DriverCore::serveUser(uid_t user) {
    std::lock_guard lock(mutex_);
    policy_.serve(user);
    // servedNow_ keeps a copy of the user that can be read without taking the mutex.
    servedNow_.store(user);
}

// Affects opens that take the lock later; an open already waiting keeps the deadline it computed
// at its start.
void DriverCore::setOpenWaitLimit(Clock::duration limit) {
    std::lock_guard lock(mutex_);
    openWaitLimit_ = limit;
}

// Adds one to the eventfd's counter. If the housekeeper is between its look at the tables and its
// poll, the counter is still nonzero when it polls, so the wake is not lost. The write's result
// can be ignored: it would block only with the counter full, and then the descriptor is readable
// anyway.
void DriverCore::wakeHousekeeper() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
}

// --- control calls -------------------------------------------------------------

IoReply DriverCore::handle(const Caller& caller, const IoRequest& r) {
    const auto op = opFromControlCode(r.code);
    if (!op) return replyFailed();
    const Operation& operation = DriverCore::operation(*op);
    // Held for the whole call and passed on in Call, because the ready handlers must release it
    // while they wait on changed_.
    std::unique_lock lock(mutex_);
    IoReply reply;
    // The caller is judged before stopping_ is: stop() drops the agent, and its late worker
    // threads must still get the quit reply from refuse() and not a plain failure.
    if (operation.access != Access::kAnyone && !isAgent(caller.pid)) {
        reply = refuse(operation.access, caller.pid, r);
    } else if (stopping_) {
        return replyFailed();
    } else {
        reply = operation.handler(*this, Call{caller, *op, r, lock});
        // Done once for each call that reaches a handler, so the handlers in the table need not
        // compare the status themselves.
        statusMayHaveChanged();
    }
    // Never more than the caller said its buffers hold.
    if (reply.in.size() > r.inRoom || reply.out.size() > r.outRoom) return replyFailed();
    return reply;
}

// Calls of a program other than the agent are refused; an agent that has
// shut down is told to quit, so that its worker threads end.
IoReply DriverCore::refuse(Access access, pid_t pid, const IoRequest& r) const {
    const bool retired = retired_.count(pid) > 0 || stopping_;
    switch (access) {
        // The quit record is given only when it fits the caller's room; a smaller buffer gets a
        // plain failure. The stream case tests the declared size, just as readyStream does.
        case Access::kAgentReady:
            return retired && r.outRoom >= kFileRequestSize ? fileQuitReply() : replyFailed();
        case Access::kAgentStream:
            return retired && r.outDeclared >= kStreamRecordSize ? streamQuitReply() : replyFailed();
        case Access::kAgentAnswer:
            return retired ? replyOk() : replyFailed();  // an answer that came too late
        case Access::kAnyone:
        case Access::kAgent:
            break;
    }
    return replyFailed();
}

// Every operation, in number order: who may call it and what it does.
const DriverCore::Operation& DriverCore::operation(Op op) {
    using A = Access;
    using C = const Call&;
    using D = DriverCore&;
    // handle() checks the access column before it runs the handler, so a handler marked for the
    // agent may count on its caller being the agent, while one marked kAnyone may not. Handlers
    // run with the mutex held.
    static constexpr Operation kOperations[] = {
        {Op::GetVersion, A::kAnyone, [](D, C) { return replyWord(kDriverVersion); }},
        {Op::IsInitialized, A::kAnyone, [](D, C) { return replyWord(1); }},
        {Op::Initialize, A::kAnyone, [](D d, C c) { return d.initialize(c); }},
        {Op::Shutdown, A::kAgent, [](D d, C) { return d.shutdown(); }},
        {Op::SetFileOverride, A::kAnyone, [](D d, C c) { return d.setOverride(c); }},
        {Op::ResetFileOverride, A::kAnyone, [](D d, C c) { return d.setOverride(c); }},
        {Op::DisableKernel, A::kAgent, [](D d, C) { return turn(d.settings_.switches.kernel, false); }},
        {Op::EnableKernel, A::kAgent, [](D d, C) { return turn(d.settings_.switches.kernel, true); }},
        {Op::InitializeQuivaneFolders, A::kAgent, [](D, C) { return replyOk(); }},
        {Op::AddQuivaneFolder, A::kAgent, [](D d, C c) { return d.addFolder(c.request); }},
        {Op::RemoveQuivaneFolder, A::kAgent, [](D d, C c) { return d.removeFolder(c.request); }},
        {Op::ShutdownQuivaneFolders, A::kAgent, [](D d, C) { return d.clearFolders(); }},
        {Op::DisableProtection, A::kAgent, [](D d, C c) { return d.switchProtection(c.request, false); }},
        {Op::EnableProtection, A::kAgent, [](D d, C c) { return d.switchProtection(c.request, true); }},
        {Op::GetFileStatus, A::kAnyone, [](D d, C c) { return d.fileStatus(c.request); }},
        {Op::DaemonCall, A::kAgent, [](D d, C) { return d.daemonCall(); }},
        {Op::DisableQuivane, A::kAgent, [](D d, C) { return turn(d.settings_.switches.autoDecrypt, false); }},
        {Op::EnableQuivane, A::kAgent, [](D d, C) { return turn(d.settings_.switches.autoDecrypt, true); }},
        {Op::QueryQuivane, A::kAnyone,
         [](D d, C) { return replyWord(d.settings_.switches.autoDecrypt ? 1 : 0); }},
        {Op::SetQuivaneDelay, A::kAnyone, [](D d, C c) { return d.settings_.setDelay(c.request); }},
        {Op::ForceEncryptAll, A::kAgent, [](D d, C) { return d.forceEncryptAll(); }},
        {Op::StopDaemon, A::kAgent, [](D d, C) { return turn(d.settings_.switches.daemon, false); }},
        {Op::QueryDaemon, A::kAnyone, [](D d, C) { return replyWord(d.settings_.switches.daemon ? 1 : 0); }},
        // No drive letters here, so no drive is a substituted one.
        {Op::QuerySubst, A::kAnyone, [](D, C) { return replyOk(); }},
        {Op::GetLFN, A::kAnyone, [](D, C c) { return ControlCalls::longPathName(c.request); }},
        {Op::QueryActivity, A::kAgent, [](D d, C) { return d.settings_.takeActivity(); }},
        {Op::GetBootLockLogon, A::kAgent, [](D d, C c) { return d.settings_.takeBootLockLogon(c.request); }},
        {Op::EnumQuivaneFolder, A::kAnyone, [](D d, C c) { return d.enumFolder(c.request); }},
        {Op::SetNeverDecryptApps, A::kAnyone,
         [](D d, C c) { return d.settings_.setNeverDecrypt(c.request); }},
        {Op::SetNeverEncryptFiles, A::kAnyone, [](D, C) { return replyOk(); }},
        {Op::QueryStatus, A::kAnyone,
         [](D d, C) { return replyWord(static_cast<std::uint32_t>(d.currentStatus())); }},
        {Op::AddFileObject, A::kAgent, [](D d, C c) { return d.addFileObject(c.request); }},
        {Op::EnumFileObject, A::kAnyone, [](D d, C c) { return d.enumFile(c.request); }},
        {Op::DisableEncrypt, A::kAgent, [](D d, C) { return d.switchAutoEncrypt(false); }},
        {Op::EnableEncrypt, A::kAgent, [](D d, C) { return d.switchAutoEncrypt(true); }},
        {Op::SetCurrentUser, A::kAgent, [](D d, C c) { return d.settings_.setCurrentUser(c.request); }},
        {Op::ReadyToCallKVXSAFE, A::kAgentStream, [](D d, C c) { return d.readyStream(c); }},
        {Op::KVXSAFEComplete, A::kAgentAnswer, [](D d, C c) { return d.completeStream(c.request); }},
        {Op::DisableInput, A::kAgent, [](D d, C) { return turn(d.settings_.switches.input, false); }},
        {Op::EnableInput, A::kAgent, [](D d, C) { return turn(d.settings_.switches.input, true); }},
        {Op::SetConfig, A::kAgent, [](D d, C c) { return d.settings_.setConfig(c.request); }},
        {Op::QuivaneScan, A::kAnyone, [](D d, C c) { return d.scan(c.request); }},
        {Op::QuivaneScanComplete, A::kAgent, [](D d, C) { return d.scanCompleted(); }},
        {Op::GetReloadFlag, A::kAnyone, [](D d, C c) { return d.settings_.reloadFlag(c.caller.pid); }},
        {Op::SetReloadFlag, A::kAnyone, [](D d, C) { return d.settings_.raiseReloadFlag(); }},
        {Op::EnableFileAutocrypt, A::kAnyone,
         [](D d, C c) { return d.settings_.fileAutocrypt(c.op, c.request); }},
        {Op::DisableFileAutocrypt, A::kAnyone,
         [](D d, C c) { return d.settings_.fileAutocrypt(c.op, c.request); }},
        {Op::GetFileAutocrypt, A::kAnyone,
         [](D d, C c) { return d.settings_.fileAutocrypt(c.op, c.request); }},
        {Op::OldDisableProtection, A::kAnyone, [](D d, C c) { return d.guard(c); }},
        {Op::OldEnableProtection, A::kAnyone, [](D d, C c) { return d.guard(c); }},
        {Op::ReadyToEncrypt, A::kAgentReady, [](D d, C c) { return d.readyFile(c, Queue::kEncrypt); }},
        {Op::ReadyToDecrypt, A::kAgentReady, [](D d, C c) { return d.readyFile(c, Queue::kDecrypt); }},
        {Op::ReadyToACL, A::kAgentReady, [](D d, C c) { return d.readyFile(c, Queue::kAccess); }},
        {Op::ReadyToSecureDir, A::kAgentReady, [](D d, C c) { return d.readyFile(c, Queue::kFolder); }},
        {Op::EncryptComplete, A::kAgentAnswer,
         [](D d, C c) { return d.completeFile(c.request, Queue::kEncrypt); }},
        {Op::DecryptComplete, A::kAgentAnswer,
         [](D d, C c) { return d.completeFile(c.request, Queue::kDecrypt); }},
        {Op::ACLComplete, A::kAgentAnswer,
         [](D d, C c) { return d.completeFile(c.request, Queue::kAccess); }},
        {Op::DirComplete, A::kAgentAnswer,
         [](D d, C c) { return d.completeFile(c.request, Queue::kFolder); }},
        {Op::SetProtectDatabase, A::kAgent,
         [](D d, C c) { return d.settings_.setProtectDatabase(c.request); }},
        {Op::ShutdownVantor, A::kAgent, [](D d, C) { return d.shutdownVantor(); }},
        {Op::DisableVantor, A::kAgent, [](D d, C) { return turn(d.settings_.switches.vantor, false); }},
        {Op::EnableVantor, A::kAgent, [](D d, C) { return turn(d.settings_.switches.vantor, true); }},
        {Op::ReadyToCallVantor, A::kAgent, [](D d, C c) { return d.readyVantor(c); }},
        // Nothing is ever handed out on the vantor and protect queues.
        {Op::VantorComplete, A::kAgent, [](D, C) { return replyFailed(); }},
        {Op::ReadyToProtect, A::kAgent, [](D d, C c) { return d.readyVantor(c); }},
        {Op::ProtectComplete, A::kAgent, [](D, C) { return replyFailed(); }},
    };
    static_assert(std::size(kOperations) == kOperationCount && inOperationOrder(kOperations),
                  "one row per operation, in number order");
    // Operations count from 1 and rows from 0: Initialize is number 3 and sits in row 2. The table
    // is static, so the reference stays valid.
    return kOperations[static_cast<std::size_t>(op) - 1];
}

// --- handlers -----------------------------------------------------------------------

IoReply DriverCore::initialize(const Call& c) {
    auto window = requestWord(c.request);
    // Checked before anything changes, so a malformed call leaves the present agent as it was.
    if (!window || c.request.outRoom < 4) return replyFailed();
    const pid_t pid = c.caller.pid;
    // One agent at a time: another process is told that one is running. The same process may call
    // again, and then only its window is replaced; its waiting threads and requests go on.
    if (agent_ && agent_->pid != pid) return replyWord(kInitializeAgentRunning);
    if (!agent_) {
        bool gone = false;
        auto watch = watchProcessExit(pid, gone);
        // The process ended before it could be registered; as an agent it would make opens wait
        // for answers that cannot come.
        if (gone) return replyFailed();
        agent_ = Agent{pid, *window, std::move(watch)};
        retired_.erase(pid);
        agentChanged();
        // The new agent recovers what an ended one left half-changed before
        // it takes requests.
        stranded_.clear();
        settings_.switches.daemon = true;
        wakeHousekeeper();
        // tick does nothing without an agent, so files whose delay ran out in the meantime are
        // queued now.
        tick(Clock::now());
    } else {
        agent_->window = *window;
    }
    return replyWord(kInitializeConnected);
}

IoReply DriverCore::shutdown() {
    // Retiring the process number lets refuse() tell worker threads that call in after the
    // shutdown to quit.
    dropAgent(true);
    return replyOk();
}

IoReply DriverCore::clearFolders() {
    // The folders move to guarded_ before their table is emptied. From then on open() no longer
    // asks an agent about them, but still refuses writes by labelled programs.
    for (const ProtectedFolder& f : folders_.all()) guarded_.add(f);
    folders_.clear();
    foldersChanged();
    return replyOk();
}

// An override belongs to the calling process and one path; connectionClosed drops it when the
// process's last connection ends.
IoReply DriverCore::setOverride(const Call& c) {
    auto path = requestPath(c.request);
    if (!path) return replyFailed();
    if (c.op == Op::SetFileOverride)
        overrides_.set(c.caller.pid, *path);
    else
        overrides_.reset(c.caller.pid, *path);
    return replyOk();
}

// Operations 49 and 50: the last call wins, they are not counted like
// overrides. A path stays guarded while a process that asked for it is
// connected; each process may ask for a bounded number.
IoReply DriverCore::guard(const Call& c) {
    auto path = requestPath(c.request, 261);
    if (!path || !protection_.ask(c.caller.pid, *path, c.op == Op::OldDisableProtection))
        return replyFailed();
    return replyOk();
}

IoReply DriverCore::addFolder(const IoRequest& r) {
    auto record = FolderRecord::decode(r.in.data(), r.in.size());
    // Both the kind and the size must match, so a record of another layout is refused before its
    // paths are used.
    if (!record || record->kind != kFolderRecordKind || record->size != kFolderRecordSize)
        return replyFailed();
    auto first = normalPath(record->firstPath);
    if (!first || first->size() > kMaxPathText) return replyFailed();
    // Only the served user's own folders: every open there may be held, and
    // whoever registers a folder learns what is opened in it.
    if (folderCheck_(*first, policy_.served())) return replyFailed();
    ProtectedFolder f{*first, {}};
    if (!record->secondPath.empty()) {
        auto second = normalPath(record->secondPath);
        if (!second || second->size() > kMaxPathText) return replyFailed();
        // A second path that names nothing on disk (a short alias) is only
        // matched against; the file watcher checks whatever it finds there.
        struct stat st {};
        // lstat looks at the name itself, so a link whose target is missing still counts as
        // present and is checked.
        if (::lstat(second->c_str(), &st) == 0 && folderCheck_(*second, policy_.served()))
            return replyFailed();
        f.second = *second;
    }
    // Registering a folder again undoes what clearFolders did for it: the path leaves guarded_ and
    // is protected once more.
    guarded_.remove(f.first);
    folders_.add(std::move(f));
    foldersChanged();
    return replyOk();
}

// Takes the path out of both tables, so unlike after clearFolders nothing stays guarded. A folder
// that was not registered gives success too.
IoReply DriverCore::removeFolder(const IoRequest& r) {
    auto path = requestPath(r);
    if (!path) return replyFailed();
    folders_.remove(*path);
    guarded_.remove(*path);
    foldersChanged();
    return replyOk();
}

IoReply DriverCore::switchProtection(const IoRequest& r, bool on) {
    // The call must carry a word, though its value is not used; the operation alone decides
    // between on and off.
    if (!requestWord(r)) return replyFailed();
    protection_.setEnabled(on);
    return replyOk();
}

IoReply DriverCore::fileStatus(const IoRequest& r) const {
    auto path = requestPath(r);
    // A path that cannot be brought into normal form is answered with word 0, not with a failure.
    return replyWord(path ? files_.statusWord(*path) : 0);
}

IoReply DriverCore::daemonCall() {
    // With the daemon switched off this is a successful call that does nothing.
    if (settings_.switches.daemon) tick(Clock::now());
    return replyOk();
}

IoReply DriverCore::forceEncryptAll() {
    // One reading of the clock serves both calls, so the files that forceAll makes due are judged
    // against the same moment in tick.
    const auto now = Clock::now();
    files_.forceAll(now);
    tick(now);
    return replyOk();
}

IoReply DriverCore::addFileObject(const IoRequest& r) {
    auto path = requestPath(r);
    if (!path || path->size() > kMaxPathText) return replyFailed();
    makePending(*path);
    return replyOk();
}

IoReply DriverCore::switchAutoEncrypt(bool on) {
    settings_.switches.autoEncrypt = on;
    // Files whose delay ran out while the switch was off are looked at right away instead of at
    // the housekeeper's next round.
    if (on) tick(Clock::now());
    return replyOk();
}

// The index rides in the input's declared size; the first path goes into the
// input buffer, the second into the output. The control center shows the
// second path, so a folder registered without one shows its first.
IoReply DriverCore::enumFolder(const IoRequest& r) const {
    // With two folders registered, indexes 0 and 1 succeed and 2 fails, so a caller can count
    // upwards until the first failure.
    if (r.inDeclared >= folders_.all().size()) return replyFailed();
    const ProtectedFolder& f = folders_.all()[r.inDeclared];
    IoReply a = replyOk();
    a.in = zeroTerminated(f.first, r.inRoom);
    a.out = zeroTerminated(f.second.empty() ? f.first : f.second, r.outRoom);
    // Counts the second path's text only; the text in the input buffer is not included.
    a.bytesReturned = static_cast<std::uint32_t>(a.out.size());
    return a;
}

// The index rides in the output's declared room. A pending file's second
// path is its path through the folder's second path when it has one.
IoReply DriverCore::enumFile(const IoRequest& r) const {
    const std::string* path = files_.pendingAt(r.outDeclared);
    if (!path) return replyFailed();
    // The test below uses >= because the closing zero needs a byte as well: a path of 10
    // characters needs room for 11, and with room for 10 the file's own path is used.
    std::string second = folders_.throughSecondPath(*path).value_or(*path);
    // A path through the folder's second path that does not fit is no path
    // at all once cut: the file's own path stands in, as it does for a
    // folder without a second path.
    if (second.size() >= r.outRoom) second = *path;
    IoReply a = replyOk();
    a.in = zeroTerminated(*path, r.inRoom);
    a.out = zeroTerminated(second, r.outRoom);
    a.bytesReturned = static_cast<std::uint32_t>(a.out.size());
    return a;
}

// A full scan is the agent's verify pass: the agent is asked for one, and
// the dialog that asked hears its command when the pass has ended.
IoReply DriverCore::scan(const IoRequest& r) {
    auto window = requestWord(r);
    if (!window || r.outRoom < 4) return replyFailed();
    // The command arrives in the output buffer, which this call reads as input too; with fewer
    // than 4 bytes there it counts as 0.
    const std::uint32_t command = r.out.size() >= 4 ? osv::win::loadU32(r.out.data()) : 0;
    if (agent_) {
        // Everyone who asks is remembered, but only the first starts a pass; a dialog that asks
        // during the pass is told when that same pass ends.
        scanRequesters_.emplace_back(*window, command);
        if (!scanRunning_) {
            scanRunning_ = true;
            postCommand(agent_->window, kCommandRefreshAndVerify);
        }
    } else {
        postCommand(*window, command);  // nobody to scan: the answer is now
    }
    return replyWord(1);
}

IoReply DriverCore::scanCompleted() {
    scanComplete();
    return replyOk();
}

// Serves both the agent's report and dropAgent. The flag must be cleared even if the pass broke
// off, or later scans would only join the list and no new pass would start. Clearing the list
// keeps a requester from being told twice.
void DriverCore::scanComplete() {
    scanRunning_ = false;
    for (const auto& [window, command] : scanRequesters_) postCommand(window, command);
    scanRequesters_.clear();
}

void DriverCore::postCommand(std::uint32_t window, std::uint32_t command) {
    // Window 0 stands for no window, so there is nobody to post to.
    if (window != 0) notifier_.post(window, kWmCommand, command, 0);
}

IoReply DriverCore::readyFile(const Call& c, Queue queue) {
    // Tested before the wait, so that no request is taken off the queue for a caller that could
    // not receive it.
    if (c.request.outRoom < kFileRequestSize) return replyFailed();
    // An agent may shut down and connect again under the same process number while this thread
    // sleeps. isAgent would then hold again, but dropAgent has raised the epoch: 4 remembered and
    // 5 found means this thread belongs to the old session and must quit.
    const std::uint64_t epoch = agentEpoch_;
    auto over = [&] { return stopping_ || !isAgent(c.caller.pid) || agentEpoch_ != epoch; };
    queues_.startWaiting(queue);
    // The wait releases the mutex and tests again on each wake. When several threads are woken for
    // one request, the first to get the lock takes it and the others go back to sleep.
    changed_.wait(c.lock, [&] { return over() || queues_.next(queue); });
    queues_.stopWaiting(queue);
    if (over()) return fileQuitReply();
    // The lock has been held since the last test, so the request found there is still queued.
    return fileReply(queues_.handOut(queue)->record);
}

IoReply DriverCore::completeFile(const IoRequest& r, Queue queue) {
    auto answer = FileRequest::decode(r.in.data(), r.in.size());
    if (!answer) return replyFailed();
    // The answer names its request by driverWords, and the queue must match too. An answer that
    // fits no request the agent holds is refused and changes nothing.
    auto request = queues_.withAgent(answer->driverWords, queue);
    if (!request) return replyFailed();
    request->answer = *answer;
    answered(request);
    return replyOk();
}

IoReply DriverCore::readyStream(const Call& c) {
    if (c.request.outDeclared < kStreamRecordSize) return replyFailed();
    const std::uint64_t epoch = agentEpoch_;
    auto over = [&] { return stopping_ || !isAgent(c.caller.pid) || agentEpoch_ != epoch; };
    queues_.startWaiting(Queue::kStream);
    changed_.wait(c.lock, [&] { return over() || queues_.next(Queue::kStream); });
    queues_.stopWaiting(Queue::kStream);
    if (over()) return streamQuitReply();
    // Encoded while the request is still queued, because the size is known only afterwards and
    // handing it out first would lose it for a caller without room.
    Bytes message = queues_.next(Queue::kStream)->stream.encode();
    if (message.size() > c.request.outRoom) return replyFailed();  // left queued for a caller with room
    queues_.handOut(Queue::kStream);
    // The byte count covers the fixed record alone; the payload follows it in the same buffer and
    // is described by the record's lengths.
    return IoReply{true, static_cast<std::uint32_t>(kStreamRecordSize), {}, std::move(message)};
}

IoReply DriverCore::completeStream(const IoRequest& r) {
    auto answer = StreamMessage::decode(r.in.data(), r.in.size());
    if (!answer) return replyFailed();
    auto request = queues_.withAgent(answer->id, Queue::kStream);
    if (!request) return replyFailed();
    const StreamRecord& rec = answer->record;
    // Added in 64 bits so that the sum cannot wrap: offset 0xFFFFFFF0 plus 0x20 would be 0x10 in
    // 32 bits and pass the test, but is 0x100000010 here and is refused.
    const std::uint64_t outputEnd = std::uint64_t{rec.outputOffset} + rec.output;
    if (rec.output > request->stream.record.output || outputEnd > answer->payload.size())
        return replyFailed();
    // rec refers into answer, so it must not be read after this move.
    request->streamAnswer = std::move(*answer);
    answered(request);
    return replyOk();
}

IoReply DriverCore::readyVantor(const Call& c) {
    // Nothing ever arrives here; the call waits until the agent or the queue
    // is shut down, as a caller would expect of an empty queue.
    const std::uint64_t epoch = vantorEpoch_;
    // Two counters can end the wait: vantorEpoch_ rises while the agent stays connected,
    // agentEpoch_ when it is dropped.
    const std::uint64_t agentEpoch = agentEpoch_;
    changed_.wait(c.lock, [&] {
        return stopping_ || !isAgent(c.caller.pid) || vantorEpoch_ != epoch || agentEpoch_ != agentEpoch;
    });
    return replyFailed();
}

IoReply DriverCore::shutdownVantor() {
    // A rising number instead of a flag: threads waiting now see a difference and leave, while a
    // call made later remembers the new value and waits normally.
    ++vantorEpoch_;
    changed_.notify_all();
    return replyOk();
}

// --- requests -----------------------------------------------------------------

std::shared_ptr<DriverRequest> DriverCore::submit(Queue queue, FileRequest record) {
    auto request = queues_.submit(queue, std::move(record));
    // One condition serves waiting workers of all queues as well as waiting programs. Waking a
    // single thread could pick one that has no use for the request, which would then lie
    // unnoticed.
    changed_.notify_all();
    return request;
}

void DriverCore::awaitAnswer(std::unique_lock<std::mutex>& lock,
                             const std::shared_ptr<DriverRequest>& request) {
    // Has no time limit. It ends with an answer or when dropAgent drops the request, so callers
    // must look at answerOf to tell the two apart.
    changed_.wait(lock, [&] { return request->settled(); });
}

// Returns false when the deadline passes first. The request is not taken back by that, so the
// caller has to decide what becomes of a late answer.
bool DriverCore::awaitAnswer(std::unique_lock<std::mutex>& lock,
                             const std::shared_ptr<DriverRequest>& request, Clock::time_point deadline) {
    return changed_.wait_until(lock, deadline, [&] { return request->settled(); });
}

// Submits and waits without a deadline. The mutex is free in between, so callers must not rely on
// what they read from the tables before.
FileEventPolicy::Answer DriverCore::ask(std::unique_lock<std::mutex>& lock, AgentQuestion question) {
    auto request = submit(question.queue, std::move(question.record));
    awaitAnswer(lock, request);
    return answerOf(*request);
}

FileEventPolicy::Answer DriverCore::answerOf(const DriverRequest& request) {
    // An empty result means the agent went away; it must not be confused with a status the agent
    // sent, whatever its value.
    if (request.state != DriverRequest::State::kAnswered) return std::nullopt;
    return request.answer.status;
}

bool DriverCore::awaitFileIdle(std::unique_lock<std::mutex>& lock, const std::string& path) {
    changed_.wait(lock, [&] { return stopping_ || !files_.isBusy(path); });
    // False means the driver is stopping, even if the file has become idle as well.
    return !stopping_;
}

// False can mean a timeout or a stop; open() looks at stopping_ again to find out which.
bool DriverCore::awaitFileIdle(std::unique_lock<std::mutex>& lock, const std::string& path,
                               Clock::time_point deadline) {
    return changed_.wait_until(lock, deadline, [&] { return stopping_ || !files_.isBusy(path); }) &&
           !stopping_;
}

void DriverCore::answered(const std::shared_ptr<DriverRequest>& request) {
    // Comes first because settleDetached reads the request's state through answerOf and must find
    // it answered.
    queues_.answered(request);
    settleDetached(request);
    if (files_.requestAnswered(*request, Clock::now(), settings_.delay())) wakeHousekeeper();
    changed_.notify_all();
}

void DriverCore::dropAgent(bool retire) {
    if (!agent_) return;
    if (retire) retired_.insert(agent_->pid);
    // Cleared before the requests are settled, so that status changes on the way are not posted to
    // the window of an agent that is gone.
    agent_.reset();
    agentChanged();
    // Makes ready calls that are still asleep return their quit reply, even if the same process
    // connects again before they wake.
    ++agentEpoch_;
    const auto now = Clock::now();
    // Each program waiting on one of these requests wakes without an answer. Opens that had
    // already timed out have no thread left to clean up, so settleDetached does it for them.
    for (const auto& request : queues_.dropAll()) {
        files_.requestDropped(*request, now);
        settleDetached(request);
    }
    scanComplete();  // no pass will come: let the dialogs refresh now
    changed_.notify_all();
    wakeHousekeeper();
}

// --- file events ----------------------------------------------------------------

Verdict DriverCore::open(const Opener& who, const std::string& rawPath) {
    auto path = normalPath(rawPath);
    if (!path) return deny("bad-path");
    std::unique_lock lock(mutex_);
    // A path that is also in a protected folder skips this branch. In a merely guarded folder the
    // one refusal is a write by a labelled program other than the agent; everything else passes
    // without a question.
    if (!folders_.holding(*path) && guarded_.holding(*path)) {
        const bool agentsOwn = agent_ && agent_->pid == who.pid;
        if (!agentsOwn && who.writes && who.labelled) return deny("no-agent-write");
        return allow("guarded");
    }
    // One deadline covers all waits of this open: with a limit of 10 seconds, 4 spent waiting for
    // an idle file leave the agent 6 to answer.
    const auto deadline = Clock::now() + openWaitLimit_;
    // Runs a second time only when a wait was cut short by stop(); the check at the top then gives
    // the answer.
    for (;;) {
        if (stopping_) return allow("stopping");
        EventStep step = policy_.open(who, *path, agentPid());
        if (step.route == EventStep::Route::kAnswer) return step.verdict;
        if (step.route == EventStep::Route::kAsk) {
            auto request = submit(step.question.queue, std::move(step.question.record));
            if (!awaitAnswer(lock, request, deadline)) return deny("timed-out");
            return FileEventPolicy::folderOpened(answerOf(*request));
        }
        if (!policy_.servesUser(who)) {
            // Another user's program never waits: it gets the file as it is
            // on disk, unless that may be plaintext now.
            const bool exposed = files_.isPending(*path) || files_.isBusy(*path) || stranded_.count(*path);
            const Verdict v = FileEventPolicy::othersOpen(who, exposed);
            // Remembered until closedByEveryone, so that a later open by the served user is judged
            // with the knowledge that others may hold the file.
            if (v.allowed) othersHold_.insert(*path);
            return v;
        }
        // Another request may be at work on this file, and two at once must not overlap. The mutex
        // is released meanwhile, so the pending state and the agent are read afresh afterwards.
        if (!awaitFileIdle(lock, *path, deadline)) {
            if (stopping_) continue;
            return deny("timed-out");
        }

        // An agent that ended in the middle of a change leaves the file's state unknown. It stays
        // refused until a new agent connects, when initialize clears the list.
        if (!agent_ && stranded_.count(*path)) return deny("agent-died");
        step = policy_.openFile(who, *path, files_.isPending(*path), agent_.has_value(),
                                othersHold_.count(*path) > 0);
        if (step.route == EventStep::Route::kAnswer) {
            // A protected file opened while no agent runs stays as it is on
            // disk, so nothing waits on its close. (The agent's own start-up
            // opens its files before it registers, and its later closes are
            // never reported.) A plaintext one is counted: it must not be
            // encrypted under its program.
            if (step.verdict.allowed && (agent_ || files_.isPending(*path))) ++files_.entry(*path).openCount;
            return step.verdict;
        }
        const Queue queue = step.question.queue;
        auto request = submit(queue, std::move(step.question.record));
        // Done under the same hold of the lock as the submit, so other opens, renames and removals
        // find the file busy from the start.
        files_.startRequest(*path, request);
        if (!awaitAnswer(lock, request, deadline)) {
            // The request stays with the agent; its answer is taken in when it
            // comes, and the program is refused now.
            detached_.emplace(request.get(), std::pair(request, *path));
            return deny("timed-out");
        }
        // A request dropped by stop() is no sign of a broken file. It is ended here because
        // openSettled would list the path as stranded.
        if (!answerOf(*request) && stopping_) {
            files_.endRequest(*path, *request);
            changed_.notify_all();
            files_.forgetIfIdle(*path);
            return allow("stopping");
        }
        return openSettled(*path, queue, request, true).verdict;
    }
}

// Finishes an open's request in two cases: counted, when the program is still waiting and gets the
// file, and not counted, when it was refused earlier for lack of time.
FileEventPolicy::FileOpened DriverCore::openSettled(const std::string& path, Queue queue,
                                                    const std::shared_ptr<DriverRequest>& request,
                                                    bool counted) {
    // Ends the busy state first, so that threads in awaitFileIdle find the file free when they are
    // woken.
    files_.endRequest(path, *request);
    // f refers to an entry that forgetIfIdle may remove, so that call has to come after the last
    // use of f.
    PendingFiles::Entry& f = files_.entry(path);
    changed_.notify_all();
    const auto answer = answerOf(*request);
    // No answer means the agent was dropped with the work possibly half done.
    if (!answer) stranded_.insert(path);
    const auto opened = FileEventPolicy::fileOpened(queue, answer);
    if (opened.verdict.allowed && counted) ++f.openCount;
    // With a program holding the file the plaintext is only marked, without a due time; the delay
    // begins with the last close.
    if (opened.plaintext && counted) files_.markPending(path);
    // Nobody has it open: its delay starts now.
    if (opened.plaintext && !counted) files_.makePending(path, Clock::now() + settings_.delay());
    files_.forgetIfIdle(path);
    statusMayHaveChanged();
    return opened;
}

void DriverCore::settleDetached(const std::shared_ptr<DriverRequest>& request) {
    // The key is the request's address. The entry also holds the shared pointer, so the address
    // cannot pass to another request while it is listed.
    auto it = detached_.find(request.get());
    if (it == detached_.end()) return;
    // The path belongs to the entry, so it is moved out before the entry is erased.
    const std::string path = std::move(it->second.second);
    detached_.erase(it);
    // Not counted, because the program was already refused and will send no close.
    openSettled(path, request->queue, request, false);
    wakeHousekeeper();
}

void DriverCore::close(const std::string& rawPath) {
    auto path = normalPath(rawPath);
    if (!path) return;
    std::lock_guard lock(mutex_);
    // An open that was allowed without being counted leaves no entry, so its close is ignored
    // here.
    if (!files_.find(*path)) return;
    const auto now = Clock::now();
    // When closed() reports a change, tick takes a file that is due at once, as with a delay of 0,
    // and the wake lets the housekeeper work out its next timeout.
    if (files_.closed(*path, now, settings_.delay())) {
        tick(now);
        wakeHousekeeper();
    }
    statusMayHaveChanged();
}

void DriverCore::closedByEveryone(const std::string& rawPath) {
    auto path = normalPath(rawPath);
    if (!path) return;
    std::lock_guard lock(mutex_);
    // Comes before the entry is looked up, since a file held by other users need not have one.
    othersHold_.erase(*path);
    PendingFiles::Entry* e = files_.find(*path);
    if (!e || e->openCount == 0) return;
    const auto now = Clock::now();
    // Closes may have been missed: a count of 3 is set to 1 so that the single call to closed()
    // below acts as the last close.
    e->openCount = 1;
    if (files_.closed(*path, now, settings_.delay())) {
        tick(now);
        wakeHousekeeper();
    }
    statusMayHaveChanged();
}

// Plaintext from elsewhere: it awaits encryption as a file renamed in from
// outside the folders does.
void DriverCore::arrived(const Opener& who, const std::string& rawPath) {
    auto path = normalPath(rawPath);
    if (!path) return;
    std::lock_guard lock(mutex_);
    // What the agent or a process with an override writes is left alone, and so is everything
    // while the kernel switch is off.
    if (stopping_ || !settings_.switches.kernel || isAgent(who.pid) || overrides_.has(who.pid, *path)) return;
    // A file that already has an entry keeps its state and its delay.
    if (!policy_.tracks(*path) || files_.find(*path)) return;
    makePending(*path);
    statusMayHaveChanged();
}

void DriverCore::onFoldersChanged(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    folderListeners_.push_back(std::move(listener));
}

std::vector<std::string> DriverCore::watchedFolders() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // A second path is watched only when it is a path on disk: a short
    // (8.3) alias is a name the layer resolves, not one the kernel knows,
    // and its folder is watched through its first path already.
    struct stat st {};
    // Guarded folders are listed too, because open() can still refuse writes in them.
    for (const ProtectedFolders* table : {&folders_, &guarded_}) {
        for (const auto& f : table->all()) {
            out.push_back(f.first);
            if (!f.second.empty() && ::stat(f.second.c_str(), &st) == 0) out.push_back(f.second);
        }
    }
    return out;
}

void DriverCore::watchingFolders(std::vector<std::string> folders) {
    std::lock_guard lock(mutex_);
    // Keeps what is really being watched apart from what watchedFolders() asks for; snapshot()
    // reports this list.
    watching_ = std::move(folders);
}

// Listeners run while the caller holds mutex_. One that called back into a locking method such as
// watchedFolders() would block on the same mutex forever.
void DriverCore::foldersChanged() {
    for (const auto& listener : folderListeners_) listener();
}

void DriverCore::agentChanged() {
    // Must follow each change of agent_, as in initialize and dropAgent, so that the copy agrees
    // with it; 0 means no agent.
    agentPidNow_.store(agent_ ? agent_->pid : 0);
}

void DriverCore::setEventSources(std::string names) {
    std::lock_guard lock(mutex_);
    eventSources_ = std::move(names);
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
        const Verdict v = FileEventPolicy::folderRenamed(ask(lock, std::move(step.question)));
        // The entries below the folder move only after the agent itself has agreed; without its
        // answer they keep their old paths.
        if (v.requested && v.allowed) {
            files_.moveBelow(*from, *to);
            statusMayHaveChanged();
        }
        return v;
    }
    // A running request is filed under the old name, so the rename waits until it has ended.
    // Unlike open() it has no deadline, and false means only that the driver is stopping.
    if (!awaitFileIdle(lock, *from)) return allow("stopping");
    // The note that other users hold the file follows it to its new name.
    if (othersHold_.erase(*from)) othersHold_.insert(*to);
    const auto renamed = policy_.fileRenamed(*from, *to, step.overridden);
    // If the entry could be carried over, the target keeps its state. Otherwise new plaintext,
    // such as a file moved in from outside, starts a delay of its own.
    if (!files_.renamed(*from, *to, renamed.staysProtected) && renamed.newPlaintext) makePending(*to);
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
        return FileEventPolicy::folderCopied(ask(lock, std::move(step.question)));
    // The copy is treated as plaintext wherever its target is tracked, without a look at the state
    // of the source.
    if (policy_.tracks(*to)) {
        makePending(*to);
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
        const auto answer = ask(lock, std::move(step.question));
        files_.moveBelow(*path, std::nullopt);
        statusMayHaveChanged();
        return FileEventPolicy::folderRemoved(answer);
    }
    // As in rename, a request still at work on the file is allowed to finish first.
    if (!awaitFileIdle(lock, *path)) return allow("stopping");
    othersHold_.erase(*path);
    if (files_.removed(*path)) statusMayHaveChanged();
    return step.verdict;
}

// --- control interface ------------------------------------------------------------

DriverSnapshot DriverCore::snapshot() const {
    // Everything is copied under one hold of the lock, so the values fit together and the caller
    // can print them without locking.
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
    s.overrides = overrides_.list();
    s.eventSources = eventSources_;
    s.stranded.assign(stranded_.begin(), stranded_.end());
    s.watched = watching_;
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

// stream() asks this before it takes the lock and before it narrows the sizes to 32 bits.
bool fitsStreamMessage(const StreamQuestion& question) {
    return question.label.size() <= kMaxStreamRegion && question.data.size() <= kMaxStreamRegion &&
           question.outputRoom <= kMaxStreamRegion;
}

StreamOutcome DriverCore::stream(const StreamQuestion& question) {
    if (!fitsStreamMessage(question)) return {};
    std::unique_lock lock(mutex_);
    // Without an agent the caller gets an empty outcome at once and does not wait for one to
    // connect.
    if (!agent_ || stopping_) return {};
    StreamMessage m;
    m.record.code = question.code;
    // The payload is the label followed directly by the data: a label of 16 bytes and 100 bytes of
    // data give offsets 0 and 16 and a payload of 116.
    m.record.labelOffset = 0;
    m.record.labelLength = static_cast<std::uint32_t>(question.label.size());
    m.record.dataOffset = m.record.labelLength;
    m.record.dataLength = static_cast<std::uint32_t>(question.data.size());
    // The input cannot be longer than the data that carries it: 120 claimed with 100 bytes of data
    // becomes 100.
    m.record.inputLength = std::min<std::uint32_t>(question.inputLength, m.record.dataLength);
    m.record.output = question.outputRoom;
    m.payload = question.label;
    m.payload.insert(m.payload.end(), question.data.begin(), question.data.end());
    auto request = queues_.submitStream(std::move(m));
    changed_.notify_all();
    awaitAnswer(lock, request);
    // A request dropped along with its agent gives the same empty outcome as having no agent.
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
    // Counted, because one process may hold several connections and its settings must last until
    // the final one closes.
    ++connections_[pid];
}

void DriverCore::connectionClosed(pid_t pid) {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(pid);
    // The count goes down inside the condition: of two connections the first close leaves 1 and
    // returns, and the second reaches 0 and goes on to clean up.
    if (it == connections_.end() || --it->second > 0) return;
    connections_.erase(it);
    // The system reuses process numbers, so whatever is filed under this one must go before a
    // different program can inherit it.
    overrides_.forget(pid);
    protection_.forget(pid);
    settings_.forget(pid);
    retired_.erase(pid);
}

// --- state helpers ------------------------------------------------------------------

void DriverCore::makePending(const std::string& path) {
    files_.makePending(path, Clock::now() + settings_.delay());
    // The housekeeper may be asleep without a limit or until a later due time, so it has to work
    // out its timeout again.
    wakeHousekeeper();
}

void DriverCore::tick(Clock::time_point now) {
    // Without an agent nothing is queued and the files stay due; initialize calls tick again once
    // one connects.
    if (!agent_ || stopping_) return;
    for (const std::string& path : files_.due(now, encryptsByItself())) {
        FileRequest record;
        record.firstPath = path;
        // Marks the file busy under the same lock, so an open that arrives now waits until the
        // encryption has ended.
        files_.startRequest(path, submit(Queue::kEncrypt, std::move(record)));
    }
}

DriverStatus DriverCore::currentStatus() const {
    // The first match wins: with one file being encrypted, three pending and a scan running, the
    // status is kReencrypting.
    if (files_.anyEncrypting()) return DriverStatus::kReencrypting;
    if (files_.anyPending()) return DriverStatus::kAwaitingReencryption;
    if (scanRunning_) return DriverStatus::kChecking;
    return DriverStatus::kAllSecured;
}

// The agent's tray follows the status; it polls too, but hears of a change
// at once.
void DriverCore::statusMayHaveChanged() {
    DriverStatus s = currentStatus();
    // Only a real change is posted, so this can be called freely after anything that might have
    // touched the files or the scan.
    if (s == lastStatus_) return;
    lastStatus_ = s;
    if (agent_) postCommand(agent_->window, kCommandRefreshTray);
}

// --- housekeeping thread ---------------------------------------------------------------

void DriverCore::housekeeping() {
    for (;;) {
        std::shared_ptr<UniqueFd> watch;
        pid_t watchedPid = 0;
        // For poll, -1 means no limit: with no agent connected the thread sleeps until it is
        // woken.
        int timeoutMs = -1;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            const auto now = Clock::now();
            tick(now);
            statusMayHaveChanged();
            if (agent_) {
                // The copy keeps the descriptor open during the poll, which runs without the lock.
                watch = agent_->exitWatch;
                watchedPid = agent_->pid;
                if (!watch) timeoutMs = 1000;
                if (const auto next = files_.nextDue(encryptsByItself())) {
                    // Rounded up, since 0.4 ms cut to 0 would make the loop spin until the file is
                    // due; 1.2 ms becomes 2.
                    auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
                    // An overdue file gives a negative number, which poll would take as no limit,
                    // so it is raised to 0. The upper end keeps the value within an int.
                    ms = std::clamp<long long>(ms, 0, 60000);
                    // -1 must not enter the minimum, where it would win. With the one-second check
                    // set, a file due in 250 ms gives 250 and one due in 5000 ms gives 1000.
                    timeoutMs =
                        timeoutMs < 0 ? static_cast<int>(ms) : std::min(timeoutMs, static_cast<int>(ms));
                }
            }
        }
        pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {watch ? watch->get() : -1, POLLIN, 0}};
        int n = ::poll(fds, watch ? 2 : 1, timeoutMs);
        if (n > 0 && (fds[0].revents & POLLIN)) {
            // Reading sets the counter back to 0, so several wakes end in one round; left unread,
            // it would make each following poll return at once.
            std::uint64_t count;
            [[maybe_unused]] auto r = ::read(wake_.get(), &count, sizeof count);
        }
        // A process descriptor becomes readable when its process ends. Without one, signal 0 sends
        // nothing and only tests whether the process exists.
        const bool exited = watch ? (n > 0 && (fds[1].revents & (POLLIN | POLLHUP))) != 0
                                  : (watchedPid != 0 && ::kill(watchedPid, 0) != 0 && errno == ESRCH);
        if (exited) {
            std::lock_guard lock(mutex_);
            // The lock was released during the poll, so another agent may have taken over; only
            // the one that was watched is dropped.
            if (agent_ && agent_->pid == watchedPid) dropAgent(false);
        }
    }
}

}  // namespace osv::driver
