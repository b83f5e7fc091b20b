#pragma once
// Event records as the kernel's file watcher writes them, built by tests
// that play the kernel (and by the fuzz target's seeds).
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/driver/fanotify_events.h"

namespace osv::driver::testing {

// One information record naming a directory (by handle) and an entry.
struct InfoRecord {
    std::uint8_t type = 0;  // FAN_EVENT_INFO_TYPE_*
    FanotifyHandle handle;
    std::string name;  // left out for the kinds without a name
};

// One event: the metadata and its information records, padded as the
// kernel pads them.
std::vector<std::uint8_t> eventRecord(std::uint64_t mask, int fd, pid_t pid,
                                      const std::vector<InfoRecord>& infos = {});

}  // namespace osv::driver::testing
