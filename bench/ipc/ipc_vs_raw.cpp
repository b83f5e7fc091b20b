// Measures the platform layer's cross-process pieces beside the primitive each
// one wraps, in the same run, and prints one line per comparison:
//   <name> ours=<ops/s> baseline=<ops/s> ratio=<ours/baseline>
// The baselines: a SOCK_SEQPACKET Unix socket used directly (what a window
// endpoint is), and a robust, recursive, process-shared pthread mutex in
// shared memory used directly (what a named mutex is). Ours takes the mutex
// with the 1000 ms limit the audit log uses; the uncontended baseline takes
// it without a limit (nothing to wait for), the contended one with the same
// limit (pthread_mutex_timedlock), since the wait is the work measured there.
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/win/machine_root.h"
#include "platform/win/message_loop.h"
#include "platform/win/messages.h"
#include "platform/win/named_mutex.h"
#include "platform/win/shared_memory.h"
#include "platform/win/window.h"

// One executable plays both sides of the comparisons: main starts copies of itself whose first
// argument selects a peer role, and the copies answer messages, echo or count packets, or contend
// for a mutex. Socket and window peers report that they are ready by a line on their stdout, the
// mutex peers through a counter in shared memory, and timing begins after that. The measuring
// functions return operations per second, which compare collects for ours and the baseline. Peers
// find the same machine root through the environment passed on here, so OSTRIVAL_ROOT must be set
// before the first one is spawned.
extern char** environ;

using namespace osv::win;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// These numbers are the agreement between the measuring process and peerWindow: kReset zeroes the
// peer's counter, kStream raises it by one, kCount reads it back and kEcho returns its argument
// plus one.
constexpr Msg kEcho = kWmUser + 1;
constexpr Msg kStream = kWmUser + 2;
constexpr Msg kCount = kWmUser + 3;
constexpr Msg kReset = kWmUser + 4;

// Path of this executable, which main fills in before anything can call spawnSelf.
std::string self;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Starts this program again with the given arguments and returns its pid, which the caller must
// reap. With stdoutFd, the child's stdout becomes a pipe and the caller receives the read end. The
// arguments are taken by value because argv needs writable strings that stay in place until the
// spawn.
pid_t spawnSelf(std::vector<std::string> args, int* stdoutFd = nullptr) {
    args.insert(args.begin(), self);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int pipeFds[2] = {-1, -1};
    if (stdoutFd) {
        // Close-on-exec keeps both pipe ends out of later children; the copy made on descriptor 1
        // does not inherit the flag, so it survives the exec.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) std::exit(1);
        posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
    }
    pid_t pid;
    if (posix_spawn(&pid, self.c_str(), &fa, nullptr, argv.data(), environ) != 0) std::exit(1);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its own write end, or a child that dies before printing would never
    // produce end of file and readLineFrom would block.
    if (stdoutFd) {
        ::close(pipeFds[1]);
        *stdoutFd = pipeFds[0];
    }
    return pid;
}

