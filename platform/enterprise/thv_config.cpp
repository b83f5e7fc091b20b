/*
 * Loads and stores two settings words inside a small enciphered file. Reading and writing share
 * one path: a fixed-size, zero-filled block is read, deciphered from position 0, and then either
 * queried or changed and enciphered again. The key stream carries nothing from one page to the
 * next; each page is generated afresh from the key schedule and its page number. A file must
 * therefore be read with the key it was written with.
 */
#include "platform/enterprise/thv_config.h"

#include <fstream>
#include <vector>

#include "platform/enterprise/backend_settings.h"
#include "platform/win/byte_order.h"
#include "platform/win/files.h"
#include "platform/win/registry.h"

namespace osv::enterprise {

namespace {

// Must stay a power of two, since thvCipher masks with kPageSize - 1, and must match the shift by
// 8 there.
constexpr std::size_t kPageSize = 256;

struct KeySchedule {
    std::uint16_t p = 0;
    std::uint16_t q = 0;
};

// Arithmetic wraps modulo 65536. For the one-byte key "A" (65), P goes 0x0041 - (0x0082 ^ 0xB5C3)
// = 0x4B00 and Q goes 0xFFBF + (0xFF7E ^ 0x8E2D) = 0x7112.
KeySchedule schedule(std::string_view key) {
    KeySchedule k;
    for (char ch : key) {
        // Going through unsigned char keeps bytes from 0x80 up positive; a signed char would be
        // sign-extended and give another key stream.
        const auto c = static_cast<std::uint16_t>(static_cast<unsigned char>(ch));
        k.p = static_cast<std::uint16_t>(k.p + c);
        k.p = static_cast<std::uint16_t>(k.p - (static_cast<std::uint16_t>(k.p << 1) ^ kThvConstantA));
        k.q = static_cast<std::uint16_t>(k.q - c);
        k.q = static_cast<std::uint16_t>(k.q + (static_cast<std::uint16_t>(k.q << 1) ^ kThvConstantB));
    }
    return k;
}

class Generator {
  public:
    Generator(std::uint16_t a, std::uint16_t b) : a_(a), b_(b) {}

    std::uint16_t word() {
        // Each half moves the registers on, so the order matters. Separate statements fix it; the
        // operands of a single ^ expression could be evaluated in either order.
        const std::uint16_t u1u2 = half(0);
        const std::uint16_t u3u4 = half(4);
        return static_cast<std::uint16_t>(u1u2 ^ u3u4);
    }

  private:
    // Gives 4 to 11 steps: 0x002C shifted by 2 is 11, its low three bits are 3, and the count is
    // 7.
    static unsigned count(std::uint16_t reg, unsigned shift) { return ((reg >> shift) & 7u) + 4u; }

    void clockA(unsigned n) {
        while (n--) {
            const bool tested = (a_ & kThvTestedBitA) != 0;
            a_ = static_cast<std::uint16_t>(a_ << 1);
            if (tested) a_ ^= kThvConstantA;
        }
    }
    // The tested bit is not the top one: 0x2000 becomes 0x4000 ^ 0x8E2D = 0xCE2D, while 0x8000 is
    // simply shifted out.
    void clockB(unsigned n) {
        while (n--) {
            const bool tested = (b_ & kThvTestedBitB) != 0;
            b_ = static_cast<std::uint16_t>(b_ << 1);
            if (tested) b_ ^= kThvConstantB;
        }
    }

    // One half of an output word: the AND of the two ORs.
    std::uint16_t half(std::size_t firstField) {
        // The four counts come from the registers as they stand now.
        const unsigned c0 = count(a_, kThvFieldShifts[firstField]);
        const unsigned c1 = count(b_, kThvFieldShifts[firstField + 1]);
        const unsigned c2 = count(a_, kThvFieldShifts[firstField + 2]);
        const unsigned c3 = count(b_, kThvFieldShifts[firstField + 3]);
        clockA(c0);
        clockB(c1);
        const std::uint16_t first = a_ | b_;
        // c2 was read before the first clocking; computing it here would use the moved register
        // and change the stream.
        clockA(c2);
        clockB(c3);
        const std::uint16_t second = a_ | b_;
        return first & second;
    }

