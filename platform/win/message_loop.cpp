/*
 * Gives each thread a queue that carries messages to window procedures, built on one epoll set
 * that watches an eventfd, a timer, the windows' listening sockets and the connections accepted
 * from them. Other threads put work in a locked inbox and wake the eventfd; other processes send
 * fixed-size packets over sockets. pump() collects both: posted messages wait in posted_ for
 * dispatchPosted(), while sent ones run during the pump and are answered. A procedure may run a
 * nested loop, so work is moved out of the shared containers before a procedure is called.
 */
#include "platform/win/message_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/win/peer_trust.h"
#include "platform/win/window_system.h"

namespace osv::win {
namespace detail {

// Writes each field lowest byte first at a fixed offset, whatever the host's byte order or struct
// padding: msg 0x0312 becomes 12 03 00 00 at bytes 4 to 7. Bytes 2 and 3 are zeroed so that no
// uninitialized memory is sent.
void encodePacket(const Packet& p, std::uint8_t* out) {
    auto put = [&](std::size_t at, std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(0, p.kind, 1);
    put(1, p.ok, 1);
    put(2, 0, 2);
    put(4, p.msg, 4);
    put(8, p.seq, 8);
    put(16, p.wparam, 8);
    put(24, static_cast<std::uint64_t>(p.lparam), 8);
}

Packet decodePacket(const std::uint8_t* in) {
    auto get = [&](std::size_t at, int bytes) {
        std::uint64_t v = 0;
        // Widened before the shift: a byte promoted to int could not be shifted by 32 or more.
        for (int i = 0; i < bytes; ++i)
            v |= static_cast<std::uint64_t>(in[at + static_cast<std::size_t>(i)]) << (8 * i);
        return v;
    };
    Packet p;
    p.kind = static_cast<std::uint8_t>(get(0, 1));
    p.ok = static_cast<std::uint8_t>(get(1, 1));
    p.msg = static_cast<std::uint32_t>(get(4, 4));
    p.seq = get(8, 8);
    p.wparam = get(16, 8);
    p.lparam = static_cast<std::int64_t>(get(24, 8));
    return p;
}

// The first call wins and later ones change nothing. The waiter may sleep on the condition
// variable or in its queue's epoll_wait, so both are woken, after the lock is released so that it
// does not wake only to block on it.
void SyncReply::complete(bool success, LResult value) {
    std::shared_ptr<ThreadQueue> w;
    {
        std::lock_guard guard(lock);
        if (finished) return;
        finished = true;
        ok = success;
        result = value;
        w = waiter.lock();
    }
    done.notify_all();
    if (w) w->wake();
}

LResult callProcedure(WindowState& w, Msg msg, WParam wparam, LParam lparam) {
    if (!w.alive.load()) return 0;
    if (w.proc) return w.proc(w.hwnd, msg, wparam, lparam);
    return defWindowProc(w.hwnd, msg, wparam, lparam);
}

namespace {
thread_local std::shared_ptr<ThreadQueue> tlQueue;
}

ThreadQueue::ThreadQueue() {
    epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll_) throw std::system_error(errno, std::generic_category(), "message queue");
    event_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!event_) throw std::system_error(errno, std::generic_category(), "message queue");
    // Made now: when it is needed, no descriptor is left to make it.
    timer_.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!timer_) throw std::system_error(errno, std::generic_category(), "message queue");
    for (int fd : {event_.get(), timer_.get()}) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev);
    }
}

ThreadQueue::~ThreadQueue() {
    // A thread that ends takes its windows with it.
    auto windows = windows_;
    // Loops over a copy because removeWindow() erases from windows_.
    for (auto& w : windows) teardownWindow(w, true);
    connections_.clear();
    std::deque<Incoming> left;
    {
        // Swapped out under the lock and answered outside it. Failing the leftover replies frees
        // threads still waiting for an answer this queue will not give.
        std::lock_guard guard(inboxLock_);
        left.swap(inbox_);
    }
    for (auto& item : left)
        if (item.reply) item.reply->complete(false, 0);
}