// Reads byte by byte so that nothing after the newline is consumed. End of file or an error ends
// the line too, so an empty result means the peer printed nothing.
std::string readLineFrom(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// Asks the process to end and then reaps it. A child that has already exited keeps its pid until
// waitpid, so the signal cannot hit an unrelated process.
void finish(pid_t pid) {
    ::kill(pid, SIGTERM);
    int st;
    ::waitpid(pid, &st, 0);
}

// A peer process, ended (and its socket, when it has one, removed) on every
// way out, so that a failed run leaves nothing that would stop the next.
struct Peer {
    pid_t pid;
    fs::path socket;
    Peer(pid_t p, fs::path s = {}) : pid(p), socket(std::move(s)) {}
    ~Peer() {
        finish(pid);
        if (!socket.empty()) ::unlink(socket.c_str());
    }
    // A copy would signal and reap the same pid a second time, when the number may already belong
    // to another process.
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
};

// Returns 1 so that callers can report and leave in one statement, with the value serving as exit
// status.
int failed(const std::string& what) {
    std::fprintf(stderr, "ipc-vs-raw: %s\n", what.c_str());
    return 1;
}

// A connection to a raw peer's socket, or -1 after saying why.
int connectRaw(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Copying at most one byte less than the field into a zeroed structure keeps the path
    // terminated.
    path.string().copy(a.sun_path, sizeof a.sun_path - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    failed("cannot reach the socket peer at " + path.string() + ": " + std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return -1;
}

// ---- peers -------------------------------------------------------------------

int peerWindow() {
    // The counter lives in the peer and is captured by reference, so it must outlive the window;
    // being declared first, it is destroyed after it.
    long count = 0;
    Window w("OSV_BENCH", "", [&](Hwnd h, Msg m, WParam wp, LParam lp) -> LResult {
        switch (m) {
            case kEcho:
                return static_cast<LResult>(wp) + 1;
            case kStream:
                ++count;
                return 0;
            case kCount:
                return count;
            case kReset:
                count = 0;
                return 0;
            default:
                return defWindowProc(h, m, wp, lp);
        }
    });
    // The handle is printed in hexadecimal, and main parses it with base 16. The flush is needed
    // because stdout is a pipe here and would otherwise hold the line back while the loop runs.
    std::printf("%x\n", w.handle());
    std::fflush(stdout);
    return runMessageLoop();
}

// Echoes 32-byte packets, or (sink) answers one packet after every `n` read.
int peerRaw(const std::string& path, bool sink) {
    int l = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    // A socket an earlier run left (its peer killed) is taken over.
    ::unlink(path.c_str());
    if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 4) != 0)
        return failed("cannot listen on " + path + ": " + std::strerror(errno));
    // Printed after listen has succeeded, so a parent that waits for this line can connect at
    // once.
    std::printf("ready\n");
    std::fflush(stdout);
    int c = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    std::uint8_t buf[33];
    std::uint64_t expected = 0, got = 0;
    for (;;) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        // The parent closing its connection gives 0 here, which is the normal end of this peer.
        if (n <= 0) return 0;
        if (!sink) {
            ::send(c, buf, 32, MSG_NOSIGNAL);
            continue;
        }
        // A packet starting with 1 carries the stream length at offset 8 and is not counted
        // itself. For a length of 3, the third data packet makes got equal expected and triggers
        // the single answer.
        if (buf[0] == 1) {  // a new stream: its length follows
            std::memcpy(&expected, buf + 8, 8);
            got = 0;
        } else if (++got == expected) {
            ::send(c, buf, 32, MSG_NOSIGNAL);
        }
    }
}

// Shared between the measuring process and the contending peers. The two atomics form the starting
// gate; counter is a plain integer because it is changed under the mutex being measured, which is
// the named mutex for "ours" and the one in this block otherwise.
struct RawMutexBlock {
    pthread_mutex_t mutex;
    std::atomic<int> ready;
    std::atomic<int> go;
    std::uint64_t counter;
};

// Must run once, before a peer uses the mutex. The attributes are copied into the mutex at
// initialisation, so they can be destroyed right after.
void initRawMutex(pthread_mutex_t* m) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
}

