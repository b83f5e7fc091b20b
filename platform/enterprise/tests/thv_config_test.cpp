#include "platform/enterprise/thv_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/enterprise/backend_settings.h"
#include "platform/enterprise/console.h"
#include "platform/enterprise/tests/enterprise_fixture.h"
#include "platform/win/byte_order.h"
#include "platform/win/registry.h"

using namespace osv::enterprise;
using osv::enterprise::testing::readFile;
using osv::enterprise::testing::writeFile;
namespace fs = std::filesystem;

namespace {

const fs::path kData = OSV_TEST_DATA_DIR;

Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

Bytes ciphered(Bytes data, std::uint64_t position, std::string_view key) {
    thvCipher(data, position, key);
    return data;
}

Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13);
    return b;
}

}  // namespace

// The vectors come from a second implementation of the cipher written apart
// from this one (tests/data/make_thv_vectors.py); the enterprise side's files
// depend on these exact bytes.
TEST(ThvCipher, ReproducesTheGoldenVectors) {
    std::ifstream in(kData / "thv_cipher_vectors.txt");
    ASSERT_TRUE(in);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream row(line);
        std::string key, position, input, output;
        std::getline(row, key, '\t');
        std::getline(row, position, '\t');
        std::getline(row, input, '\t');
        std::getline(row, output, '\t');
        const Bytes k = fromHex(key);
        const std::string keyText(k.begin(), k.end());
        EXPECT_EQ(ciphered(fromHex(input), std::stoull(position), keyText), fromHex(output)) << line;
        ++count;
    }
    EXPECT_GE(count, 5);
}

TEST(ThvCipher, DecipheringTwiceGivesTheInputBack) {
    struct Case {
        std::string_view key;
        std::uint64_t position;
        std::size_t length;
    };
    const Case cases[] = {
        {kThvDefaultKey, 0, kThvConfigSize},
        {kThvDefaultKey, 255, 2},
        {kThvDefaultKey, 1000, 700},
        {"k", 0, 1},
        {"\xff\x80", 77, 600},
        {kThvDefaultKey, 1ull << 40, 300},
    };
    for (const auto& c : cases) {
        const Bytes plain = pattern(c.length, 5);
        const Bytes once = ciphered(plain, c.position, c.key);
        EXPECT_NE(once, plain) << c.position;
        EXPECT_EQ(ciphered(once, c.position, c.key), plain) << c.position;
    }
}

TEST(ThvCipher, ASliceFromItsOwnPositionMatchesTheWhole) {
    const Bytes plain = pattern(kThvConfigSize, 9);
    const Bytes whole = ciphered(plain, 0, kThvDefaultKey);
    struct Slice {
        std::size_t start;
        std::size_t length;
    };
    // 300 lies in page 1 at offset 44; the others start and end on and
    // around page edges.
    const Slice slices[] = {{300, 1}, {300, 40}, {255, 2},    {256, 256},
                            {0, 1},   {1185, 1}, {100, 1000}, {511, 514}};
    for (const auto& s : slices) {
        const Bytes part(plain.begin() + s.start, plain.begin() + s.start + s.length);
        const Bytes expected(whole.begin() + s.start, whole.begin() + s.start + s.length);
        EXPECT_EQ(ciphered(part, s.start, kThvDefaultKey), expected) << s.start << "+" << s.length;
    }
    // Page 1's key stream at offset 44 is what byte 300 gets.
    Bytes page(256, 0);
    thvCipher(page, 256, kThvDefaultKey);
    EXPECT_EQ(ciphered(Bytes{0}, 300, kThvDefaultKey), Bytes{page[44]});
}

TEST(ThvCipher, AnEmptyKeyChangesNothing) {
    for (std::uint64_t position : {0ull, 300ull, 1ull << 33}) {
        const Bytes plain = pattern(700, 1);
        EXPECT_EQ(ciphered(plain, position, ""), plain);
    }
}

TEST(ThvConfig, ReadsTheGoldenFile) {
    const ThvSettings s = readThvConfig(kData, kThvDefaultKey);
    EXPECT_TRUE(s.collect);
    EXPECT_FALSE(s.copyPrograms);
}

