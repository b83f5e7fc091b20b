// The never-list files (NEVERENC.DAT, NEVERDEC.DAT) as they come from disk,
// and the patterns read from them.
//
// Input: the last byte chooses the form and the cap (bit 0: the rest is the
// deciphered file, which the target enciphers piece by piece so the fuzzer
// steers what the reader finds; else the rest is the file as stored; bit 1:
// the never-decrypt cap of 10 records). Everything before it is the file.
//
// What must hold: the reader keeps exactly the records whose checksum
// matches and whose name is terminated, in order, never more than the count
// and the cap allow; a complete read had every record; what it kept encodes
// and reads back the same. Every pattern kept becomes an entry, and a name
// without wildcards matches itself as a path.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "security-library/protection/never_encrypt_entry.h"
#include "security-library/protection/never_list_cipher.h"
#include "security-library/protection/never_list_file.h"
#include "security-library/protection/never_list_key.h"

using namespace osv::kvx;

namespace {

std::span<const std::uint8_t> listKey() {
    return {reinterpret_cast<const std::uint8_t*>(kDefaultNeverListKey.data()), kDefaultNeverListKey.size()};
}

// What a reader must find in a deciphered file.
struct Expected {
    bool complete = false;
    std::vector<std::string> names;
    std::size_t skipped = 0;
};

Expected expectedOf(const std::vector<std::uint8_t>& plain, std::size_t cap) {
    Expected e;
    if (plain.size() < kNeverListHeaderSize) return e;
    if (std::memcmp(plain.data(), "TOSVHDRSG", 10) != 0) return e;
    const std::size_t count = std::min<std::size_t>(plain[10] | plain[11] << 8, cap);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = kNeverListHeaderSize + k * kNeverListRecordSize;
        if (at + kNeverListRecordSize > plain.size()) return e;
        const std::uint8_t* name = plain.data() + at + 2;
        std::uint16_t sum = 0x20E5;
        for (std::size_t i = 0; i < kNeverListNameSize; ++i) sum = static_cast<std::uint16_t>(sum + name[i]);
        const std::uint16_t stored = static_cast<std::uint16_t>(plain[at] | plain[at + 1] << 8);
        const std::size_t length = strnlen(reinterpret_cast<const char*>(name), kNeverListNameSize);
        if (sum == stored && length < kNeverListNameSize)
            e.names.emplace_back(reinterpret_cast<const char*>(name), length);
        else
            ++e.skipped;
    }
    e.complete = true;
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t control = data[size - 1];
    std::vector<std::uint8_t> file(data, data + size - 1);
    const bool deciphered = control & 1;
    const std::size_t cap = control & 2 ? kNeverDecryptEntries : SIZE_MAX;

    std::optional<std::vector<std::uint8_t>> plain;
    if (deciphered) {
        plain = file;
        // Each piece on its own: the header, then each record (a last piece
        // cut short too).
        std::size_t at = 0;
        std::size_t piece = kNeverListHeaderSize;
        while (at < file.size()) {
            const std::size_t n = std::min(piece, file.size() - at);
            neverListCipher(std::span<std::uint8_t>(file.data() + at, n), listKey(), true);
            at += n;
            piece = kNeverListRecordSize;
        }
    }

    const NeverListContents got = readNeverList(file, listKey(), cap);
    for (const std::string& name : got.names) {
        OSV_FUZZ_CHECK(name.size() < kNeverListNameSize);
        OSV_FUZZ_CHECK(name.find('\0') == std::string::npos);
    }
    if (got.complete) OSV_FUZZ_CHECK(got.names.size() + got.skipped <= std::min<std::size_t>(cap, 65535));
    if (plain) {
        const Expected e = expectedOf(*plain, cap);
        OSV_FUZZ_CHECK(got.complete == e.complete);
        OSV_FUZZ_CHECK(got.names == e.names);
        OSV_FUZZ_CHECK(got.skipped == e.skipped);
    }

    // What was kept writes and reads back the same.
    const std::vector<std::uint8_t> again = encodeNeverList(got.names, listKey());
    const NeverListContents back = readNeverList(again, listKey());
    OSV_FUZZ_CHECK(back.complete && back.skipped == 0 && back.names == got.names);

    for (const std::string& name : got.names) {
        const std::optional<NeverEncryptEntry> entry = makeNeverEncryptEntry(name);
        OSV_FUZZ_CHECK(entry.has_value());
        const bool plainName = name.find_first_of("*?[\\") == std::string::npos;
        if (plainName && !name.empty() && name.back() != '/') {
            const std::optional<NeverEncryptPath> path = splitNeverEncryptPath(name);
            OSV_FUZZ_CHECK(path.has_value());
            OSV_FUZZ_CHECK(matchesNeverEncryptEntry(*entry, *path));
        }
    }
    return 0;
}
