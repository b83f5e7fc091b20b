// Stream decryption and never-list lookups.
//
// stream-decrypt-<method>: a 64 MiB protected body decrypted in memory
// through CKVXSecureFile's stream calls (Init, Update in 64 KiB calls,
// Final) beside the bare cipher dispatcher on the same bytes, in the pieces
// the stream gives it; rounds interleaved, medians:
//   stream-decrypt-<method> ours=<MB/s> baseline=<MB/s> ratio=<ours/baseline>
// never-lookup: lookups per second of a path on no list, against the
// built-ins and n patterns of NEVERENC.DAT, with osvskd answering the
// reload flag of every lookup:
//   never-lookup patterns=<n> lookups_per_second=<rate>
//
// Usage: stream_throughput [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/protect/bare_cipher.h"
#include "platform/driver/testing/service_process.h"
#include "platform/win/registry.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/tests/support/logon_workstation.h"
#include "security-library/protection/korvid.h"
#include "security-library/protection/label.h"
#include "security-library/protection/never_list_file.h"
#include "security-library/protection/never_list_key.h"
#include "security-library/protection/product_directory.h"
#include "security-library/protection/secure_file.h"
#include "security-library/protection/secure_file_stream.h"

namespace {

using osv::bench::bareCipher;
using osv::bench::Clock;
using osv::bench::median;
using osv::bench::secondsSince;
using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kBodySize = 64u << 20;
// 65536 does not fit in 16 bits, so the lengths of the stream calls are 32-bit, unlike those in
// bareCipher's request.
constexpr std::size_t kCall = 64u << 10;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "stream_throughput: %s\n", what.c_str());
    std::exit(1);
}

// The body through the stream calls, 64 KiB per update: the seconds.
double streamed(Bytes label, const Bytes& body, Bytes& out, std::size_t& made) {
    CKVXSecureFile file;
    const auto start = Clock::now();
    if (file.KVXSAFEDecryptInit(label.data(), static_cast<std::uint32_t>(label.size()), nullptr, 0, nullptr,
                                0, "/bench/movie.bin") != 1)
        fail("stream init");
    std::size_t at = 0;
    for (std::size_t i = 0; i < body.size(); i += kCall) {
        const auto n = static_cast<std::uint32_t>(std::min(kCall, body.size() - i));
        std::uint32_t produced = 0;
        // Each call may write up to 8 bytes more than it is given, and what it reports as produced
        // moves the write position, so calls may return less or more than n.
        if (file.KVXSAFEDecryptUpdate(body.data() + i, n, out.data() + at, n + 8, &produced) != 1)
            fail("stream update");
        at += produced;
    }
    std::uint32_t produced = 0;
    // Final passes no input and only collects what the stream still holds; its bytes count towards
    // made.
    if (file.KVXSAFEDecryptFinal(nullptr, 0, out.data() + at, 64, &produced) != 1) fail("stream final");
    made = at + produced;
    return secondsSince(start);
}

