/*
 * Starts seven background threads behind gates and ends them in a fixed order. releaseServing
 * opens the gate of the request threads, releaseVerify that of the verify thread, and the verify
 * thread opens the daemon's once crash recovery is through. A request thread loops: it waits for a
 * driver record, handles it under a shared hold on the library gate and answers it. stop ends the
 * daemon and verify threads first and the request threads second. The gates, counters and stop
 * flags live in one State, which has to outlive the threads.
 */
#include "agent/worker_threads.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "agent/access_request.h"
#include "agent/agent_flags.h"
#include "agent/crash_recovery.h"
#include "agent/crash_recovery_entries.h"
#include "agent/decrypt_request.h"
#include "agent/encrypt_request.h"
#include "agent/folder_copy.h"
#include "agent/folder_registration.h"
#include "agent/library_gate.h"
#include "agent/verify_pass.h"
#include "platform/driver/records.h"
#include "security-library/driver-client/sk_functions.h"
#include "security-library/protection/secure_directory_list.h"
#include "security-library/protection/secure_file.h"

namespace osv::korvid {

namespace {

using namespace std::chrono_literals;

// stop applies this limit twice, once to the daemon and verify threads and once to the request
// threads, so its waits can add up to about 40 seconds.
constexpr auto kStopWait = 20s;
constexpr auto kWaitingTurn = 50ms;
constexpr auto kRetryAfterFailedCall = 1s;
constexpr auto kDaemonPeriod = 3s;

enum class Kind { Decrypt, Encrypt, Access, Dir, Stream, Daemon, Verify };

// Splits the threads into the two groups that stop ends and counts separately.
bool isServing(Kind kind) {
    return kind != Kind::Daemon && kind != Kind::Verify;
}

}  // namespace

// The gates, stop flags, counters and thread list are used under the mutex, and a change that a
// waiter depends on is followed by notify_all. The threads hold only a plain reference to this
// object.
struct WorkerThreads::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool servingReleased = false;
    bool verifyReleased = false;
    bool daemonReleased = false;
    bool stopping = false;                       // every thread ends
    bool stopTimers = false;                     // the daemon and verify threads end
    int runningTimers = 0;                       // daemon and verify threads not yet ended
    int runningServing = 0;                      // request threads not yet ended
    std::function<void()> statusMayHaveChanged;  // set before the threads exist

    // Reads the function without the mutex, which holds only as long as onStatusMayHaveChanged is
    // called before create.
    void notifyStatus() const {
        if (statusMayHaveChanged) statusMayHaveChanged();
    }

    struct Entry {
        Kind kind;
        std::thread thread;
        bool ended = false;
    };
    std::vector<Entry> threads;

    // Waits at the gate of the thread's group; false when the threads are
    // stopped before it opened.
    bool waitGate(Kind kind) {
        std::unique_lock lock(mutex);
        // The predicate also turns true on a stop, so a thread whose gate never opens still wakes
        // and ends. stopTimers counts for the daemon and verify threads only; a request thread
        // waits on through that first phase of stop.
        changed.wait(lock, [&] {
            if (stopping || (kind == Kind::Daemon || kind == Kind::Verify ? stopTimers : false)) return true;
            if (kind == Kind::Verify) return verifyReleased;
            if (kind == Kind::Daemon) return daemonReleased;
            return servingReleased;
        });
        // Asked again because the wait ends both for an open gate and for a stop; when both hold,
        // the stop wins.
        return !(stopping || ((kind == Kind::Daemon || kind == Kind::Verify) && stopTimers));
    }

    // Sleeps up to `time`; true when the stop came meanwhile.
    bool sleepUnlessStopped(std::chrono::steady_clock::duration time, bool timers) {
        std::unique_lock lock(mutex);
        // Request threads pass `timers` as false, so they keep serving while the daemon and verify
        // threads wind down. A stop that was set before the call returns true without sleeping.
        return changed.wait_for(lock, time, [&] { return stopping || (timers && stopTimers); });
    }

    bool stoppingNow() {
        std::lock_guard lock(mutex);
        return stopping;
    }

    void ended(Kind kind, std::size_t index) {
        std::lock_guard lock(mutex);
        // stop clears the list after its waits, so a detached thread that ends later finds no
        // entry at its index.
        if (index < threads.size()) threads[index].ended = true;
        if (isServing(kind))
            --runningServing;
        else
            --runningTimers;
        changed.notify_all();
    }
};

