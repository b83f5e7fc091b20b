#pragma once
// Inside of the window endpoints and message queues; not part of the
// platform layer's interface.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/win/unique_fd.h"
#include "platform/win/window.h"

namespace osv::win {

namespace detail {
class ThreadQueue;
}

struct Window::State {
    Hwnd hwnd = 0;
    std::string className;
    std::filesystem::path runDir;
    WindowProc proc;
    std::atomic<bool> alive{false};
    std::weak_ptr<detail::ThreadQueue> queue;
    std::thread::id owner;

    std::mutex lock;  // guards what follows
    std::string title;
    UniqueFd listenFd;
    UniqueFd infoFd;
    bool unpublished = false;  // gone from the table and the run folder
    bool closed = false;       // descriptors closed
};

namespace detail {

using WindowState = Window::State;

// The fixed 32-byte packet on a window's socket, little-endian:
// u8 kind, u8 ok, u16 0, u32 msg, u64 seq, u64 wparam, i64 lparam/result.
enum PacketKind : std::uint8_t { kPacketSend = 1, kPacketPost = 2, kPacketReply = 3 };
struct Packet {
    std::uint8_t kind = 0;
    std::uint8_t ok = 0;
    std::uint32_t msg = 0;
    std::uint64_t seq = 0;
    std::uint64_t wparam = 0;
    std::int64_t lparam = 0;
};
inline constexpr std::size_t kPacketSize = 32;
void encodePacket(const Packet& p, std::uint8_t* out);
Packet decodePacket(const std::uint8_t* in);

// The answer to a message sent across threads of this process.
struct SyncReply {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool ok = false;
    LResult result = 0;
    std::weak_ptr<ThreadQueue> waiter;  // woken as well when it pumps while waiting
    void complete(bool ok, LResult result);
};

struct Incoming {
    enum Kind { Posted, Sent, Teardown } kind = Posted;
    std::shared_ptr<WindowState> window;
    Msg msg = 0;
    WParam wparam = 0;
    LParam lparam = 0;
    std::shared_ptr<SyncReply> reply;
};

// Calls the window's procedure (kWmNull-like 0 for a dead window).
LResult callProcedure(WindowState& w, Msg msg, WParam wparam, LParam lparam);

// The message queue of one thread: an epoll set holding an eventfd (messages
// from other threads of this process), the listening sockets of the thread's
// windows and the connections accepted on them, and a timer that lets the
// listeners back in after the process ran out of descriptors.
class ThreadQueue : public std::enable_shared_from_this<ThreadQueue> {
  public:
    ThreadQueue();
    ~ThreadQueue();
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    // The calling thread's queue, made on first use.
    static std::shared_ptr<ThreadQueue> current();
    // The calling thread's queue when it has one and owns windows.
    static ThreadQueue* currentWithWindows();

    int fd() const { return epoll_.get(); }

    // Any thread.
    void enqueue(Incoming item);
    void wake();

    // The owning thread only.
    void addWindow(const std::shared_ptr<WindowState>& w);
    void removeWindow(WindowState& w);  // closes its listener and connections
    bool hasWindows() const { return !windows_.empty(); }
    void pump(int timeoutMs);
    int run();
    void processPending();
    void postQuit(int code);
    std::function<void(int)> quitHandler;

  private:
    void drainInbox();
    void acceptOn(int listenFd, const std::shared_ptr<WindowState>& w);
    // Out of descriptors, a waiting connection cannot be taken and its
    // listener stays readable: the listeners leave the epoll set for a while
    // (doubling up to a second while the shortage lasts) instead of waking
    // the thread over and over.
    void pauseAccepting();
    void resumeAccepting();
    void readConnection(int fd, std::uint32_t events);
    void closeConnection(int fd);
    void deliverSent(Incoming& item);
    void dispatchPosted(std::size_t max);

    // An accepted connection: closed when it leaves the table.
    struct Connection {
        UniqueFd fd;
        std::shared_ptr<WindowState> window;
    };

    UniqueFd epoll_;
    UniqueFd event_;
    UniqueFd timer_;
    int acceptPauseMs_ = 0;  // the last pause; 0 once a connection was taken again
    bool acceptPaused_ = false;
    std::mutex inboxLock_;
    std::deque<Incoming> inbox_;
    std::deque<Incoming> posted_;
    std::vector<std::shared_ptr<WindowState>> windows_;
    std::unordered_map<int, std::shared_ptr<WindowState>> listeners_;
    std::unordered_map<int, Connection> connections_;
    bool quit_ = false;
    int quitCode_ = 0;
};

// Removes the window from the process table and its endpoint from the run
// folder, and closes its descriptors (those in the epoll set through its
// queue's thread). Idempotent.
void teardownWindow(const std::shared_ptr<WindowState>& w, bool onOwnerThread);

}  // namespace detail
}  // namespace osv::win