std::shared_ptr<ThreadQueue> ThreadQueue::current() {
    if (!tlQueue) tlQueue = std::make_shared<ThreadQueue>();
    return tlQueue;
}

// Unlike current(), makes no queue for a thread that has none.
ThreadQueue* ThreadQueue::currentWithWindows() {
    return tlQueue && tlQueue->hasWindows() ? tlQueue.get() : nullptr;
}

void ThreadQueue::enqueue(Incoming item) {
    {
        std::lock_guard guard(inboxLock_);
        inbox_.push_back(std::move(item));
    }
    wake();
}

void ThreadQueue::wake() {
    std::uint64_t one = 1;
    (void)!::write(event_.get(), &one, sizeof one);
}

void ThreadQueue::addWindow(const std::shared_ptr<WindowState>& w) {
    windows_.push_back(w);
    std::lock_guard guard(w->lock);
    // While accepting is paused, the new listener joins when the others do.
    if (!acceptPaused_) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = w->listenFd.get();
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, w->listenFd.get(), &ev) != 0)
            throw std::system_error(errno, std::generic_category(), "epoll_ctl");
    }
    listeners_[w->listenFd.get()] = w;
}

// Drops the queue's own references to the window, so the caller must hold one of its own to use it
// afterwards.
void ThreadQueue::removeWindow(WindowState& w) {
    for (auto it = windows_.begin(); it != windows_.end();)
        it = it->get() == &w ? windows_.erase(it) : it + 1;
    // Closing a connection makes a sender waiting on it fail at once.
    for (auto it = connections_.begin(); it != connections_.end();)
        it = it->second.window.get() == &w ? connections_.erase(it) : std::next(it);
    for (auto it = listeners_.begin(); it != listeners_.end();)
        it = it->second.get() == &w ? listeners_.erase(it) : std::next(it);
    // The listening descriptor itself is closed by the caller; closing it
    // drops it from the epoll set.
}

// Waits up to timeoutMs (-1 without limit, 0 not at all) and handles at most 32 events; the
// watches are level-triggered, so the rest show up next time. Each descriptor is looked up when
// its turn comes, because an earlier event may have run a procedure that closed it; one found
// nowhere is skipped.
void ThreadQueue::pump(int timeoutMs) {
    epoll_event events[32];
    int n = ::epoll_wait(epoll_.get(), events, 32, timeoutMs);
    for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        if (fd == event_.get()) {
            // The counter is cleared before the inbox is emptied. The other way round, an item
            // queued between the two steps would lose its wake-up and could lie there until
            // something else woke the thread.
            std::uint64_t count;
            (void)!::read(event_.get(), &count, sizeof count);
            drainInbox();
        } else if (fd == timer_.get()) {
            std::uint64_t count;
            (void)!::read(timer_.get(), &count, sizeof count);
            resumeAccepting();
        } else if (auto l = listeners_.find(fd); l != listeners_.end()) {
            auto w = l->second;
            acceptOn(fd, w);
        } else if (connections_.count(fd)) {
            readConnection(fd, events[i].events);
        }
    }
}

void ThreadQueue::drainInbox() {
    std::deque<Incoming> items;
    {
        std::lock_guard guard(inboxLock_);
        items.swap(inbox_);
    }
    // Posted ones join the queue in order first: a sent message among them
    // may run a nested loop that reads newer posts.
    std::vector<Incoming> sent;
    for (auto& item : items) {
        if (item.kind == Incoming::Posted)
            posted_.push_back(std::move(item));
        else if (item.kind == Incoming::Sent)
            sent.push_back(std::move(item));
        else
            teardownWindow(item.window, true);
    }
    for (auto& item : sent) deliverSent(item);
}

