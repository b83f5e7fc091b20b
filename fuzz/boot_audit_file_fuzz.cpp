// The boot-time audit file: written outside the system, before it starts, so
// any length and any bytes may be in it. Its import must append exactly the n
// bytes the length announces when the file holds them all, and nothing
// otherwise; the reset must turn the length field and those bytes (or, for a
// damaged file, the whole file) into 0xFF and never change the file's size or
// write past it; nothing may be allocated by the length. The input's first
// byte says whether auditing is on (bit 0) and whether a log exists (bit 1);
// the rest is the boot file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/boot_audit_file.h"

using osv::kvx::BootAuditOutcome;
using Bytes = std::vector<std::uint8_t>;

namespace {

const osv::testing::TempRoot& root() {
    static osv::testing::TempRoot r;
    return r;
}

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    OSV_FUZZ_CHECK(out.good());
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool allOnes(const Bytes& b, std::size_t from, std::size_t to) {
    return std::all_of(b.begin() + long(from), b.begin() + long(to),
                       [](std::uint8_t x) { return x == 0xFF; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool import = (data[0] & 1) != 0;
    const bool logExists = (data[0] & 2) != 0;
    const Bytes boot(data + 1, data + size);

    const std::string bootPath = (root().dir() / "__BOOTLK.LOG").string();
    const std::string logPath = (root().dir() / "__AUDIT.OLG").string();
    writeFile(bootPath, boot.data(), boot.size());
    const Bytes logBefore = {0x10, 0x20, 0x30};
    std::filesystem::remove(logPath);
    if (logExists) writeFile(logPath, logBefore.data(), logBefore.size());

    const BootAuditOutcome outcome = osv::kvx::importBootAuditFile(bootPath, logPath, import);

    const Bytes bootAfter = readFile(bootPath);
    const Bytes logAfter = readFile(logPath);
    OSV_FUZZ_CHECK(bootAfter.size() == boot.size());

    // What the file announces, and whether it holds it.
    const std::uint64_t n = boot.size() >= 4 ? (std::uint64_t(boot[0]) | std::uint64_t(boot[1]) << 8 |
                                                std::uint64_t(boot[2]) << 16 | std::uint64_t(boot[3]) << 24)
                                             : 0;
    const Bytes& oldLog = logExists ? logBefore : Bytes{};
    auto logUnchanged = [&] { return logAfter == oldLog; };
    auto tailKept = [&](std::size_t from) {
        return std::equal(boot.begin() + long(from), boot.end(), bootAfter.begin() + long(from));
    };

    if (boot.size() < 4) {
        OSV_FUZZ_CHECK(outcome == BootAuditOutcome::ShortLength);
        OSV_FUZZ_CHECK(bootAfter == boot && logUnchanged());
    } else if (n == 0xFFFFFFFF || n == 0) {
        OSV_FUZZ_CHECK(outcome == BootAuditOutcome::Empty);
        OSV_FUZZ_CHECK(allOnes(bootAfter, 0, 4) && tailKept(4) && logUnchanged());
    } else if (4 + n > boot.size()) {
        OSV_FUZZ_CHECK(outcome == BootAuditOutcome::Damaged);
        OSV_FUZZ_CHECK(allOnes(bootAfter, 0, bootAfter.size()) && logUnchanged());
    } else if (!import) {
        OSV_FUZZ_CHECK(outcome == BootAuditOutcome::Discarded);
        OSV_FUZZ_CHECK(allOnes(bootAfter, 0, 4 + n) && tailKept(4 + n) && logUnchanged());
    } else {
        OSV_FUZZ_CHECK(outcome == BootAuditOutcome::Imported);
        OSV_FUZZ_CHECK(allOnes(bootAfter, 0, 4 + n) && tailKept(4 + n));
        OSV_FUZZ_CHECK(logAfter.size() == oldLog.size() + n);
        OSV_FUZZ_CHECK(std::equal(oldLog.begin(), oldLog.end(), logAfter.begin()));
        OSV_FUZZ_CHECK(
            std::equal(boot.begin() + 4, boot.begin() + long(4 + n), logAfter.begin() + long(oldLog.size())));
    }
    return 0;
}
