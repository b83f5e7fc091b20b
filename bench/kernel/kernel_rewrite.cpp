// The whole-file rewrite of a large user database, on a fresh machine root:
//
//   kernel_rewrite <users>
//
// Lays out a user database of that many key-list users (every fifth slot
// deleted, so the rewrite has something to drop), signed by "KVX_KERNEL",
// then rewrites it once, signed again by the same user. Prints one line:
//   rewrite-<n> ms=<v> per-record-us=<v>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win/byte_order.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/database_format.h"
#include "security-library/kernel/tests/support/test_workstation.h"

using namespace osv::kvx;
using namespace osv::kvx::testing;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "kernel_rewrite: %s\n", what.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const int users = argc > 1 ? std::atoi(argv[1]) : 0;
    if (users < 1) fail("usage: kernel_rewrite <users>");
    osv::testing::TempRoot root;
    TestWorkstation ws;
    ws.installSigner();
    CKVXDBUser& db = ws.users();

    // The file is laid out in one piece: adding one user at a time would
    // measure the adds, not the rewrite.
    std::vector<std::uint8_t> image(kHeaderSize, 0);
    KVXDBHeader header = newHeader(0);
    std::uint32_t slots = 0;
    auto append = [&](bool live) {
        std::uint8_t* r = db.RecordBuffer();
        KVXDBRecordPrefix p = decodePrefix(r);
        p.position = static_cast<std::uint32_t>(image.size());
        p.liveFlag = live ? kLiveFlag : kDeletedFlag;
        encodePrefix(p, r);
        image.insert(image.end(), r, r + p.allocatedSize);
        ++slots;
    };
    db.buildRecord(userRecordData("KVX_KERNEL", 4001, userKeys(0).publicDer));
    append(true);
    int live = 1;
    for (int i = 0; i < users; ++i) {
        db.buildRecord(userRecordData("KEY" + std::to_string(i), 4005, userKeys(1 + i % 4).publicDer));
        append(true);
        ++live;
        if (i % 4 == 3) append(false);
    }
    header.slotCount = slots;
    encodeHeader(header, image.data());
    tdKVXVALIDATE status{};
    if (!db.ReplaceFile(image, &status)) fail("lay-out: code " + std::to_string(status.code));

    const auto start = Clock::now();
    if (!db.RewriteFile(0, &status)) fail("rewrite: code " + std::to_string(status.code));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

    std::uint16_t count = 0;
    if (!db.CountLive(count, &status) || count != std::min(live, 0xFFFF)) fail("records lost");
    std::printf("rewrite-%d ms=%.1f per-record-us=%.2f\n", users, ms, ms * 1000.0 / live);
    return 0;
}
