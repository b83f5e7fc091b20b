// The event records read from the kernel's file watcher. Whatever the bytes,
// the reader stays inside them, every event it returns lies within them, and
// each name it returns is a name the bytes hold (no zero inside).
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "platform/driver/fanotify_events.h"

using namespace osv::driver;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto events = parseFanotifyEvents(data, size);
    OSV_FUZZ_CHECK(events.size() <= size / 24);
    for (const auto& e : events) {
        for (const auto& info : e.infos) {
            OSV_FUZZ_CHECK(info.kind != FanotifyInfo::Kind::kOther);
            OSV_FUZZ_CHECK(info.name.find('\0') == std::string::npos);
            OSV_FUZZ_CHECK(info.handle.bytes.size() + info.name.size() <= size);
        }
    }
    return 0;
}
