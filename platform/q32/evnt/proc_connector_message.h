#pragma once
// Reading the kernel's process-connector messages: a datagram of netlink
// messages, each carrying one connector message with one process event.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace osv::q32::evnt {

// The process ids of the programs the datagram reports started (exec
// events), in order; anything else, and anything cut short, is skipped.
std::vector<pid_t> programStarts(std::span<const std::uint8_t> datagram);

}  // namespace osv::q32::evnt
