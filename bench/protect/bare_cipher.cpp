/*
 * Runs the kernel's cipher dispatcher over a memory buffer as a baseline, and supplies the timer,
 * median, test bytes and label that the throughput programs use with it. A BenchLabel obtains a
 * label from the library and holds the key and IV that bareCipher copies into its request. The
 * caller owns the output buffer and learns the produced length from made, which serves as the
 * input size when the result is decrypted again.
 */
#include "bench/protect/bare_cipher.h"

#include <sys/vfs.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "security-library/kernel/kernel.h"

namespace osv::bench {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The vector must not be empty, as index 0 would then be out of bounds. Five values give index 2,
// six give index 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double bareCipher(CKVXKernel& kernel, std::uint16_t method, bool encrypt, const tdKVXLABELKEYS& keys,
                  const std::uint8_t* in, std::size_t inSize, std::vector<std::uint8_t>& out,
                  std::size_t& made, std::size_t piece, std::size_t room) {
    std::uint8_t key[32];
    std::memcpy(key, keys.key, 16);
    std::memcpy(key + 16, keys.iv, 16);
    tdKVXCRYPT rq{};
    rq.method = method;
    rq.direction = encrypt ? 1 : 0;
    rq.key = key;
    rq.keyLength = 16;
    rq.iv = key + 16;
    rq.ivLength = 16;
    const auto start = Clock::now();
    kernel.CryptoInit(&rq);
    std::size_t at = 0;
    for (std::size_t i = 0; i < inSize; i += piece) {
        rq.input = in + i;
        // Lengths are 16-bit, so piece may be at most 65535; it must not be 0 either, or the loop
        // would not advance. With 4096, an input of 10000 bytes goes in as 4096, 4096 and 1808.
        rq.inputLength = static_cast<std::uint16_t>(std::min(piece, inSize - i));
        rq.output = out.data() + at;
        rq.outputRoom = static_cast<std::uint16_t>(std::min(out.size() - at, room));
        kernel.CryptoUpdate(&rq);
        at += rq.outputProduced;
    }
    rq.output = out.data() + at;
    rq.outputRoom = static_cast<std::uint16_t>(std::min(out.size() - at, room));
    kernel.CryptoFinal(&rq);
    made = at + rq.outputProduced;
    return secondsSince(start);
}

std::vector<std::uint8_t> randomBytes(std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> bytes(size);
    std::mt19937 gen(seed);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(gen());
    return bytes;
}

BenchLabel::BenchLabel(std::uint16_t method) {
    tdKVXVALIDATE st{};
    if (!KVXLabelConstructor(&handle_, &st)) throw std::runtime_error("label: " + std::to_string(st.code));
    if (!KVXLabelNew(&handle_, &st) || !KVXLabelSetEncryption(&handle_, method, &st) ||
        !KVXLabelKeys(&handle_, &keys_, &st)) {
        // When a constructor throws, the object's destructor does not run, so the handle is
        // released here.
        KVXLabelDestructor(&handle_, &st);
        throw std::runtime_error("label: " + std::to_string(st.code));
    }
}

BenchLabel::~BenchLabel() {
    tdKVXVALIDATE st{};
    KVXLabelDestructor(&handle_, &st);
}

std::string fileSystemOf(const std::string& folder) {
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0) return "unknown";
    switch (static_cast<unsigned long>(info.f_type)) {
        case 0x01021994:
            return "tmpfs";
        case 0xEF53:
            return "ext4";
        case 0x9123683E:
            return "btrfs";
        case 0x58465342:
            return "xfs";
        case 0x794C7630:
            return "overlay";
        case 0xF2F52010:
            return "f2fs";
        default: {
            // Needs 19 bytes at most: 0x, 16 digits and the terminator.
            char hex[24];
            std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(info.f_type));
            return hex;
        }
    }
}

}  // namespace osv::bench
