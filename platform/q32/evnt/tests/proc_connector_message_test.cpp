// Reading process-connector datagrams: exec events give their process ids,
// everything else, and anything cut short, gives nothing.
#include "platform/q32/evnt/proc_connector_message.h"

#include <gtest/gtest.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>

#include <cstring>
#include <vector>

namespace osv::q32::evnt {
namespace {

// One netlink message with one connector message carrying `event`.
std::vector<std::uint8_t> message(std::uint32_t what, pid_t pid, std::uint32_t idx = CN_IDX_PROC) {
    // The thread id and the process id get the same value, so a case needs only one expected
    // number.
    proc_event event{};
    event.what = static_cast<decltype(event.what)>(what);
    event.event_data.exec.process_pid = pid;
    event.event_data.exec.process_tgid = pid;
    cn_msg connector{};
    connector.id.idx = idx;
    connector.id.val = CN_VAL_PROC;
    connector.len = sizeof event;
    nlmsghdr header{};
    // The header states the length without trailing padding, while the buffer below is sized with
    // it. That lets joined() put messages end to end with each one starting where the reader's
    // aligned step lands.
    header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(sizeof connector + sizeof event));
    header.nlmsg_type = NLMSG_DONE;
    std::vector<std::uint8_t> bytes(NLMSG_SPACE(sizeof connector + sizeof event), 0);
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + NLMSG_HDRLEN, &connector, sizeof connector);
    std::memcpy(bytes.data() + NLMSG_HDRLEN + sizeof connector, &event, sizeof event);
    return bytes;
}

// Plain concatenation adds no padding, so each part must already end on a netlink boundary, as the
// results of message() do.
std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(ProcConnectorMessage, ReportsExecEventsOnly) {
    const auto exec = message(proc_event::PROC_EVENT_EXEC, 4242);
    auto cut = exec;
    // The header still states the full length, so the message now claims 20 bytes more than the
    // datagram holds.
    cut.resize(cut.size() - 20);
    auto lyingLength = exec;
    const std::uint32_t tooLong = static_cast<std::uint32_t>(exec.size() + 64);
    // The message length is the first field of the netlink header, hence offset 0 and four bytes.
    std::memcpy(lyingLength.data(), &tooLong, 4);
    auto shortData = exec;
    // Eight bytes cover the event kind but end before the process id. The bytes themselves are
    // still there, so this case shows that the stated data length is obeyed, not just the
    // datagram's size.
    const std::uint16_t fewBytes = 8;
    std::memcpy(shortData.data() + NLMSG_HDRLEN + offsetof(cn_msg, len), &fewBytes, 2);
    auto zeroLength = exec;
    // Clears only the length. In the joined case below a valid exec follows, yet nothing is
    // expected, because without a length the reader cannot tell where the next message begins.
    std::memset(zeroLength.data(), 0, 4);

    struct Case {
        const char* what;
        std::vector<std::uint8_t> datagram;
        std::vector<pid_t> started;
    };
    const Case cases[] = {
        {"one exec", exec, {4242}},
        {"a fork", message(proc_event::PROC_EVENT_FORK, 7), {}},
        {"an exit", message(proc_event::PROC_EVENT_EXIT, 7), {}},
        {"exec, fork, exec",
         joined({exec, message(proc_event::PROC_EVENT_FORK, 8), message(proc_event::PROC_EVENT_EXEC, 9)}),
         {4242, 9}},
        {"another connector", message(proc_event::PROC_EVENT_EXEC, 5, CN_IDX_PROC + 1), {}},
        {"cut short", cut, {}},
        {"a length past the datagram", lyingLength, {}},
        {"data too short for the pid", shortData, {}},
        {"a zero length stops the walk", joined({zeroLength, exec}), {}},
        {"empty", {}, {}},
        {"a few bytes", {1, 2, 3}, {}},
    };
    // The trace puts the case's name in a failure message, as all cases share one assertion.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(programStarts(c.datagram), c.started);
    }
}

}  // namespace
}  // namespace osv::q32::evnt