    std::uint16_t a_;
    std::uint16_t b_;
};

std::array<std::uint8_t, kPageSize> pageKey(const KeySchedule& k, std::uint64_t page) {
    // Only the low 16 bits of the page number count, so the stream repeats after 16 MiB. The
    // configuration file uses pages 0 to 4.
    const auto n = static_cast<std::uint16_t>(page);
    Generator g(static_cast<std::uint16_t>(n + k.p), static_cast<std::uint16_t>(k.q - n));
    std::array<std::uint8_t, kPageSize> out{};
    for (std::size_t i = 0; i < kPageSize; i += 2) win::storeU16(out.data() + i, g.word());
    return out;
}

// Gives back exactly `limit` bytes: a longer file is cut, a shorter one leaves zeros at the end.
std::vector<std::uint8_t> readUpTo(const std::filesystem::path& path, std::size_t limit, bool& opened) {
    std::vector<std::uint8_t> out(limit, 0);
    std::ifstream in(path, std::ios::binary);
    opened = static_cast<bool>(in);
    if (!opened) return out;
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(limit));
    return out;
}

}  // namespace

void thvCipher(std::span<std::uint8_t> buffer, std::uint64_t position, std::string_view key) {
    if (key.empty() || buffer.empty()) return;
    const KeySchedule k = schedule(key);
    std::size_t i = 0;
    while (i < buffer.size()) {
        const std::uint64_t p = position + i;
        const auto keyBytes = pageKey(k, p >> 8);
        // Only the first page can start past offset 0: position 692 lies in page 2 at offset 180.
        std::size_t offset = static_cast<std::size_t>(p & (kPageSize - 1));
        for (; offset < kPageSize && i < buffer.size(); ++offset, ++i) buffer[i] ^= keyBytes[offset];
    }
}

std::string thvConfigKey() {
    try {
        if (const auto k = win::Registry::open(win::RegRoot::LocalMachine, kEnterpriseKey)) {
            if (auto v = k->readString("ConfigKey")) return *v;
        }
    } catch (const win::RegistryError&) {
    }
    // Reached when the registry key does not open, when it gives no string, or when reading
    // throws.
    return std::string(kThvDefaultKey);
}

ThvSettings readThvConfig(const std::filesystem::path& directory, std::string_view key) {
    if (directory.empty()) return {};
    bool opened = false;
    std::vector<std::uint8_t> content = readUpTo(directory / kThvConfigName, kThvConfigSize, opened);
    if (!opened) return {};
    thvCipher(content, 0, key);
    ThvSettings s;
    s.collect = win::loadU16(content.data() + kThvCollectAt) != 0;
    s.copyPrograms = (win::loadU16(content.data() + kThvOptionsAt) & kThvCopyProgramsBit) != 0;
    return s;
}

void writeThvConfig(const std::filesystem::path& directory, std::optional<bool> collect,
                    std::optional<bool> copyPrograms, std::string_view key) {
    const std::filesystem::path path = directory / kThvConfigName;
    bool opened = false;
    std::vector<std::uint8_t> content = readUpTo(path, kThvConfigSize, opened);
    // An existing file is read as the agent reads it (a short one zero-filled
    // before deciphering); a new one is zero bytes in the clear.
    if (opened) thvCipher(content, 0, key);
    if (!opened) {
        // Left at zero, the words of a new file would read back as both settings off.
        collect = collect.value_or(true);
        copyPrograms = copyPrograms.value_or(true);
    }
    // Tests whether a value was given, not whether it is true; the dereference below picks 1 or 0.
    if (collect) win::storeU16(content.data() + kThvCollectAt, *collect ? 1 : 0);
    if (copyPrograms) {
        std::uint16_t options = win::loadU16(content.data() + kThvOptionsAt);
        // The other option bits survive: 3 becomes 7 when switched on, and 7 becomes 3 when
        // switched off.
        options = static_cast<std::uint16_t>(*copyPrograms ? (options | kThvCopyProgramsBit)
                                                           : (options & ~kThvCopyProgramsBit));
        win::storeU16(content.data() + kThvOptionsAt, options);
    }
    thvCipher(content, 0, key);
    // Every workstation reads it; it holds nothing of a user's.
    win::replaceFileDurably(path.string(), std::span<const std::uint8_t>(content), 0644);
}

}  // namespace osv::enterprise
