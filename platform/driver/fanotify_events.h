#pragma once
// The records the kernel's file watcher (fanotify) hands out, read from the
// bytes of one read() of a group's descriptor. Each event names a mask, the
// process that caused it and either an open descriptor of the file (the
// content group) or information records naming directories by file handle
// and entries by name (the notification group). A record that does not fit
// the bytes ends the reading: what was read before it is returned.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace osv::driver {

// A file handle as the kernel reports it, with the filesystem it lives on.
struct FanotifyHandle {
    std::uint64_t fsid = 0;  // the two 32-bit words of the filesystem id
    int type = 0;            // the handle's type, for open_by_handle_at
    std::vector<std::uint8_t> bytes;

    bool operator==(const FanotifyHandle&) const = default;
    bool operator<(const FanotifyHandle& o) const {
        if (fsid != o.fsid) return fsid < o.fsid;
        if (type != o.type) return type < o.type;
        return bytes < o.bytes;
    }
};

struct FanotifyInfo {
    enum class Kind : std::uint8_t {
        kObject,    // the object itself (no name)
        kEntry,     // a directory and an entry's name in it
        kOldEntry,  // a rename's source directory and name
        kNewEntry,  // a rename's target directory and name
        kOther,     // a record kind we do not use
    };
    Kind kind = Kind::kOther;
    FanotifyHandle handle;
    std::string name;  // kEntry, kOldEntry, kNewEntry
};

struct FanotifyEvent {
    std::uint64_t mask = 0;
    int fd = -1;  // the file, opened for the reader; -1 (FAN_NOFD) when none
    pid_t pid = 0;
    std::vector<FanotifyInfo> infos;

    const FanotifyInfo* info(FanotifyInfo::Kind kind) const {
        for (const auto& i : infos)
            if (i.kind == kind) return &i;
        return nullptr;
    }
};

// The events in the bytes, in order. Every descriptor of a returned event is
// the caller's to close; a malformed record and what follows it are left out
// (the kernel never writes one).
std::vector<FanotifyEvent> parseFanotifyEvents(const std::uint8_t* data, std::size_t size);

}  // namespace osv::driver
