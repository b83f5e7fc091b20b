// The driver's state as osvskd's control socket hands it to `osvskd ctl`
// (and the tests and benchmarks that read it): a snapshot read from any
// bytes. Reading stays inside the bytes; a snapshot read whole writes out and
// reads back as the same snapshot.
//
// Input: the snapshot message as osvskd writes it (control_protocol.h).
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "platform/driver/control_protocol.h"

using namespace osv::driver;

namespace {

Bytes written(const DriverSnapshot& s) {
    MessageWriter w;
    writeSnapshot(w, s);
    return w.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MessageReader r(data, size);
    const DriverSnapshot s = readSnapshot(r);
    if (!r.atEnd()) return 0;
    const Bytes once = written(s);
    MessageReader again(once.data(), once.size());
    const DriverSnapshot back = readSnapshot(again);
    OSV_FUZZ_CHECK(again.atEnd());
    OSV_FUZZ_CHECK(written(back) == once);
    return 0;
}
