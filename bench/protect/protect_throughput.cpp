// Protected files against the bare cipher: a 64 MiB file encrypted (under a
// caller's label) and decrypted in place through CKVXSecureFile, beside the
// dispatcher running the same method and key over the same bytes in memory,
// in the same 4096-byte pieces. Rounds of both are interleaved; each line
// gives the medians:
//   <name> ours=<MB/s> baseline=<MB/s> ratio=<ours/baseline>
// and, with --seconds, the median seconds of our side and the file system.
// In a tmpfs folder the syncs cost nothing, so the ratio measures the path
// (label, temporary, reads and writes, the overwrite of the old plaintext),
// not the disk.
//
// Usage: protect_throughput <folder> [rounds] [--seconds]
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/protect/bare_cipher.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/tests/support/logon_workstation.h"
#include "security-library/protection/secure_file.h"

namespace {

using osv::bench::bareCipher;
using osv::bench::Clock;
using osv::bench::fileSystemOf;
using osv::bench::median;
using osv::bench::secondsSince;
constexpr std::size_t kFileSize = 64u << 20;
constexpr std::size_t kPiece = 4096;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "protect_throughput: %s\n", what.c_str());
    std::exit(1);
}

struct Line {
    std::string name;
    std::vector<double> ours;
    std::vector<double> baseline;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) fail("usage: protect_throughput <folder> [rounds] [--seconds]");
    const std::string folder = argv[1];
    int rounds = 5;
    bool seconds = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = true;
        else
            rounds = std::max(5, std::atoi(argv[i]));
    }

    osv::testing::TempRoot root;
    osv::kvx::testing::LogonWorkstation ws;
    ws.addUser({.name = "ALICE", .password = "Pass-ALICE1", .keys = 2});
    ws.ws().becomeUser("ALICE", 2);
    CKVXKernel& kernel = ws.kernel();

    const std::string path = folder + "/protect-throughput-" + std::to_string(::getpid()) + ".bin";
    const std::vector<std::uint8_t> plain = osv::bench::randomBytes(kFileSize);
    std::vector<std::uint8_t> out(kFileSize + 1024), back(kFileSize + 1024);

    std::vector<Line> lines;
    // Only the methods a reader opens: a file is never put under another.
    for (std::uint16_t method : {1012, 1013}) {
        osv::bench::BenchLabel label(method);
        const tdKVXLABELKEYS& keys = label.keys();
        Line enc{"protect-encrypt-" + std::to_string(method), {}, {}};
        Line dec{"protect-decrypt-" + std::to_string(method), {}, {}};
        for (int r = 0; r < rounds; ++r) {
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(plain.data()),
                       static_cast<std::streamsize>(plain.size()));
            CKVXSecureFile file;
            tdKVXVALIDATE status{};
            auto start = Clock::now();
            if (!file.Encrypt(path.c_str(), label.handle(), nullptr, nullptr, &status))
                fail("encrypt: " + std::to_string(status.code));
            enc.ours.push_back(secondsSince(start));
            std::size_t sealed = 0;
            enc.baseline.push_back(
                bareCipher(kernel, method, true, keys, plain.data(), plain.size(), out, sealed));
            start = Clock::now();
            if (!file.Decrypt(path.c_str(), nullptr, nullptr, &status))
                fail("decrypt: " + std::to_string(status.code));
            dec.ours.push_back(secondsSince(start));
            std::size_t opened = 0;
            dec.baseline.push_back(bareCipher(kernel, method, false, keys, out.data(), sealed, back, opened));
            if (opened != plain.size()) fail("the bare cipher did not go back");
        }
        lines.push_back(enc);
        lines.push_back(dec);
    }
    ::unlink(path.c_str());

    const double mb = static_cast<double>(kFileSize) / 1e6;
    const std::string fs = fileSystemOf(folder);
    for (const Line& l : lines) {
        const double ours = mb / median(l.ours);
        const double base = mb / median(l.baseline);
        std::printf("%s ours=%.1f baseline=%.1f ratio=%.2f", l.name.c_str(), ours, base, ours / base);
        if (seconds) std::printf(" seconds=%.3f fs=%s", median(l.ours), fs.c_str());
        std::printf("\n");
    }
    return 0;
}
