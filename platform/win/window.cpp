/*
 * Gives windows an endpoint in the run folder and carries messages to them. A window is published
 * as a listening socket and a locked description; the lock, held as long as its process lives,
 * tells live endpoints from stale ones. A message to a window of this process goes through the
 * in-memory table straight into the owner thread's queue, and other messages travel as packets
 * over a connection kept per thread and window. A thread that waits for an answer and has windows
 * of its own pumps its queue meanwhile. Teardown unpublishes first and closes the descriptors
 * afterwards on the owner's thread.
 */
#include "platform/win/window.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <system_error>

#include "platform/win/machine_root.h"
#include "platform/win/text.h"
#include "platform/win/unique_fd.h"
#include "platform/win/unix_socket.h"
#include "platform/win/window_system.h"

namespace osv::win {
namespace fs = std::filesystem;
using detail::Incoming;
using detail::Packet;
using detail::ThreadQueue;
using detail::WindowState;

namespace {

// ---- names in the run folder --------------------------------------------

std::string hex8(Hwnd h) {
    // Eight digits and the terminating zero fill the nine bytes. The padding matters: 0x12345
    // becomes "00012345", and liveWindows recognises descriptions by this fixed width.
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", h);
    return buf;
}
fs::path socketPath(const fs::path& runDir, Hwnd h) {
    return runDir / ("wnd-" + hex8(h) + ".sock");
}
fs::path infoPath(const fs::path& runDir, Hwnd h) {
    return runDir / ("wnd-" + hex8(h) + ".info");
}

bool isBroadcast(Hwnd h) {
    return h == kBroadcastWindow || h == kBroadcastWindowShort;
}

// A description is split at line breaks, so one inside a class name or title would shift the
// fields after it.
std::string oneLine(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

// ---- endpoint descriptions ----------------------------------------------

struct Description {
    Hwnd hwnd = 0;
    std::string className;
    std::string title;
};

// Three lines, each closed by a line break: process id, class name, title. readDescription takes
// the third break as the sign that the text is complete.
std::string describe(const std::string& className, const std::string& title) {
    return std::to_string(::getpid()) + "\n" + oneLine(className) + "\n" + oneLine(title) + "\n";
}

// Writes a description into a new private file under a temporary name and
// locks it (shared) for the life of the window. Returns the descriptor
// (invalid, errno set, on failure).
UniqueFd writeDescription(const fs::path& runDir, const std::string& text, fs::path& tmpOut) {
    // Process id and counter keep concurrent threads and processes apart. A file left by an
    // earlier process with the same id can still collide; O_EXCL reports that and the next number
    // is tried.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmpOut = runDir / (".wnd-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp");
        UniqueFd fd(::open(tmpOut.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == EEXIST) continue;
            return {};
        }
        // The lock belongs to the open file, not to its name, so it survives the later rename and
        // ends when the descriptor is closed, also when the process dies.
        if (::flock(fd.get(), LOCK_SH) != 0 ||
            ::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            int err = errno;
            ::unlink(tmpOut.c_str());
            fd.reset();
            errno = err;
            return {};
        }
        return fd;
    }
    errno = EEXIST;
    return {};
}

// Opens a window's description. Invalid when it is missing, and also when no
// process holds it any more, in which case the endpoint is removed.
UniqueFd openLiveDescription(const fs::path& runDir, Hwnd h) {
    fs::path info = infoPath(runDir, h);
    UniqueFd fd(::open(info.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    // The living owner holds a shared lock, which makes this exclusive request fail at once.
    // Failure is therefore the normal result for a live window, and it works for windows of this
    // process too, because the file was opened separately.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        // Stale: its process died. The description goes first, so that nobody
        // can bind a new socket under this handle before it is gone.
        ::unlink(info.c_str());
        ::unlink(socketPath(runDir, h).c_str());
        return {};
    }
    return fd;
}

std::optional<Description> readDescription(int fd, Hwnd h) {
    std::string text;
    char buf[1024];
    ssize_t n;
    // Reading at an explicit offset starts at the beginning whatever the descriptor's position is.
    while ((n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()))) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    // The ends of the three lines; a missing one carries npos on to the last test. For
    // "42\nMain\nHello\n" they are 2, 7 and 13, which gives the class name "Main" (4 characters
    // from 3) and the title "Hello" (5 from 8).
    std::size_t a = text.find('\n');
    std::size_t b = a == std::string::npos ? a : text.find('\n', a + 1);
    std::size_t c = b == std::string::npos ? b : text.find('\n', b + 1);
    if (c == std::string::npos) return std::nullopt;
    return Description{h, text.substr(a + 1, b - a - 1), text.substr(b + 1, c - b - 1)};
}

// Whether the process named in an unpublished description's name
// (".wnd-<pid>-<n>.tmp") still runs. A name that names no process counts as
// dead.
bool creatorAlive(const std::string& name) {
    // The id starts after the five characters of ".wnd-": in ".wnd-42-7.tmp" the next dash is at
    // 7, so two characters are taken. Without a second dash the rest of the name is taken and
    // fails the number check below.
    const std::string digits = name.substr(5, name.find('-', 5) - 5);
    char* end = nullptr;
    const long pid = std::strtol(digits.c_str(), &end, 10);
    if (digits.empty() || *end != '\0' || pid <= 0) return false;
    // Signal 0 delivers nothing and only asks whether the process exists. EPERM means that it
    // does, but under another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::vector<Description> liveWindows(const fs::path& runDir) {
    std::vector<Description> out;
    DIR* dir = ::opendir(runDir.c_str());
    if (!dir) return out;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
    ::closedir(dir);
    // The names were collected before this loop because it removes entries from the same folder.
    for (const std::string& name : names) {
        // Seventeen is 4 for "wnd-", 8 for the digits and 5 for ".info", as in
        // "wnd-00012345.info"; the suffix thus starts at 12 and the handle at 4.
        if (name.size() == 17 && name.rfind("wnd-", 0) == 0 && name.compare(12, 5, ".info") == 0) {
            Hwnd h = static_cast<Hwnd>(std::strtoul(name.substr(4, 8).c_str(), nullptr, 16));
            UniqueFd fd = openLiveDescription(runDir, h);
            if (!fd) continue;
            if (auto d = readDescription(fd.get(), h)) out.push_back(*d);
        } else if (name.rfind(".wnd-", 0) == 0 && !creatorAlive(name)) {
            // A description never published: its creator died half-way. The
            // creator's process is asked first: between its exclusive create
            // and its lock, a live creator's file is not locked yet.
            fs::path p = runDir / name;
            UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
            if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) ::unlink(p.c_str());
        }
    }
    return out;
}

// ---- the process's own windows -------------------------------------------

struct WindowTable {
    std::mutex lock;
    std::unordered_map<Hwnd, std::shared_ptr<WindowState>> windows;
};
WindowTable& table() {
    static WindowTable* t = new WindowTable;  // outlives every thread's queue
    return *t;
}

// The table covers every root this process has used, so a handle counts only when its window was
// made under the run folder asked for. On nullptr callers take the route through the endpoint
// files.
std::shared_ptr<WindowState> localWindow(Hwnd h, const fs::path& runDir) {
    auto& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.windows.find(h);
    if (it == t.windows.end() || it->second->runDir.native() != runDir.native()) return nullptr;
    return it->second;
}

Hwnd randomHandle() {
    // The generator is shared by all threads and changes with each draw.
    static std::mutex lock;
    static std::mt19937 gen{std::random_device{}()};
    std::lock_guard guard(lock);
    // Positive, and clear of the small values and of the broadcast handles.
    return std::uniform_int_distribution<Hwnd>(0x00010000u, 0x7FFFFFFFu)(gen);
}

// ---- connections to other processes' windows -----------------------------

struct ClientConnection {
    UniqueFd fd;
    std::uint64_t nextSeq = 1;
    // The timeout last set on the socket. -1 means none yet, so the first blocking wait sets one.
    long receiveTimeoutMs = -1;
    std::set<std::uint64_t> waiting;                          // sends still waited for
    std::map<std::uint64_t, std::optional<LResult>> answers;  // arrived out of turn
};

// Each thread keeps one connection per window it talks to, so the messages
// it posts to a window arrive in the order posted.
using Connections = std::unordered_map<Hwnd, std::unique_ptr<ClientConnection>>;

// What a message call needs of the current machine root, worked out once per
// thread and root: path arithmetic would otherwise cost more than the send.
struct RootContext {
    const MachineRoot* root = nullptr;
    const char* envKeys[3] = {};
    fs::path runDir;
    Connections* connections = nullptr;
};

RootContext& currentRoot() {
    // Connections are kept per run folder, so a thread that switches roots and back finds its old
    // ones again. Growing the map does not move its elements, which keeps the pointer in the
    // context valid.
    thread_local std::unordered_map<std::string, Connections> clients;
    thread_local RootContext context;
    // The root follows the environment (see MachineRoot::current()). setenv
    // never reuses a value's storage for another value, so unchanged pointers
    // mean an unchanged root and the lookup can be skipped.
    const char* keys[3] = {std::getenv("OSTRIVAL_ROOT"), nullptr, nullptr};
    // The two fallbacks are looked up only when the first variable is unset or empty; otherwise
    // their slots stay null and changes to them do not disturb the cached root.
    if (!keys[0] || !*keys[0]) {
        keys[1] = std::getenv("XDG_DATA_HOME");
        keys[2] = std::getenv("HOME");
    }
    if (context.root && std::equal(keys, keys + 3, context.envKeys)) return context;
    std::copy(keys, keys + 3, context.envKeys);
    const MachineRoot& root = MachineRoot::current();
    if (context.root != &root) {
        context.root = &root;
        context.runDir = root.runDir();
        context.connections = &clients[context.runDir.native()];
    }
    return context;
}

ClientConnection* connectTo(RootContext& ctx, Hwnd h) {
    // A kept connection is not tested here. If its peer has gone, the next send or receive fails
    // and the caller drops it.
    if (auto it = ctx.connections->find(h); it != ctx.connections->end()) return it->second.get();
    fs::path path = socketPath(ctx.runDir, h);
    UniqueFd fd = connectUnix(path, SOCK_SEQPACKET);
    if (!fd) {
        openLiveDescription(ctx.runDir, h);  // removes the endpoint of a dead process
        return nullptr;
    }
    // A post waits at most this long for room in a receiver's queue.
    timeval tv{10, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    auto c = std::make_unique<ClientConnection>();
    c->fd = std::move(fd);
    // The map owns the connection through a unique_ptr, so this pointer stays good when nested
    // sends add entries, until the entry is dropped.
    ClientConnection* raw = c.get();
    (*ctx.connections)[h] = std::move(c);
    return raw;
}

void dropConnection(RootContext& ctx, Hwnd h) {
    ctx.connections->erase(h);
}

bool sendPacket(ClientConnection& c, const Packet& p) {
    std::uint8_t buf[detail::kPacketSize];
    detail::encodePacket(p, buf);
    for (;;) {
        // A closed peer must give an error here, not a SIGPIPE that ends the process. When the
        // send timeout runs out the call fails as well, and the callers then drop the connection.
        ssize_t n = ::send(c.fd.get(), buf, sizeof buf, MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(sizeof buf)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// Reads one packet; false when the connection ended or failed (EAGAIN: no
// packet, true with nothing recorded).
bool receiveOne(ClientConnection& c, int flags) {
    // The spare byte exposes a packet that is too long: it reads as one byte more than the right
    // size and is skipped, instead of being cut to fit and taken for a valid one.
    std::uint8_t buf[detail::kPacketSize + 1];
    ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, flags);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (n == 0) return false;
    if (n != static_cast<ssize_t>(detail::kPacketSize)) return true;
    Packet p = detail::decodePacket(buf);
    // An entry holding nullopt means the other side answered without a result, while no entry
    // means no answer yet. Replies nobody waits for are discarded, so late ones cannot pile up.
    if (p.kind == detail::kPacketReply && c.waiting.count(p.seq))
        c.answers[p.seq] = p.ok ? std::optional<LResult>(static_cast<LResult>(p.lparam)) : std::nullopt;
    return true;  // answers to sends that timed out are dropped here
}

// Sends one numbered packet and waits for the reply with the same number. The number is needed
// because sends can nest on one connection: while send 5 waits, a procedure run by the pump may
// issue send 6 to the same window, read answer 5 first and leave it in the map for the outer call.
std::optional<LResult> sendRemote(RootContext& ctx, Hwnd h, Msg msg, WParam wp, LParam lp,
                                  std::chrono::milliseconds timeout) {
    ClientConnection* c = connectTo(ctx, h);
    if (!c) return std::nullopt;
    Packet p;
    p.kind = detail::kPacketSend;
    p.msg = msg;
    p.seq = c->nextSeq++;
    p.wparam = wp;
    p.lparam = lp;
    if (!sendPacket(*c, p)) {
        dropConnection(ctx, h);
        return std::nullopt;
    }
    const std::uint64_t seq = p.seq;
    c->waiting.insert(seq);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<LResult> result;
    bool failed = false;
    for (;;) {
        // Looked up before waiting, since a nested send may already have read our answer and no
        // further packet would come.
        if (auto a = c->answers.find(seq); a != c->answers.end()) {
            result = a->second;
            c->answers.erase(a);
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        // A timeout is not a failure of the connection: it stays open, and the number is taken out
        // of the waiting set below. With a timeout of zero the message is sent but the answer is
        // not awaited.
        if (left.count() <= 0) break;
        if (ThreadQueue* own = ThreadQueue::currentWithWindows()) {
            // Keep serving messages sent to our own windows meanwhile.
            pollfd fds[2] = {{c->fd.get(), POLLIN, 0}, {own->fd(), POLLIN, 0}};
            // The cast cuts fractions off, so 1.7 ms left reads as 1 and poll gets 2; this keeps
            // it from returning before the deadline.
            int rc = ::poll(fds, 2, static_cast<int>(left.count()) + 1);
            if (rc < 0 && errno != EINTR) {
                failed = true;
                break;
            }
            // This can run window procedures, which may send to the same window and drop the
            // connection. Nothing may be read through the pointer again until the check below has
            // passed.
            if (rc > 0 && (fds[1].revents & POLLIN)) own->pump(0);
            // Our connection may have been dropped by a nested send that failed.
            if (auto it = ctx.connections->find(h); it == ctx.connections->end() || it->second.get() != c) {
                failed = true;
                break;
            }
            // Must not block: a nested send may have taken the packet that poll reported.
            if (rc > 0 && fds[0].revents && !receiveOne(*c, MSG_DONTWAIT)) {
                failed = true;
                break;
            }
        } else {
            // A thread without windows has nothing to serve and blocks in the receive itself, with
            // the limit set on the socket: 1500 ms becomes 1 s and 500000 µs. The option is set
            // again only when the timeout differs from the last one.
            if (c->receiveTimeoutMs != timeout.count()) {
                timeval tv{static_cast<time_t>(timeout.count() / 1000),
                           static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
                ::setsockopt(c->fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                c->receiveTimeoutMs = static_cast<long>(timeout.count());
            }
            // When the socket's timeout expires this still returns true, and the deadline check at
            // the top ends the loop.
            if (!receiveOne(*c, 0)) {
                failed = true;
                break;
            }
        }
    }
    if (failed) {
        // A nested send may have replaced the connection under this handle already; the new one
        // must stay.
        if (auto it = ctx.connections->find(h); it != ctx.connections->end() && it->second.get() == c)
            dropConnection(ctx, h);
    } else {
        c->waiting.erase(seq);
    }
    return result;
}

// Success means that the packet was handed to the socket, not that the procedure has run.
bool postRemote(RootContext& ctx, Hwnd h, Msg msg, WParam wp, LParam lp) {
    ClientConnection* c = connectTo(ctx, h);
    if (!c) return false;
    Packet p;
    p.kind = detail::kPacketPost;
    p.msg = msg;
    p.wparam = wp;
    p.lparam = lp;
    if (!sendPacket(*c, p)) {
        dropConnection(ctx, h);
        return false;
    }
    return true;
}

// Delivers to a window of this process without a socket: directly on the owner's thread, otherwise
// as a queue item whose reply object the sender waits on. The timeout does not limit a direct
// call.
std::optional<LResult> sendLocal(const std::shared_ptr<WindowState>& w, Msg msg, WParam wp, LParam lp,
                                 std::chrono::milliseconds timeout) {
    if (!w->alive.load()) return std::nullopt;
    if (w->owner == std::this_thread::get_id()) return detail::callProcedure(*w, msg, wp, lp);
    auto queue = w->queue.lock();
    if (!queue) return std::nullopt;
    // Shared with the queue item, because the owner may still fill it in after this call has timed
    // out and returned.
    auto reply = std::make_shared<detail::SyncReply>();
    ThreadQueue* own = ThreadQueue::currentWithWindows();
    // A thread with windows waits on its queue's descriptor and not on the condition variable, so
    // the reply has to know which queue to wake.
    if (own) reply->waiter = own->shared_from_this();
    Incoming item;
    item.kind = Incoming::Sent;
    item.window = w;
    item.msg = msg;
    item.wparam = wp;
    item.lparam = lp;
    item.reply = reply;
    queue->enqueue(std::move(item));
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lk(reply->lock);
    if (!own) {
        // The predicate covers a reply finished before the wait began as well as spurious
        // wake-ups.
        if (!reply->done.wait_until(lk, deadline, [&] { return reply->finished; })) return std::nullopt;
    } else {
        while (!reply->finished) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            // The lock is released while polling and pumping, so that the answering thread can
            // finish the reply and our own procedures do not run under it.
            lk.unlock();
            pollfd fd{own->fd(), POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count()) + 1) > 0) own->pump(0);
            lk.lock();
        }
    }
    return reply->ok ? std::optional<LResult>(reply->result) : std::nullopt;
}

bool postLocal(const std::shared_ptr<WindowState>& w, Msg msg, WParam wp, LParam lp) {
    if (!w->alive.load()) return false;
    auto queue = w->queue.lock();
    if (!queue) return false;
    Incoming item;
    item.kind = Incoming::Posted;
    item.window = w;
    item.msg = msg;
    item.wparam = wp;
    item.lparam = lp;
    queue->enqueue(std::move(item));
    return true;
}

}  // namespace

namespace detail {

// Works in two stages with a flag each: the window is unpublished once, by whichever thread comes
// first, and its descriptors are closed once, on the owner's thread or here if the queue no longer
// exists. Repeated calls are harmless for that reason.
void teardownWindow(const std::shared_ptr<WindowState>& w, bool onOwnerThread) {
    bool unpublish;
    {
        std::lock_guard guard(w->lock);
        if (w->closed) return;
        unpublish = !w->unpublished;
        w->unpublished = true;
    }
    // From here on local sends and posts are refused, before the names disappear.
    w->alive.store(false);
    if (unpublish) {
        {
            auto& t = table();
            std::lock_guard guard(t.lock);
            auto it = t.windows.find(w->hwnd);
            if (it != t.windows.end() && it->second == w) t.windows.erase(it);
        }
        // The description first: see openLiveDescription.
        ::unlink(infoPath(w->runDir, w->hwnd).c_str());
        ::unlink(socketPath(w->runDir, w->hwnd).c_str());
    }
    std::shared_ptr<ThreadQueue> q = w->queue.lock();
    if (q && !onOwnerThread) {
        // Its descriptors are in the owner's epoll set: the owner closes them.
        Incoming item;
        // The item shares ownership of the window, which keeps its state alive until the owner
        // gets to it.
        item.kind = Incoming::Teardown;
        item.window = w;
        q->enqueue(std::move(item));
        return;
    }
    // The queue lets go of the window while its descriptors are still open; they are closed only
    // after that.
    if (q) q->removeWindow(*w);
    std::lock_guard guard(w->lock);
    w->listenFd.reset();
    w->infoFd.reset();
    w->closed = true;
}

}  // namespace detail

// ---- Window ----------------------------------------------------------------

Window::Window(std::string className, std::string title, WindowProc proc) {
    auto s = std::make_shared<State>();
    s->className = std::move(className);
    s->title = std::move(title);
    s->proc = std::move(proc);
    s->runDir = MachineRoot::current().runDir();
    s->owner = std::this_thread::get_id();
    std::shared_ptr<ThreadQueue> queue = ThreadQueue::current();
    s->queue = queue;

    // The order of each attempt matters. The description is locked before it gets its public name,
    // so nobody takes it for stale, and it gets that name last, so whoever finds it finds a socket
    // that already listens.
    const std::string text = describe(s->className, s->title);
    for (int attempt = 0;; ++attempt) {
        if (attempt == 100) throw std::system_error(EEXIST, std::generic_category(), "no free window handle");
        Hwnd h = randomHandle();
        fs::path tmp;
        UniqueFd info = writeDescription(s->runDir, text, tmp);
        if (!info) throw std::system_error(errno, std::generic_category(), "window description");
        UniqueFd sock(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!sock) {
            int err = errno;
            ::unlink(tmp.c_str());
            throw std::system_error(err, std::generic_category(), "socket");
        }
        fs::path sockPath = socketPath(s->runDir, h);
        int rc = bindUnixSocket(sock.get(), sockPath);
        if (rc == 0) rc = ::listen(sock.get(), 128);
        // The rename refuses to replace an existing description, so a handle that is in use
        // reports EEXIST and keeps its owner.
        if (rc == 0)
            rc = ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, infoPath(s->runDir, h).c_str(),
                             RENAME_NOREPLACE);
        if (rc != 0) {
            int err = errno;
            if (err != EADDRINUSE) ::unlink(sockPath.c_str());  // ours: bound, then lost the name
            ::unlink(tmp.c_str());
            if (err == EADDRINUSE || err == EEXIST) continue;  // the handle is taken: draw again
            throw std::system_error(err, std::generic_category(), "window endpoint");
        }
        s->hwnd = h;
        s->listenFd = std::move(sock);
        s->infoFd = std::move(info);
        break;
    }
    {
        auto& t = table();
        std::lock_guard guard(t.lock);
        t.windows[s->hwnd] = s;
    }
    queue->addWindow(s);
    // Set only once the queue knows the window, and before kWmCreate, so the procedure can already
    // use its own handle.
    s->alive.store(true);
    state_ = s;
    // A refused window is torn down without a kWmDestroy.
    if (detail::callProcedure(*s, kWmCreate, 0, 0) == -1) {
        detail::teardownWindow(s, true);
        state_.reset();
    }
}

Window::~Window() {
    destroy();
}

Hwnd Window::handle() const {
    // The state can outlive the window, for instance after defWindowProc closed it, so the flag
    // decides and not the pointer alone.
    return state_ && state_->alive.load() ? state_->hwnd : 0;
}

const std::string& Window::className() const {
    static const std::string none;
    return state_ ? state_->className : none;
}

std::string Window::title() const {
    if (!state_) return {};
    std::lock_guard guard(state_->lock);
    return state_->title;
}

void Window::setTitle(const std::string& title) {
    if (!state_ || !state_->alive.load()) return;
    // A new locked description replaces the old one in one rename, so that
    // readers never see it half written nor unlocked.
    fs::path tmp;
    UniqueFd info = writeDescription(state_->runDir, describe(state_->className, title), tmp);
    if (!info) return;
    // Teardown marks the window unpublished under this same lock and unlinks afterwards. Either
    // the rename comes first and its file is removed with the rest, or the mark is seen here; a
    // destroyed window's description cannot come back.
    std::lock_guard guard(state_->lock);
    if (state_->unpublished || ::rename(tmp.c_str(), infoPath(state_->runDir, state_->hwnd).c_str()) != 0) {
        ::unlink(tmp.c_str());
        return;
    }
    // Closes the old description, whose name has already passed to the new file.
    state_->infoFd = std::move(info);
    state_->title = title;
}

void Window::destroy() {
    if (!state_) return;
    // Taken out of the object first: a procedure that calls destroy() again during kWmDestroy
    // finds nothing to do, and handle() already gives 0.
    auto s = std::move(state_);
    bool onOwner = s->owner == std::this_thread::get_id();
    // Skipped when defWindowProc has already destroyed the window, so kWmDestroy is not sent
    // twice. Off the owner's thread the procedure is not called at all.
    if (onOwner && s->alive.load()) detail::callProcedure(*s, kWmDestroy, 0, 0);
    detail::teardownWindow(s, onOwner);
}

// ---- finding and messaging -------------------------------------------------

Hwnd findWindow(std::string_view className, std::string_view title) {
    // The order is that of the folder listing, not of creation. An empty class name or title
    // matches every window.
    for (const Description& d : liveWindows(MachineRoot::current().runDir())) {
        if (!className.empty() && !equalsNoCase(d.className, className)) continue;
        if (!title.empty() && !equalsNoCase(d.title, title)) continue;
        return d.hwnd;
    }
    return 0;
}

bool isWindow(Hwnd hwnd) {
    if (hwnd == 0 || isBroadcast(hwnd)) return false;
    fs::path runDir = MachineRoot::current().runDir();
    if (auto w = localWindow(hwnd, runDir)) return w->alive.load();
    // The lock on the description answers the question without connecting to the window.
    return openLiveDescription(runDir, hwnd).valid();
}

std::optional<LResult> sendMessage(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam,
                                   std::chrono::milliseconds timeout) {
    if (hwnd == 0) return std::nullopt;
    RootContext& ctx = currentRoot();
    if (isBroadcast(hwnd)) {
        // The windows are served one after another, each with the full timeout: three that hang
        // cost 180 s at the default of 60 s.
        for (const Description& d : liveWindows(ctx.runDir))
            sendMessage(d.hwnd, msg, wparam, lparam, timeout);
        return 0;
    }
    if (auto w = localWindow(hwnd, ctx.runDir)) return sendLocal(w, msg, wparam, lparam, timeout);
    return sendRemote(ctx, hwnd, msg, wparam, lparam, timeout);
}

bool postMessage(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam) {
    if (hwnd == 0) return false;
    RootContext& ctx = currentRoot();
    if (isBroadcast(hwnd)) {
        for (const Description& d : liveWindows(ctx.runDir)) postMessage(d.hwnd, msg, wparam, lparam);
        // True even when single windows could not be reached or none exists.
        return true;
    }
    if (auto w = localWindow(hwnd, ctx.runDir)) return postLocal(w, msg, wparam, lparam);
    return postRemote(ctx, hwnd, msg, wparam, lparam);
}

LResult defWindowProc(Hwnd hwnd, Msg msg, WParam, LParam) {
    if (msg == kWmClose) {
        std::shared_ptr<WindowState> w;
        {
            auto& t = table();
            std::lock_guard guard(t.lock);
            auto it = t.windows.find(hwnd);
            if (it != t.windows.end()) w = it->second;
        }
        // The table's lock is free again here; teardownWindow takes it itself and would otherwise
        // deadlock. A call from a thread other than the owner's changes nothing.
        if (w && w->owner == std::this_thread::get_id()) {
            if (w->alive.load()) detail::callProcedure(*w, kWmDestroy, 0, 0);
            detail::teardownWindow(w, true);
        }
    }
    return 0;
}

}  // namespace osv::win
