#pragma once
// Messages of osvskd's control socket: file events on behalf of programs,
// the boot lock and user activity (for tests and demonstrations), the state
// of the driver, and the request to stop.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/driver/driver_core.h"
#include "platform/driver/file_events.h"
#include "platform/driver/message_codec.h"
#include "platform/driver/window_notifier.h"

namespace osv::driver {

enum class ControlCommand : std::uint32_t {
    kOpen = 1,           // path, program  -> verdict
    kClose = 2,          // path
    kRename = 3,         // from, to       -> verdict
    kCopy = 4,           // from, to       -> verdict
    kRemove = 5,         // path           -> verdict
    kStatus = 6,         //                -> snapshot
    kBootLock = 7,       // name, password, one-time flag
    kActivity = 8,       // count
    kNotifications = 9,  //            -> window posts
    kStream = 10,        // stream question -> stream outcome
    kStop = 11,
};

// The largest request the control socket takes: a stream request with its
// label and piece, and room for the rest.
constexpr std::size_t kMaxControlMessage = 2 * kMaxStreamRegion + (64u << 10);

void writeVerdict(MessageWriter& w, const Verdict& v);
Verdict readVerdict(MessageReader& r);
void writeSnapshot(MessageWriter& w, const DriverSnapshot& s);
DriverSnapshot readSnapshot(MessageReader& r);
void writePosts(MessageWriter& w, const std::vector<WindowPost>& posts);
std::vector<WindowPost> readPosts(MessageReader& r);
void writeStreamQuestion(MessageWriter& w, const StreamQuestion& q);
StreamQuestion readStreamQuestion(MessageReader& r);
void writeStreamOutcome(MessageWriter& w, const StreamOutcome& o);
StreamOutcome readStreamOutcome(MessageReader& r);

}  // namespace osv::driver
