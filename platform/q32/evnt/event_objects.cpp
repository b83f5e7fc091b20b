// The event objects and the thread that watches the kernel's process
// connector while any program-start object exists.
#include <errno.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/q32/evnt/proc_connector_message.h"
#include "platform/q32/evnt/q32evnt1.h"

namespace osv::q32::evnt {

namespace {

struct Object {
    std::uint32_t subNumber;
    Q32EventCallback callback;
};

// Listens to the process connector; does nothing when the kernel will not
// let this process listen (it is not privileged), as the event is then
// simply never seen.
class Watcher {
  public:
    Watcher() {
        socket_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR);
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        if (socket_ < 0 || stop_ < 0 || !subscribe(PROC_CN_MCAST_LISTEN)) {
            closeAll();
            return;
        }
        thread_ = std::thread([this] { run(); });
    }
    ~Watcher() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            (void)!::write(stop_, &one, sizeof one);
            thread_.join();
            subscribe(PROC_CN_MCAST_IGNORE);
        }
        closeAll();
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

  private:
    bool subscribe(proc_cn_mcast_op op) {
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = CN_IDX_PROC;
        if (op == PROC_CN_MCAST_LISTEN &&
            ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return false;
        // A netlink message holding a connector message holding the operation.
        std::array<std::uint8_t, NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_cn_mcast_op))> request{};
        nlmsghdr header{};
        header.nlmsg_len = static_cast<std::uint32_t>(request.size());
        header.nlmsg_type = NLMSG_DONE;
        header.nlmsg_pid = static_cast<std::uint32_t>(::getpid());
        cn_msg connector{};
        connector.id.idx = CN_IDX_PROC;
        connector.id.val = CN_VAL_PROC;
        connector.len = sizeof(proc_cn_mcast_op);
        std::memcpy(request.data(), &header, sizeof header);
        std::memcpy(request.data() + NLMSG_HDRLEN, &connector, sizeof connector);
        std::memcpy(request.data() + NLMSG_HDRLEN + sizeof connector, &op, sizeof op);
        return ::send(socket_, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size());
    }

    void run();

    void closeAll() {
        if (socket_ >= 0) ::close(socket_);
        if (stop_ >= 0) ::close(stop_);
        socket_ = stop_ = -1;
    }

    int socket_ = -1;
    int stop_ = -1;
    std::thread thread_;
};

struct Registry {
    std::mutex mutex;  // held while callbacks run, so a destroy waits for them
    std::map<uintptr_t, Object> objects;
    uintptr_t lastHandle = 0;
    std::unique_ptr<Watcher> watcher;
};

Registry& registry() {
    static Registry* all = new Registry;  // threads may outlive static destruction
    return *all;
}

std::string programPath(pid_t pid) {
    char buffer[PATH_MAX + 1];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), buffer, PATH_MAX);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

void announce(pid_t pid) {
    const std::string path = programPath(pid);
    // A program gone before it could be looked at is not reported.
    if (path.empty()) return;
    std::array<std::uint8_t, 12 + sizeof(const char*)> data{};
    const std::uint32_t words[3] = {Q32EVNT_PROGRAM_START, 0, static_cast<std::uint32_t>(pid)};
    std::memcpy(data.data(), words, sizeof words);
    const char* text = path.c_str();
    std::memcpy(data.data() + 12, &text, sizeof text);
    Registry& all = registry();
    std::lock_guard lock(all.mutex);
    for (const auto& [handle, object] : all.objects)
        object.callback(handle, reinterpret_cast<uintptr_t>(data.data()));
}

void Watcher::run() {
    std::array<std::uint8_t, 8192> buffer;
    for (;;) {
        pollfd waits[2] = {{socket_, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (waits[1].revents) return;
        const ssize_t n = ::recv(socket_, buffer.data(), buffer.size(), 0);
        if (n < 0) {
            // A burst the socket could not hold loses events, not the watch.
            if (errno == EINTR || errno == ENOBUFS) continue;
            return;
        }
        for (pid_t pid : programStarts(std::span(buffer.data(), static_cast<std::size_t>(n)))) announce(pid);
    }
}

}  // namespace

}  // namespace osv::q32::evnt

using osv::q32::evnt::registry;

extern "C" Q32EVNT_API uintptr_t EventObjectCreate(uint32_t event, uint32_t subNumber,
                                                   Q32EventCallback callback, uintptr_t, uintptr_t) {
    if (event != Q32EVNT_PROGRAM_START || !callback) return 0;
    auto& all = registry();
    std::lock_guard lock(all.mutex);
    try {
        if (!all.watcher) all.watcher = std::make_unique<osv::q32::evnt::Watcher>();
        const uintptr_t handle = ++all.lastHandle;
        all.objects[handle] = {subNumber, callback};
        return handle;
    } catch (...) {
        return 0;
    }
}

extern "C" Q32EVNT_API int32_t EventObjectDestroy(uintptr_t handle) {
    auto& all = registry();
    std::unique_ptr<osv::q32::evnt::Watcher> last;
    {
        std::lock_guard lock(all.mutex);
        if (all.objects.erase(handle) == 0) return 0;
        if (all.objects.empty()) last = std::move(all.watcher);
    }
    // Stopped outside the lock: its thread may be waiting for it to announce.
    last.reset();
    return 1;
}