TEST(ThvConfig, SettingsFromTheFile) {
    struct Case {
        const char* what;
        std::optional<Bytes> plain;  // the deciphered file; none: no file
        bool collect;
        bool copyPrograms;
    };
    const auto withWords = [](std::uint16_t collect, std::uint16_t options,
                              std::size_t size = kThvConfigSize) {
        Bytes b(kThvConfigSize, 0xAA);
        osv::win::storeU16(b.data() + kThvCollectAt, collect);
        osv::win::storeU16(b.data() + kThvOptionsAt, options);
        b.resize(size);
        return b;
    };
    const auto streamWord = [](std::size_t at) {
        Bytes zero(kThvConfigSize, 0);
        thvCipher(zero, 0, kThvDefaultKey);
        return osv::win::loadU16(zero.data() + at);
    };
    const Case cases[] = {
        {"no file", std::nullopt, true, true},
        {"collect, programs", withWords(1, 4), true, true},
        {"collect, no programs", withWords(1, 0xFFFB), true, false},
        {"any nonzero word collects", withWords(0x8000, 4), true, true},
        {"collection off", withWords(0, 4), false, true},
        // A short file is zero-filled before it is deciphered, so what it
        // lacks reads as the key stream there.
        {"a file cut before the option word", withWords(1, 4, kThvOptionsAt), true,
         (streamWord(kThvOptionsAt) & kThvCopyProgramsBit) != 0},
        {"an empty file", Bytes{}, streamWord(kThvCollectAt) != 0,
         (streamWord(kThvOptionsAt) & kThvCopyProgramsBit) != 0},
        {"a longer file: only its first 1186 bytes count",
         [&] {
             Bytes b = withWords(1, 4);
             b.resize(2000, 0);
             return b;
         }(),
         true, true},
    };
    for (const auto& c : cases) {
        osv::testing::TempRoot root;
        if (c.plain) writeFile(root.dir() / "THV.CFG", ciphered(*c.plain, 0, kThvDefaultKey));
        const ThvSettings s = readThvConfig(root.dir(), kThvDefaultKey);
        EXPECT_EQ(s.collect, c.collect) << c.what;
        EXPECT_EQ(s.copyPrograms, c.copyPrograms) << c.what;
    }
}

TEST(ThvConfig, AnEmptyDirectoryIsNoFileNotTheCurrentFolder) {
    osv::testing::TempRoot root;
    writeFile(root.dir() / "THV.CFG", ciphered(Bytes(kThvConfigSize, 0), 0, kThvDefaultKey));
    const fs::path previous = fs::current_path();
    fs::current_path(root.dir());
    ASSERT_FALSE(readThvConfig(root.dir(), kThvDefaultKey).collect);
    const ThvSettings s = readThvConfig("", kThvDefaultKey);
    fs::current_path(previous);
    EXPECT_TRUE(s.collect);
    EXPECT_TRUE(s.copyPrograms);
}

TEST(ThvConfig, TheConsoleChangesOnlyItsTwoWords) {
    osv::testing::TempRoot root;
    fs::copy_file(kData / "THV.CFG", root.dir() / "THV.CFG");
    Bytes before = readFile(root.dir() / "THV.CFG");
    thvCipher(before, 0, kThvDefaultKey);

    struct Step {
        std::vector<std::string> args;
        int status;
        bool collect;
        bool copyPrograms;
    };
    const std::string dir = root.dir().string();
    const Step steps[] = {
        {{"thv-cfg", dir, "--programs", "on"}, 0, true, true},
        {{"thv-cfg", dir, "--collect", "off"}, 0, false, true},
        {{"thv-cfg", dir, "--collect", "on", "--programs", "off"}, 0, true, false},
        {{"thv-cfg", dir, "--collect", "maybe"}, 2, true, false},
        {{"thv-cfg", dir, "--collect", "on", "--collect", "off"}, 2, true, false},
        {{"thv-cfg", dir, "--other", "on"}, 2, true, false},
        {{"thv-cfg", dir}, 2, true, false},
        {{"thv-cfg", (root.dir() / "missing").string(), "--collect", "on"}, 1, true, false},
    };
    for (const auto& s : steps) {
        std::ostringstream out, err;
        EXPECT_EQ(runConsole(s.args, out, err), s.status) << s.args.back() << err.str();
        const ThvSettings now = readThvConfig(root.dir(), kThvDefaultKey);
        EXPECT_EQ(now.collect, s.collect) << s.args.back();
        EXPECT_EQ(now.copyPrograms, s.copyPrograms) << s.args.back();
    }
    // Back where the golden file started: every byte the same.
    EXPECT_EQ(readFile(root.dir() / "THV.CFG"), readFile(kData / "THV.CFG"));
    Bytes after = readFile(root.dir() / "THV.CFG");
    thvCipher(after, 0, kThvDefaultKey);
    EXPECT_EQ(after, before);
}

TEST(ThvConfig, ANewFileAndTheMachinesKey) {
    osv::testing::TempRoot root;
    osv::win::Registry::create(osv::win::RegRoot::LocalMachine, kEnterpriseKey)
        .writeString("ConfigKey", "other key");
    EXPECT_EQ(thvConfigKey(), "other key");
    std::ostringstream out, err;
    ASSERT_EQ(runConsole({"thv-cfg", root.dir().string(), "--programs", "off"}, out, err), 0) << err.str();
    EXPECT_EQ(fs::file_size(root.dir() / "THV.CFG"), kThvConfigSize);
    // Written under the machine's key: read with it, the missing value took
    // its default; with the default key it means something else.
    const ThvSettings s = readThvConfig(root.dir(), "other key");
    EXPECT_TRUE(s.collect);
    EXPECT_FALSE(s.copyPrograms);
    Bytes plain = readFile(root.dir() / "THV.CFG");
    thvCipher(plain, 0, "other key");
    Bytes expected(kThvConfigSize, 0);
    osv::win::storeU16(expected.data() + kThvCollectAt, 1);
    EXPECT_EQ(plain, expected);
}

TEST(ThvConfig, TheDefaultKeyWithoutASetting) {
    osv::testing::TempRoot root;
    EXPECT_EQ(thvConfigKey(), kThvDefaultKey);
}
