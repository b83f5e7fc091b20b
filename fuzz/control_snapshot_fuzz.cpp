// osvskd's control socket, both ways. The driver's state as the socket hands
// it to `osvskd ctl` (and the tests and benchmarks that read it): a snapshot
// read from any bytes. Reading stays inside the bytes; a snapshot read whole
// writes out and reads back as the same snapshot. And the same bytes as a
// request any local program may send the socket (file events, the boot
// lock's name and password, activity, a stream question): answered without
// reading outside them, with a reply that says ok or refused.
//
// Input: the snapshot message as osvskd writes it, or a request body
// (control_protocol.h).
#include <unistd.h>

#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "platform/driver/control_protocol.h"
#include "platform/driver/control_server.h"
#include "platform/driver/window_notifier.h"

using namespace osv::driver;

namespace {

Bytes written(const DriverSnapshot& s) {
    MessageWriter w;
    writeSnapshot(w, s);
    return w.take();
}

void readAsSnapshot(const std::uint8_t* data, std::size_t size) {
    MessageReader r(data, size);
    const DriverSnapshot s = readSnapshot(r);
    if (!r.atEnd()) return;
    const Bytes once = written(s);
    MessageReader again(once.data(), once.size());
    const DriverSnapshot back = readSnapshot(again);
    OSV_FUZZ_CHECK(again.atEnd());
    OSV_FUZZ_CHECK(written(back) == once);
}

void answerAsRequest(const std::uint8_t* data, std::size_t size) {
    RecordingNotifier notifier;
    DriverCore core(notifier);
    {
        ControlServer server(core, notifier, [] {});
        const Bytes reply = server.answer(Bytes(data, data + size), {::getpid(), ::getuid(), ::getgid()});
        OSV_FUZZ_CHECK(!reply.empty() && reply[0] <= 1);
    }
    core.stop();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    readAsSnapshot(data, size);
    answerAsRequest(data, size);
    return 0;
}