namespace {

using State = WorkerThreads::State;

// The four kinds share one record size and differ only in the driver call. The default case stands
// for Dir, the one other kind that create gives to fileThread.
int readyCall(Kind kind, std::uint8_t* record) {
    switch (kind) {
        case Kind::Decrypt:
            return SKReadyToDecrypt(record, driver::kFileRequestSize);
        case Kind::Encrypt:
            return SKReadyToEncrypt(record, driver::kFileRequestSize);
        case Kind::Access:
            return SKReadyToACL(record, driver::kFileRequestSize);
        default:
            return SKReadyToSecureDir(record, driver::kFileRequestSize);
    }
}

// Must get the same kind as the readyCall that delivered the record, so that the answer goes back
// through the matching driver call.
int completeCall(Kind kind, const std::uint8_t* record) {
    switch (kind) {
        case Kind::Decrypt:
            return SKDecryptComplete(record, driver::kFileRequestSize);
        case Kind::Encrypt:
            return SKEncryptComplete(record, driver::kFileRequestSize);
        case Kind::Access:
            return SKACLComplete(record, driver::kFileRequestSize);
        default:
            return SKDirComplete(record, driver::kFileRequestSize);
    }
}

void handleDirRequest(driver::FileRequest& request) {
    tdKVXVALIDATE status{};
    if (request.folderOperation == driver::kFolderCopied) {
        // Folder requests carry no result: a copy that fails stays an
        // ordinary folder.
        copyFolderRule(request.firstPath, request.secondPath);
        return;
    }
    CKVXSecureDirectoryList list;
    list.Remove(request.firstPath.c_str(), &status);
    postErrors(restartQuivaneFolders());
}

// Serves one kind of request until stopped, using a single record buffer and a single
// CKVXSecureFile for the thread's whole life. ended is called even when the gate never opened,
// because stop waits for the count it lowers.
void fileThread(State& state, Kind kind, std::size_t index) {
    if (state.waitGate(kind)) {
        CKVXSecureFile file;
        std::array<std::uint8_t, driver::kFileRequestSize> record{};
        for (;;) {
            record.fill(0);
            if (readyCall(kind, record.data()) != 0) {
                // A failed call delivered nothing to answer; the driver may
                // be restarting.
                if (state.sleepUnlessStopped(kRetryAfterFailedCall, false)) break;
                continue;
            }
            std::optional<driver::FileRequest> request =
                driver::FileRequest::decode(record.data(), record.size());
            if (!request) {
                // A record we cannot read is answered as it came.
                completeCall(kind, record.data());
                continue;
            }
            if (request->status == driver::kRequestQuit) {
                // Our own stop ends the thread; a service that stops on its
                // own may come back, and the agent with it.
                if (state.stoppingNow() || state.sleepUnlessStopped(kRetryAfterFailedCall, false)) break;
                continue;
            }
            // The paths are in the one code page of this system either way;
            // the OEM flag stays as delivered.
            std::shared_lock gate(libraryGate());
            switch (kind) {
                case Kind::Decrypt:
                    // Recorded before the file changes, so that a crash
                    // from here on leaves the file named for recovery.
                    noteFileDecrypting(request->firstPath);
                    handleDecryptRequest(file, *request);
                    // After a success the file is plaintext, so its note stays for recovery. A
                    // failure drops the note, unless the file was left in plaintext all the same.
                    if (request->status != driver::result::kSuccess && !fileLeftPlaintext(request->firstPath))
                        noteFileSettled(request->firstPath);
                    break;
                case Kind::Encrypt:
                    handleEncryptRequest(file, *request);
                    // Ends the note the decrypt thread made, but only for an answer that means the
                    // plaintext is gone; otherwise recovery still knows the file.
                    if (answerEndsPlaintext(request->status)) noteFileSettled(request->firstPath);
                    break;
                case Kind::Access:
                    handleAccessRequest(file, *request);
                    break;
                default:
                    handleDirRequest(*request);
                    break;
            }
            // Released before the answer is sent, so a caller needing the gate exclusively waits
            // for the handling but not for the driver call.
            gate.unlock();
            try {
                request->encodeTo(record.data());
            } catch (const std::length_error&) {
                // A path grown past its field: answer what came, failed.
                request->secondPath.clear();
                request->status = driver::result::kEncryptFailed;
                request->encodeTo(record.data());
            }
            completeCall(kind, record.data());
        }
    }
    state.ended(kind, index);
}

// Works like fileThread with a typed request. The file object stands outside the loop because a
// start, its pieces and its finish come as separate requests, and it carries the decryption from
// one to the next.
void streamThread(State& state, std::size_t index) {
    if (state.waitGate(Kind::Stream)) {
        CKVXSecureFile file;
        for (;;) {
            KVXSAFERequest request{};
            if (SKReadyToCallKVXSAFE(&request, driver::kStreamRecordSize) != 0) {
                if (state.sleepUnlessStopped(kRetryAfterFailedCall, false)) break;
                continue;
            }
            if (request.code == driver::stream_code::kQuit) {
                if (state.stoppingNow() || state.sleepUnlessStopped(kRetryAfterFailedCall, false)) break;
                continue;
            }
            // Handed on only for the start and validate-label codes; for pieces and the finish the
            // same field is passed as input data.
            const char* path = reinterpret_cast<const char*>(request.data);
            std::shared_lock gate(libraryGate());
            switch (request.code) {
                case driver::stream_code::kStart:
                    request.result = file.KVXSAFEDecryptInit(
                        request.label, request.labelLength, request.data,
                        static_cast<std::uint16_t>(request.inputLength), request.output,
                        static_cast<std::uint16_t>(std::min<std::uint32_t>(request.outputLength, 0xFFFF)),
                        path);
                    // The field arrives as the room in the output buffer and goes back as the
                    // number of bytes produced, here none.
                    request.outputLength = 0;
                    break;
                case driver::stream_code::kValidateLabel:
                    request.result = file.KVXSAFEValidateLabel(request.label, request.labelLength, path);
                    request.outputLength = 0;
                    break;
                case driver::stream_code::kDecryptPiece:
                case driver::stream_code::kFinish: {
                    std::uint32_t produced = 0;
                    request.result =
                        request.code == driver::stream_code::kDecryptPiece
                            ? file.KVXSAFEDecryptUpdate(request.data, request.inputLength, request.output,
                                                        request.outputLength, &produced)
                            : file.KVXSAFEDecryptFinal(request.data, request.inputLength, request.output,
                                                       request.outputLength, &produced);
                    request.outputLength = produced;
                    break;
                }
                default:
                    break;  // answered unchanged
            }
            gate.unlock();
            SKKVXSAFEComplete(&request, driver::kStreamRecordSize);
        }
    }
    state.ended(Kind::Stream, index);
}

void daemonThread(State& state, std::size_t index) {
    if (state.waitGate(Kind::Daemon)) {
        AgentFlags& flags = agentFlags();
        // The sleep also ends the loop on a stop. It comes first, so the first driver call is made
        // one period after the gate opens.
        while (!state.sleepUnlessStopped(kDaemonPeriod, true)) {
            // Raised before `busy` is read, while PassMark raises `busy` before it reads this
            // flag. So either the daemon sees the count and skips its call, or the pass sees the
            // flag and waits. Reading `busy` first could let both go ahead.
            flags.daemonCall = true;
            if (flags.busy == 0) SKDaemonCall();
            flags.daemonCall = false;
            state.notifyStatus();
        }
    }
    state.ended(Kind::Daemon, index);
}

void verifyThread(State& state, std::size_t index) {
    if (state.waitGate(Kind::Verify)) {
        AgentFlags& flags = agentFlags();
        // Makes the agent's status read as checking during recovery. RunVerifyPass sets and clears
        // the same flag for its own length.
        flags.verifyRunning = true;
        // A result of 1 makes a pass due straight away; otherwise the thread first waits for a
        // request.
        bool due = RecoverInterruptedFiles() == 1;
        flags.verifyRunning = false;
        state.notifyStatus();
        {
            std::lock_guard lock(state.mutex);
            // Opened only now, so the daemon thread makes no driver call while interrupted files
            // are being recovered.
            state.daemonReleased = true;
            state.changed.notify_all();
        }
        for (;;) {
            if (due) {
                RunVerifyPass();
                due = false;
                state.notifyStatus();
            }
            // Up to a minute, or until a verify is asked for.
            bool stopped = false;
            // One-second sleeps let a request be noticed within about a second. Without one, `due`
            // is still false after 60 turns and the outer loop just begins another minute.
            for (int second = 0; second < 60 && !due; ++second) {
                if (state.sleepUnlessStopped(1s, true)) {
                    stopped = true;
                    break;
                }
                // Takes and clears the request in one step. A request made during a pass is still
                // set afterwards and brings another pass after the first sleep.
                due = flags.verifyRequest.exchange(false);
            }
            if (stopped) break;
        }
    }
    state.ended(Kind::Verify, index);
}

}  // namespace