// The creator truncates and resizes the object, which leaves it zero-filled; peers open it by name
// without touching its contents. The mapping stays valid after the descriptor is closed.
RawMutexBlock* mapRawBlock(const std::string& name, bool create) {
    int fd = ::shm_open(name.c_str(), O_RDWR | (create ? O_CREAT | O_TRUNC : 0) | O_CLOEXEC, 0600);
    if (fd < 0) std::exit(1);
    // Without this the object would have length zero, and touching the mapping would raise SIGBUS.
    if (create && ::ftruncate(fd, sizeof(RawMutexBlock)) != 0) std::exit(1);
    void* p = ::mmap(nullptr, sizeof(RawMutexBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return static_cast<RawMutexBlock*>(p);
}

// Contends for the mutex `rounds` times once `go` is set.
int peerContend(const std::string& kind, const std::string& blockName, long rounds) {
    RawMutexBlock* block = mapRawBlock(blockName, false);
    if (kind == "ours") {
        // Opened before reporting ready, so that the cost of opening stays out of the measured
        // time.
        NamedMutex m = NamedMutex::openOrCreate("OSV_BENCH_MUTEX");
        block->ready.fetch_add(1);
        // Spins instead of sleeping, so the peers start close together once go is set.
        while (!block->go.load()) {
        }
        for (long i = 0; i < rounds; ++i) {
            m.lock(std::chrono::milliseconds(1000));
            // Incremented while holding the lock, so a failure of mutual exclusion can show up as
            // a total that is too small.
            ++block->counter;
            m.unlock();
        }
    } else {
        block->ready.fetch_add(1);
        while (!block->go.load()) {
        }
        // The same work: a wait of at most 1000 ms for each lock.
        for (long i = 0; i < rounds; ++i) {
            timespec deadline;
            // pthread_mutex_timedlock takes an absolute CLOCK_REALTIME time, so the deadline has
            // to be worked out anew for each round.
            clock_gettime(CLOCK_REALTIME, &deadline);
            deadline.tv_sec += 1;
            pthread_mutex_timedlock(&block->mutex, &deadline);
            ++block->counter;
            pthread_mutex_unlock(&block->mutex);
        }
    }
    return 0;
}

// ---- measurements ---------------------------------------------------------------

double sendRoundTripOurs(Hwnd h, long n) {
    // The peer answers with the argument plus one, so sending 5 must return 6. A different answer,
    // or none within 10 seconds, ends the program with status 3.
    auto t0 = Clock::now();
    for (long i = 0; i < n; ++i)
        if (sendMessage(h, kEcho, static_cast<WParam>(i), 0, std::chrono::seconds(10)) != i + 1) std::exit(3);
    return n / seconds(Clock::now() - t0);
}

double sendRoundTripRaw(int fd, long n) {
    // One byte longer than a packet, so an oversized packet is received as 33 bytes and fails the
    // length check instead of being cut to 32.
    std::uint8_t buf[33] = {};
    auto t0 = Clock::now();
    for (long i = 0; i < n; ++i) {
        std::memcpy(buf + 8, &i, 8);
        if (::send(fd, buf, 32, MSG_NOSIGNAL) != 32 || ::recv(fd, buf, sizeof buf, 0) != 32) std::exit(3);
    }
    return n / seconds(Clock::now() - t0);
}

double postStreamOurs(Hwnd h, long n) {
    // The reset waits for its reply, so the counter is zero before the first message is posted.
    sendMessage(h, kReset, 0, 0);
    auto t0 = Clock::now();
    for (long i = 0; i < n; ++i)
        if (!postMessage(h, kStream, static_cast<WParam>(i), 0)) std::exit(3);
    if (std::getenv("OSV_BENCH_DEBUG"))
        std::fprintf(stderr, "posting %.0f/s\n", n / seconds(Clock::now() - t0));
    // Posting returns before the message is handled, so the clock runs until the peer has counted
    // n of them. A query without an answer becomes -1 and is repeated.
    while (sendMessage(h, kCount, 0, 0).value_or(-1) < n) {
    }
    return n / seconds(Clock::now() - t0);
}

// Sends hand-built packets to the window's own socket, leaving out postMessage, to show what that
// call adds. The socket name comes from the handle: 0x1a gives wnd-0000001a.sock.
double postStreamDirect(Hwnd h, long n) {
    char name[32];
    std::snprintf(name, sizeof name, "wnd-%08x.sock", h);
    fs::path p = MachineRoot::current().runDir() / name;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    p.string().copy(a.sun_path, sizeof a.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::exit(5);
    sendMessage(h, kReset, 0, 0);
    std::uint8_t buf[32] = {};
    // The packet carries 2 in its first byte and the message number at offset 4; the remaining
    // bytes stay zero.
    buf[0] = 2;
    std::uint32_t msg = kStream;
    std::memcpy(buf + 4, &msg, 4);
    auto t0 = Clock::now();
    for (long i = 0; i < n; ++i)
        if (::send(fd, buf, 32, MSG_NOSIGNAL) != 32) std::exit(3);
    std::fprintf(stderr, "direct posting %.0f/s\n", n / seconds(Clock::now() - t0));
    while (sendMessage(h, kCount, 0, 0).value_or(-1) < n) {
    }
    ::close(fd);
    return n / seconds(Clock::now() - t0);
}

double postStreamRaw(int fd, long n) {
    std::uint8_t buf[33] = {};
    buf[0] = 1;
    std::uint64_t count = static_cast<std::uint64_t>(n);
    std::memcpy(buf + 8, &count, 8);
    ::send(fd, buf, 32, MSG_NOSIGNAL);
    // The first byte must change from 1, or the sink would take the data packets for new stream
    // headers and never answer.
    buf[0] = 2;
    auto t0 = Clock::now();
    for (long i = 0; i < n; ++i)
        if (::send(fd, buf, 32, MSG_NOSIGNAL) != 32) std::exit(3);
    // The sink's single answer comes after it has read packet n, so the time covers delivery and
    // not just sending.
    if (::recv(fd, buf, sizeof buf, 0) != 32) std::exit(3);
    return n / seconds(Clock::now() - t0);
}

double uncontendedOurs(NamedMutex& m, long n) {
    auto t0 = Clock::now();
    for (long i = 0; i < n; ++i) {
        m.lock(std::chrono::milliseconds(1000));  // as the audit log takes it
        m.unlock();
    }
    return n / seconds(Clock::now() - t0);
}

double uncontendedRaw(pthread_mutex_t* m, long n) {
    auto t0 = Clock::now();
    for (long i = 0; i < n; ++i) {
        pthread_mutex_lock(m);
        pthread_mutex_unlock(m);
    }
    return n / seconds(Clock::now() - t0);
}

// Starts two peers, releases them together and measures until both have exited. Block must be the
// mapping of blockName, with its mutex already initialised.
double contended(const std::string& kind, const std::string& blockName, RawMutexBlock* block, long rounds) {
    constexpr int kPeers = 2;
    // Reset before the peers exist: a go left at 1 by the previous run would let them start before
    // the clock does.
    block->ready = 0;
    block->go = 0;
    block->counter = 0;
    std::vector<pid_t> peers;
    for (int i = 0; i < kPeers; ++i)
        peers.push_back(spawnSelf({"peer-contend", kind, blockName, std::to_string(rounds)}));
    while (block->ready.load() < kPeers) ::usleep(100);
    auto t0 = Clock::now();
    block->go = 1;
    for (pid_t p : peers) {
        int st;
        ::waitpid(p, &st, 0);
    }
    // Counts the locks of both peers: 2 times 2,000,000 rounds finished in 2 s is 2,000,000 per
    // second.
    double rate = kPeers * rounds / seconds(Clock::now() - t0);
    // A total that differs means increments were lost or a peer ended early, so the rate would be
    // meaningless and the program stops with status 4.
    if (block->counter != static_cast<std::uint64_t>(kPeers * rounds)) std::exit(4);
    return rate;
}

// Runs ours and the baseline alternately and reports the best run of each:
// on a shared machine the best run is the one least disturbed by others.
void compare(const char* name, int runs, const std::function<double()>& ours,
             const std::function<double()>& base) {
    // OSV_BENCH_ONLY=<name> runs one comparison.
    if (const char* only = std::getenv("OSV_BENCH_ONLY"); only && *only && std::strcmp(only, name) != 0)
        return;
    std::vector<double> o, b;
    ours();  // warm up both
    base();
    for (int i = 0; i < runs; ++i) {
        o.push_back(ours());
        b.push_back(base());
    }
    // The maxima are taken separately, so the two best results may come from different rounds.
    double mo = *std::max_element(o.begin(), o.end()), mb = *std::max_element(b.begin(), b.end());
    std::printf("%s ours=%.0f baseline=%.0f ratio=%.3f\n", name, mo, mb, mo / mb);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    self = fs::canonical("/proc/self/exe").string();
    std::vector<std::string> args(argv + 1, argv + argc);
    // Peer roles are handled before the first argument is read as a number, and before a temporary
    // root would be created.
    if (!args.empty() && args[0] == "peer-window") return peerWindow();
    if (!args.empty() && args[0] == "peer-raw") return peerRaw(args.at(1), args.at(2) == "sink");
    if (!args.empty() && args[0] == "peer-contend")
        return peerContend(args.at(1), args.at(2), std::stol(args.at(3)));

    // A machine root of our own, unless one is given.
    std::string tmpRoot;
    // Has to happen before the run directory is looked up and before the first peer is spawned, so
    // that both sides use the same root.
    if (!std::getenv("OSTRIVAL_ROOT")) {
        std::string t = (fs::temp_directory_path() / "osv-bench-XXXXXX").string();
        if (!::mkdtemp(t.data())) return 1;
        tmpRoot = t;
        ::setenv("OSTRIVAL_ROOT", t.c_str(), 1);
    }
    const int runs = 7;
    // Multiplies the operation counts; values below 1 are raised to 1.
    const long scale = args.empty() ? 1 : std::max(1L, std::stol(args[0]));

    {
        int out;
        Peer peer(spawnSelf({"peer-window"}, &out));
        const std::string handle = readLineFrom(out);
        if (handle.empty()) return failed("the window peer did not start");
        Hwnd h = static_cast<Hwnd>(std::stoul(handle, nullptr, 16));
        {
            fs::path rawPath = MachineRoot::current().runDir() / "raw-echo.sock";
            int rawOut;
            Peer echo(spawnSelf({"peer-raw", rawPath.string(), "echo"}, &rawOut), rawPath);
            // Waits for the ready line; connecting earlier could find no listening socket.
            readLineFrom(rawOut);
            int raw = connectRaw(rawPath);
            if (raw < 0) return 1;
            compare(
                "send_roundtrip", runs, [&] { return sendRoundTripOurs(h, 20000 * scale); },
                [&] { return sendRoundTripRaw(raw, 20000 * scale); });
            ::close(raw);
        }

        fs::path sinkPath = MachineRoot::current().runDir() / "raw-sink.sock";
        int sinkOut;
        Peer sink(spawnSelf({"peer-raw", sinkPath.string(), "sink"}, &sinkOut), sinkPath);
        readLineFrom(sinkOut);
        int rawSink = connectRaw(sinkPath);
        if (rawSink < 0) return 1;
        if (std::getenv("OSV_BENCH_DEBUG"))
            compare(
                "post_direct", runs, [&] { return postStreamDirect(h, 200000 * scale); },
                [&] { return postStreamRaw(rawSink, 200000 * scale); });
        compare(
            "post_stream", runs, [&] { return postStreamOurs(h, 200000 * scale); },
            [&] { return postStreamRaw(rawSink, 200000 * scale); });
        ::close(rawSink);
    }
    {
        NamedMutex ours = NamedMutex::openOrCreate("OSV_BENCH_MUTEX");
        // The pid keeps runs that overlap from sharing one block.
        std::string blockName = "/osv-bench-raw-" + std::to_string(::getpid());
        RawMutexBlock* block = mapRawBlock(blockName, true);
        // The contended peers use this mutex without initialising it, so it must be ready before
        // they start.
        initRawMutex(&block->mutex);
        compare(
            "mutex_uncontended", runs, [&] { return uncontendedOurs(ours, 10000000 * scale); },
            [&] { return uncontendedRaw(&block->mutex, 10000000 * scale); });
        compare(
            "mutex_contended", runs, [&] { return contended("ours", blockName, block, 2000000 * scale); },
            [&] { return contended("raw", blockName, block, 2000000 * scale); });
        ::shm_unlink(blockName.c_str());
    }
    // Removes the root created above, after the peers using it have ended; a root given through
    // the environment is left alone.
    if (!tmpRoot.empty()) fs::remove_all(tmpRoot);
    return 0;
}