// Encrypts the body once per method with the bare cipher, then lets the stream and the dispatcher
// decrypt that same ciphertext in turn, so slow spells of the machine fall on both sides.
void streamLines(CKVXKernel& kernel, int rounds) {
    const Bytes plain = osv::bench::randomBytes(kBodySize);
    Bytes body(kBodySize + 1024), out(kBodySize + 1024), back(kBodySize + 1024);
    for (std::uint16_t method : {1012, 1013}) {
        osv::bench::BenchLabel bench(method);
        const tdKVXLABELKEYS& keys = bench.keys();
        const Bytes label = bench.handle()->label->WriteToBuffer(kernel);
        std::size_t sealed = 0;
        bareCipher(kernel, method, true, keys, plain.data(), plain.size(), body, sealed);
        // Both sides take body.size() as the ciphertext length, so the spare room has to go before
        // the rounds.
        body.resize(sealed);
        std::vector<double> ours, baseline;
        for (int r = 0; r < rounds; ++r) {
            std::size_t made = 0;
            ours.push_back(streamed(label, body, out, made));
            // The comparison comes after streamed has returned its seconds, so it costs the
            // measurement nothing.
            if (made != plain.size() || !std::equal(plain.begin(), plain.end(), out.begin()))
                fail("the stream did not give the plaintext");
            baseline.push_back(bareCipher(kernel, method, false, keys, body.data(), body.size(), back, made,
                                          osv::kvx::kStreamPiece, osv::kvx::kStreamPieceRoom));
            if (made != plain.size()) fail("the bare cipher did not go back");
        }
        // bareCipher limits its output by the size of the vector, so the next method needs the
        // full room back.
        body.resize(kBodySize + 1024);
        // Decimal megabytes: 67108864 bytes are about 67.1 MB, so a median of 0.05 s prints as
        // roughly 1342 MB/s.
        const double mb = static_cast<double>(kBodySize) / 1e6;
        const double o = mb / median(ours);
        const double b = mb / median(baseline);
        std::printf("stream-decrypt-%u ours=%.1f baseline=%.1f ratio=%.2f\n", method, o, b, o / b);
    }
}

// Points the product directory in the registry at a folder under the temporary root, then writes,
// builds and times a list of each size there.
void neverLookupLines(const std::filesystem::path& root) {
    const std::filesystem::path product = root / "product";
    std::filesystem::create_directories(product);
    osv::win::Registry::create(osv::win::RegRoot::LocalMachine, osv::kvx::kProductKey)
        .writeString("Directory", product.string());
    // Lives until the function returns, so it spans every build and lookup below.
    osv::driver::testing::ServiceProcess service;
    const auto key = osv::kvx::neverListKey();
    for (int n : {10, 100, 1000}) {
        std::vector<std::string> patterns;
        // For n = 10 these run from *.x0 to *.x9; the path looked up ends in .odt and matches none
        // of them.
        for (int i = 0; i < n; ++i) patterns.push_back("*.x" + std::to_string(i));
        const Bytes file = osv::kvx::encodeNeverList(patterns, key);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the build that follows.
        std::ofstream((product / "NEVERENC.DAT").string(), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        // The list of the previous size is shut down before the next one is built, so that each
        // rate belongs to its own n.
        KORVID_ShutdownNeverEncryptList();
        if (KORVID_BuildNeverEncryptList() != 1) fail("never list build");
        // A path on no list walks every entry.
        const std::string path = "/home/alice/Documents/quarterly report.odt";
        // Checked once before the clock starts, since a match would measure a different case.
        if (KORVID_FileOnNeverEncryptList(path.c_str()) != 0) fail("the path is on the list");
        std::size_t lookups = 0;
        const auto start = Clock::now();
        // The clock is read once per 100 lookups, which keeps its cost out of the rate. The loop
        // can therefore run past one second by up to a batch.
        while (secondsSince(start) < 1.0) {
            for (int i = 0; i < 100; ++i) lookups += KORVID_FileOnNeverEncryptList(path.c_str()) == 0 ? 1 : 0;
        }
        // Divides by the time really elapsed, not by 1.0: 500000 lookups in 1.25 s give 400000 per
        // second.
        const double rate = static_cast<double>(lookups) / secondsSince(start);
        std::printf("never-lookup patterns=%d lookups_per_second=%.0f\n", n, rate);
    }
    KORVID_ShutdownNeverEncryptList();
}

}  // namespace

int main(int argc, char** argv) {
    // Five rounds are the minimum: an argument of 3, or one that is not a number, still gives 5,
    // while 9 gives 9.
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 5;
    osv::testing::TempRoot root;
    osv::kvx::testing::LogonWorkstation ws;
    ws.addUser({.name = "ALICE", .password = "Pass-ALICE1", .keys = 2});
    // Has to come before streamLines, because BenchLabel makes its labels for the current user.
    ws.ws().becomeUser("ALICE", 2);
    streamLines(ws.kernel(), rounds);
    neverLookupLines(root.dir());
    return 0;
}