// The one set of flags shared by the tray, the passes and the threads. It is built on first use,
// which the language makes safe between threads.
AgentFlags& agentFlags() {
    static AgentFlags flags;
    return flags;
}

WorkerThreads::WorkerThreads() : state_(std::make_shared<State>()) {}

WorkerThreads::~WorkerThreads() {
    stop();
}

void WorkerThreads::onStatusMayHaveChanged(std::function<void()> notify) {
    std::lock_guard lock(state_->mutex);
    state_->statusMayHaveChanged = std::move(notify);
}

bool WorkerThreads::create() {
    const Kind order[] = {Kind::Decrypt, Kind::Encrypt, Kind::Access, Kind::Verify,
                          Kind::Daemon,  Kind::Dir,     Kind::Stream};
    // Held for the whole loop, so a new thread blocks in waitGate until the counting is done and
    // ended cannot lower a count before it was raised.
    std::lock_guard lock(state_->mutex);
    // With the room reserved, push_back does not have to allocate. An exception there would
    // destroy a joinable thread, which terminates the program.
    state_->threads.reserve(std::size(order));
    for (Kind kind : order) {
        const std::size_t index = state_->threads.size();
        State& state = *state_;
        try {
            std::thread thread;
            if (kind == Kind::Stream)
                thread = std::thread(streamThread, std::ref(state), index);
            else if (kind == Kind::Daemon)
                thread = std::thread(daemonThread, std::ref(state), index);
            else if (kind == Kind::Verify)
                thread = std::thread(verifyThread, std::ref(state), index);
            else
                thread = std::thread(fileThread, std::ref(state), kind, index);
            state_->threads.push_back({kind, std::move(thread), false});
        } catch (const std::system_error&) {
            // Threads already started stay listed and counted at their gates, and stop or the
            // destructor ends them.
            return false;
        }
        if (isServing(kind))
            ++state_->runningServing;
        else
            ++state_->runningTimers;
    }
    return true;
}

