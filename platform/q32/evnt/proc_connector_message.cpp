/*
 * Walks a received datagram message by message and collects the process id from each exec event.
 * Every message passes through nested checks, netlink length and type, then connector id, then
 * event size and kind, and each check makes the reads after it stay in bounds. No state is kept
 * between calls.
 */
#include "platform/q32/evnt/proc_connector_message.h"

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>

#include <cstring>

namespace osv::q32::evnt {

namespace {

// The kernel's messages are in this machine's byte order.
template <class T>
T readNative(std::span<const std::uint8_t> bytes, std::size_t offset) {
    // Copied rather than cast because the offset may not be aligned for T. Nothing is checked
    // here: the caller must know that offset + sizeof(T) fits in bytes.
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

constexpr std::size_t kHeader = sizeof(nlmsghdr);
constexpr std::size_t kConnector = sizeof(cn_msg);
constexpr std::size_t kExecPid = offsetof(proc_event, event_data.exec.process_tgid);

}  // namespace

std::vector<pid_t> programStarts(std::span<const std::uint8_t> datagram) {
    std::vector<pid_t> started;
    std::size_t at = 0;
    // The subtraction cannot wrap, since at only advances by a step that fits in the rest.
    while (datagram.size() - at >= kHeader) {
        const std::span<const std::uint8_t> rest = datagram.subspan(at);
        const auto length = readNative<std::uint32_t>(rest, offsetof(nlmsghdr, nlmsg_len));
        const auto type = readNative<std::uint16_t>(rest, offsetof(nlmsghdr, nlmsg_type));
        // A length below the header size, zero included, would keep the walk from advancing
        // properly, so it ends here.
        if (length < kHeader || length > rest.size()) break;
        const std::span<const std::uint8_t> message = rest.first(length);
        // Lets data messages through and passes over netlink's own control types, such as
        // NLMSG_NOOP and NLMSG_ERROR.
        if (type == NLMSG_DONE || type >= NLMSG_MIN_TYPE) {
            const std::span<const std::uint8_t> payload = message.subspan(kHeader);
            if (payload.size() >= kConnector &&
                readNative<std::uint32_t>(payload, offsetof(cn_msg, id.idx)) == CN_IDX_PROC &&
                readNative<std::uint32_t>(payload, offsetof(cn_msg, id.val)) == CN_VAL_PROC) {
                const std::size_t dataLength = readNative<std::uint16_t>(payload, offsetof(cn_msg, len));
                const std::span<const std::uint8_t> event = payload.subspan(kConnector);
                // The size test comes first so that both reads below it stay inside the event.
                if (dataLength <= event.size() && dataLength >= kExecPid + sizeof(pid_t) &&
                    readNative<std::uint32_t>(event, offsetof(proc_event, what)) ==
                        proc_event::PROC_EVENT_EXEC)
                    started.push_back(readNative<pid_t>(event, kExecPid));
            }
        }
        // The next message starts at a 4-byte boundary: a length of 77 steps 80. A last message
        // without its padding has already been handled when the break is reached.
        const std::size_t step = NLMSG_ALIGN(length);
        if (step > rest.size()) break;
        at += step;
    }
    return started;
}

}  // namespace osv::q32::evnt