void ThreadQueue::deliverSent(Incoming& item) {
    // Read before the call, so a procedure that destroys its own window still has its result
    // reported as a success.
    bool ok = item.window->alive.load();
    LResult r = ok ? callProcedure(*item.window, item.msg, item.wparam, item.lparam) : 0;
    item.reply->complete(ok, r);
}

// Stops watching the listeners when descriptors or memory run out. The refused connection stays
// pending and would keep its listener readable, making the loop spin. Pauses double from 10 ms
// (10, 20, 40 ... 640, then 1000) until an accept succeeds and resets the step.
void ThreadQueue::pauseAccepting() {
    if (acceptPaused_) return;
    constexpr int kFirstPauseMs = 10, kLongestPauseMs = 1000;
    acceptPauseMs_ = acceptPauseMs_ == 0 ? kFirstPauseMs : std::min(acceptPauseMs_ * 2, kLongestPauseMs);
    for (const auto& [fd, w] : listeners_) ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    acceptPaused_ = true;
    // The interval stays zero, so the timer fires once per pause.
    itimerspec when{};
    when.it_value.tv_sec = acceptPauseMs_ / 1000;
    when.it_value.tv_nsec = static_cast<long>(acceptPauseMs_ % 1000) * 1'000'000L;
    ::timerfd_settime(timer_.get(), 0, &when, nullptr);
}

void ThreadQueue::resumeAccepting() {
    if (!acceptPaused_) return;
    acceptPaused_ = false;
    for (const auto& [fd, w] : listeners_) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev);
    }
}

void ThreadQueue::acceptOn(int listenFd, const std::shared_ptr<WindowState>& w) {
    // Accepts until accept4 fails, normally because nothing is pending; the listener must be
    // non-blocking or that last call would hang the thread.
    for (;;) {
        UniqueFd fd(::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) pauseAccepting();
            return;
        }
        acceptPauseMs_ = 0;
        // The run folder is private already; refuse other users all the same.
        if (!peerMayCall(fd.get())) continue;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = fd.get();
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd.get(), &ev) != 0) {
            // No memory for the watch: the same shortage as above.
            pauseAccepting();
            return;
        }
        // Taken before the move: the right side of the assignment is evaluated first and would
        // leave fd empty.
        const int key = fd.get();
        connections_[key] = Connection{std::move(fd), w};
    }
}

void ThreadQueue::closeConnection(int fd) {
    connections_.erase(fd);
}

