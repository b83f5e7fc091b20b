// A stand-in for the enterprise user-database library in the kernel's tests.
// It answers from files in the folder that its console-database argument
// names, and notes each call there:
//   read-<NAME>        the answer to a record lookup: a 2-byte reason, then
//                      the bytes for the caller's buffer (missing: reason 1)
//   reported           the last report written (8192 bytes)
//   refuse-reports     when present, reports are refused (0)
//   deleted-<hex>      present when the 16-byte identifier was deleted
//   calls              one line per call
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void note(const std::string& folder, const std::string& line) {
    std::ofstream(folder + "/calls", std::ios::app) << line << '\n';
}

bool exists(const std::string& path) {
    return std::ifstream(path).good();
}

}  // namespace

FAKE_EXPORT std::int32_t HVADB_KVXReadUserRecord(const char* db, const char* name, std::int32_t mode,
                                                 std::uint8_t* buffer) {
    note(db, std::string("read ") + name + " " + std::to_string(mode));
    std::ifstream in(std::string(db) + "/read-" + name, std::ios::binary);
    if (!in) return 1;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 2) return 1;
    const std::size_t n = std::min<std::size_t>(bytes.size() - 2, 8192);
    std::memcpy(buffer, bytes.data() + 2, n);
    return static_cast<std::uint8_t>(bytes[0]) | (static_cast<std::uint8_t>(bytes[1]) << 8);
}

FAKE_EXPORT std::int32_t HVADB_WSInstallWriteUserRecord(const char* db, const std::uint8_t* buffer) {
    note(db, "write");
    if (exists(std::string(db) + "/refuse-reports")) return 0;
    std::ofstream(std::string(db) + "/reported", std::ios::binary)
        .write(reinterpret_cast<const char*>(buffer), 8192);
    return 1;
}

FAKE_EXPORT std::int32_t HVADB_IsUserDeletedByConsole(const char* db, const std::uint8_t* id) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (int i = 0; i < 16; ++i) {
        hex += kHex[id[i] >> 4];
        hex += kHex[id[i] & 15];
    }
    note(db, "deleted " + hex);
    return exists(std::string(db) + "/deleted-" + hex) ? 1 : 0;
}
