// The kernel's process-connector datagrams as the event library reads them:
// no read outside the datagram, and no more programs than exec events could
// fit in it.
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>

#include <cstdint>
#include <span>

#include "fuzz/fuzz_support.h"
#include "platform/q32/evnt/proc_connector_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto started = osv::q32::evnt::programStarts(std::span(data, size));
    const std::size_t smallest = NLMSG_HDRLEN + sizeof(cn_msg) + 8;
    OSV_FUZZ_CHECK(started.size() <= size / smallest);
    return 0;
}