void ThreadQueue::readConnection(int fd, std::uint32_t events) {
    constexpr unsigned kBatch = 64;
    // One byte longer than a packet, so an oversized one arrives with length kPacketSize + 1 and
    // is ignored; in an exact buffer it would be cut to a valid-looking length.
    std::uint8_t bufs[kBatch][kPacketSize + 1];
    iovec iov[kBatch];
    mmsghdr msgs[kBatch]{};
    for (unsigned i = 0; i < kBatch; ++i) {
        iov[i] = {bufs[i], sizeof bufs[i]};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    int n = ::recvmmsg(fd, msgs, kBatch, MSG_DONTWAIT, nullptr);
    if (n == 0) {
        closeConnection(fd);
        return;
    }
    if (n < 0) {
        // EAGAIN and EINTR are no reason to close by themselves, but with a hang-up flag set the
        // descriptor would go on reporting events.
        if (errno != EAGAIN && errno != EINTR)
            closeConnection(fd);
        else if (events & (EPOLLHUP | EPOLLRDHUP | EPOLLERR))
            closeConnection(fd);
        return;
    }
    // This copy keeps the window state valid even if the connection is erased below or by a
    // procedure.
    std::shared_ptr<WindowState> w = connections_[fd].window;
    bool closed = false;
    std::vector<Packet> sends;
    for (int i = 0; i < n; ++i) {
        if (msgs[i].msg_len == 0) {  // the sender closed its end
            closed = true;
            break;
        }
        if (msgs[i].msg_len != kPacketSize) continue;  // not ours: ignore
        Packet p = decodePacket(bufs[i]);
        if (p.kind == kPacketPost) {
            Incoming item;
            item.window = w;
            item.msg = p.msg;
            item.wparam = static_cast<WParam>(p.wparam);
            item.lparam = static_cast<LParam>(p.lparam);
            posted_.push_back(std::move(item));
        } else if (p.kind == kPacketSend) {
            sends.push_back(p);
        }
    }
    if (n == 0 || closed) closeConnection(fd);
    // Sends run after the batch's posts are queued, so a nested loop sees those posts. They run
    // even if the sender has closed its end; only the reply is dropped.
    for (const Packet& p : sends) {
        bool ok = w->alive.load();
        LResult r =
            ok ? callProcedure(*w, p.msg, static_cast<WParam>(p.wparam), static_cast<LParam>(p.lparam)) : 0;
        // Looked up again because the procedure may have closed the connection, and the descriptor
        // number may since belong to another window's connection.
        auto still = connections_.find(fd);
        if (still == connections_.end() || still->second.window != w) continue;  // gone meanwhile
        Packet reply;
        reply.kind = kPacketReply;
        reply.ok = ok ? 1 : 0;
        reply.seq = p.seq;
        reply.lparam = static_cast<std::int64_t>(r);
        std::uint8_t out[kPacketSize];
        encodePacket(reply, out);
        // Never block on a sender that stopped listening (it timed out).
        (void)::send(fd, out, sizeof out, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
}

// Callers pass the queue's length at the start, so messages posted by the handlers wait for the
// next round: with three queued and one more posted meanwhile, three run. The empty check covers a
// nested loop that took some of them.
void ThreadQueue::dispatchPosted(std::size_t max) {
    for (std::size_t i = 0; i < max && !posted_.empty(); ++i) {
        Incoming item = std::move(posted_.front());
        posted_.pop_front();
        if (item.msg == kWmQuit) {
            // A posted quit ends the loop like postQuitMessage(wparam).
            postQuit(static_cast<int>(item.wparam));
            continue;
        }
        callProcedure(*item.window, item.msg, item.wparam, item.lparam);
    }
}

int ThreadQueue::run() {
    for (;;) {
        // Blocks only when nothing is posted and no quit is pending. Otherwise it just polls, so
        // sent messages are still served between batches of posts, and a quit takes effect only
        // once posted_ is empty.
        pump(posted_.empty() && !quit_ ? -1 : 0);
        if (!posted_.empty()) {
            dispatchPosted(posted_.size());
            continue;
        }
        if (quit_) {
            // Cleared so that the thread can run a loop again later.
            quit_ = false;
            return quitCode_;
        }
    }
}

void ThreadQueue::processPending() {
    pump(0);
    dispatchPosted(posted_.size());
    if (!posted_.empty()) wake();  // posted by the handlers just run: next round
}

// With a handler set, quit_ stays untouched and run() does not end through this call. Without one,
// a later call before the loop ends replaces the code.
void ThreadQueue::postQuit(int code) {
    if (quitHandler) {
        quitHandler(code);
        return;
    }
    quit_ = true;
    quitCode_ = code;
}

}  // namespace detail

int runMessageLoop() {
    return detail::ThreadQueue::current()->run();
}

// Reaches only the calling thread's loop; another thread can end it by posting kWmQuit to one of
// its windows.
void postQuitMessage(int code) {
    detail::ThreadQueue::current()->postQuit(code);
}

void processPendingMessages() {
    detail::ThreadQueue::current()->processPending();
}

int messageQueueFd() {
    return detail::ThreadQueue::current()->fd();
}

// Applies to the calling thread's queue, made here if needed, so call it on the thread whose loop
// it should end.
void setQuitHandler(std::function<void(int)> handler) {
    detail::ThreadQueue::current()->quitHandler = std::move(handler);
}

}  // namespace osv::win
