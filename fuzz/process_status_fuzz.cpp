// What the driver reads of a process that opens a file (/proc status and
// syscall lines) and of the file's head. Whatever the text, a user is found
// only where every id of the "Uid:" line agrees, an openat2's flags are read
// only for an open call, and every answer comes without a crash.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/driver/file_events.h"
#include "platform/driver/labelled_file.h"
#include "platform/driver/process_info.h"

using namespace osv::driver;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const uid_t uid = userOfStatus(text);
    OSV_FUZZ_CHECK(uid == kNoUid || text.find("Uid:") != std::string_view::npos);

    bool flagsRead = false;
    const auto writes = openCallWrites(text, [&](std::uint64_t) -> std::optional<std::uint64_t> {
        flagsRead = true;
        return size % 2 ? std::optional<std::uint64_t>(size) : std::nullopt;
    });
    OSV_FUZZ_CHECK(!flagsRead || writes.has_value());

    (void)isLabelHead(data, size);
    return 0;
}