void WorkerThreads::releaseServing() {
    std::lock_guard lock(state_->mutex);
    state_->servingReleased = true;
    state_->changed.notify_all();
}

void WorkerThreads::releaseVerify() {
    std::lock_guard lock(state_->mutex);
    state_->verifyReleased = true;
    state_->changed.notify_all();
}

// True when all threads ended in time and were joined, false when one or more had to be detached.
// After an explicit stop the list is empty, so the destructor's own call returns at once.
bool WorkerThreads::stop(const std::function<void()>& whileWaiting) {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    if (state.threads.empty()) return true;
    // Waits up to the limit for `done`, giving `whileWaiting` its turns
    // without the lock.
    auto waitFor = [&](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + kStopWait;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            // wait_for gives up the lock while waiting, which ended needs in order to lower the
            // count.
            state.changed.wait_for(lock, kWaitingTurn, done);
            if (whileWaiting && !done()) {
                lock.unlock();
                whileWaiting();
                lock.lock();
            }
        }
    };
    // The request threads go on answering during this phase. A verify pass under way watches
    // agentFlags().stopRequested and not this flag, so that one must be set too for the pass to
    // end early.
    state.stopTimers = true;
    state.changed.notify_all();
    waitFor([&] { return state.runningTimers == 0; });
    state.stopping = true;
    state.changed.notify_all();
    // If the request threads were never released, none is waiting in the driver, and `stopping`
    // alone gets them out of waitGate.
    const bool anyServing = state.servingReleased;
    lock.unlock();
    // The driver releases each waiting call with a quit request (the stream
    // thread's with its quit code).
    if (anyServing) SKShutdown();
    lock.lock();
    waitFor([&] { return state.runningServing == 0; });
    bool all = true;
    std::vector<std::thread> finished;
    for (State::Entry& entry : state.threads) {
        if (entry.ended) {
            finished.push_back(std::move(entry.thread));
        } else {
            all = false;
            // It holds the state through the shared pointer below.
            entry.thread.detach();
        }
    }
    state.threads.clear();
    lock.unlock();
    // These threads have already marked themselves ended, so each join waits only for the thread
    // function to return.
    for (std::thread& thread : finished) thread.join();
    if (!all) {
        // A thread still inside a call keeps using the state: keep it alive.
        static std::vector<std::shared_ptr<State>> keptAlive;
        keptAlive.push_back(state_);
    }
    return all;
}

}  // namespace osv::korvid
