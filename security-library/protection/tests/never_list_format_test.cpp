// The never-list files: checksum, cipher and layout against the tests' own
// writer, and what the reader keeps of damaged files.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/files.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/core/status.h"
#include "security-library/protection/korvid.h"
#include "security-library/protection/never_list_file.h"
#include "security-library/protection/tests/support/list_files.h"
#include "security-library/testing/bytes.h"
#include "security-library/testing/openssl_reference.h"

namespace {

using namespace osv::kvx::testing;
using osv::kvx::NeverListContents;

// Checks the never-list byte format from two sides: the library's encoder, cipher and readers are
// compared with an independent writer and reader from the test support, so a mistake shared by the
// library's own two halves still shows. Checksum and RC4 are tested first, because the files are
// built on both. Then intact and damaged images go through readNeverList in memory, and the last
// tests write real files in a temporary folder. Writer and reader must be given the same key, here
// the default one except where a case changes it.
std::span<const std::uint8_t> defaultKey() {
    return {reinterpret_cast<const std::uint8_t*>(kDefaultListKey.data()), kDefaultListKey.size()};
}

// Takes a string_view so that zero bytes inside the text survive, which the header used in the
// cipher test needs.
std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(NeverListChecksum, IsTheUnsignedByteSumFrom0x20E5) {
    std::uint8_t field[261] = {'a', 'b', 'c'};
    // 97 + 98 + 99 is 0x126, and 0x20E5 + 0x126 is 0x220B; the 258 zero bytes after the letters
    // add nothing.
    EXPECT_EQ(KORVID_Checksum(field, sizeof field), 0x220B);
    EXPECT_EQ(KORVID_Checksum(field, 0), 0x20E5);
    // Bytes above 0x7f count as themselves, and the sum wraps at 16 bits.
    std::vector<std::uint8_t> high(261, 0xff);
    // 8421 + 261 * 255 is 74976, which wraps to 9440 (0x24E0). Summing the bytes as signed values
    // would give 8421 - 261 = 8160 instead, so the case tells the two apart.
    EXPECT_EQ(KORVID_Checksum(high.data(), 261), static_cast<std::uint16_t>(0x20E5 + 261 * 0xff));
    // A null pointer gives the bare starting value even with a length of 5, so nothing is read
    // through it.
    EXPECT_EQ(KORVID_Checksum(nullptr, 5), 0x20E5);
}

// The tests' RC4 is the published algorithm: its vectors, with nothing
// dropped.
TEST(NeverListCipher, TestRc4GivesThePublishedVectors) {
    EXPECT_EQ(textbookRc4(bytesOf("Plaintext"), "Key", 0), fromHex("BBF316E8D940AF0AD3"));
    EXPECT_EQ(textbookRc4(bytesOf("pedia"), "Wiki", 0), fromHex("1021BF0420"));
    EXPECT_EQ(textbookRc4(bytesOf("Attack at dawn"), "Secret", 0), fromHex("459448701A190F4FA514250A38D4"));
}

// The library's RC4 drops 20 keystream bytes and starts afresh each call:
// checked against the tests' RC4 and against OpenSSL's.
TEST(NeverListCipher, DropsTwentyKeystreamBytesAndStartsAfreshEachCall) {
    // A plain header: nine tag letters, their zero, and the count 5 as two bytes, low byte first.
    // The length 12 is spelled out because a view made from the literal alone would end at the
    // first zero.
    const std::vector<std::uint8_t> plain = bytesOf(std::string_view("TOSVHDRSG\0\x05\x00", 12));
    std::vector<std::uint8_t> buffer = plain;
    const auto key = defaultKey();
    ASSERT_EQ(KORVID_EncryptRC4(buffer.data(), static_cast<std::uint16_t>(buffer.size()), key.data(),
                                static_cast<std::uint16_t>(key.size())),
              1);
    EXPECT_EQ(buffer, textbookRc4(plain, kDefaultListKey, 20));

    loadLegacyProvider();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    ASSERT_TRUE(cipher);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ASSERT_TRUE(ctx);
    // The cipher is set without a key first, because the key length has to be in place before the
    // key is scheduled. Passing the key here would schedule it at the cipher's default length.
    EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, 1);
    EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size()));
    EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nullptr, 1);
    // Twenty zero bytes go in front of the plain text to use up the first 20 keystream bytes.
    // Their output is left out of the comparison below, so what remains was made with the
    // keystream from byte 20 on.
    std::vector<std::uint8_t> in(20, 0), out(20 + plain.size());
    in.insert(in.end(), plain.begin(), plain.end());
    int n = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 20, out.end()), buffer);

    // Same call again: the same bytes, no running keystream.
    std::vector<std::uint8_t> again = plain;
    KORVID_EncryptRC4(again.data(), static_cast<std::uint16_t>(again.size()), key.data(),
                      static_cast<std::uint16_t>(key.size()));
    EXPECT_EQ(again, buffer);
    // RC4 XORs the data with the keystream, so decrypting under the same key and the same 20-byte
    // drop must bring the plain bytes back.
    KORVID_DecryptRC4(again.data(), static_cast<std::uint16_t>(again.size()), key.data(),
                      static_cast<std::uint16_t>(key.size()));
    EXPECT_EQ(again, plain);
}

// RC4's state has 256 entries, so 257 key bytes is the first length that is too long; the other
// end is a null key of length 0. Both are reported by exception, not by the return value.
TEST(NeverListCipher, RefusesAKeyItCannotUse) {
    std::uint8_t buffer[4] = {};
    EXPECT_THROW(KORVID_EncryptRC4(buffer, 4, nullptr, 0), CKVXException);
    const std::vector<std::uint8_t> longKey(257, 'k');
    EXPECT_THROW(KORVID_DecryptRC4(buffer, 4, longKey.data(), 257), CKVXException);
}

// The library writes what the tests' reader reads, byte for byte what the
// tests' writer writes.
TEST(NeverListFile, EncodesAsTheLayoutSays) {
    // A pattern, a path, and a name of 260 characters, the longest that leaves room for its zero
    // in the 261-byte field.
    const std::vector<std::string> names{"*.tmp", "/work/notes.txt", std::string(260, 'x')};
    const std::vector<std::uint8_t> file = osv::kvx::encodeNeverList(names, defaultKey());
    EXPECT_EQ(file, encodeTestList(listOf(names)));
    // A 12-byte header and 263 bytes a record, whatever the name's length: the 261-byte name field
    // and a 16-bit checksum. Three names make 801 bytes.
    EXPECT_EQ(file.size(), 12u + 3 * 263u);
    const DecodedTestList decoded = decodeTestList(file);
    EXPECT_EQ(decoded.tag, "TOSVHDRSG");
    EXPECT_EQ(decoded.count, 3);
    EXPECT_EQ(decoded.names, names);

    // One character more than the field can hold together with its terminator.
    EXPECT_THROW(osv::kvx::encodeNeverList({std::string(261, 'x')}, defaultKey()), std::invalid_argument);
    // The length 3 keeps the zero inside the string. In a zero-terminated field such a name would
    // read back as just "a", so the encoder refuses it.
    EXPECT_THROW(osv::kvx::encodeNeverList({std::string("a\0b", 3)}, defaultKey()), std::invalid_argument);
}

struct ReadCase {
    const char* what;
    TestList list;
    std::size_t cutTo;  // bytes of the file kept; 0 for all
    // The most records the reader may go through; SIZE_MAX sets no limit.
    std::size_t cap;
    // False when the header is unusable or the file ends before the records its count promises. A
    // skipped record or a count cut to the cap still leaves the list complete.
    bool complete;
    std::vector<std::string> names;
    std::size_t skipped;
};

// Lets GoogleTest print the case's description in a failure instead of the raw bytes of the
// struct.
std::ostream& operator<<(std::ostream& out, const ReadCase& c) {
    return out << c.what;
}

class NeverListRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(NeverListRead, KeepsTheGoodRecords) {
    const ReadCase& c = GetParam();
    std::vector<std::uint8_t> file = encodeTestList(c.list);
    // Since 0 means uncut, an empty file can't be expressed as a case; NothingAtAllIsNoList covers
    // it.
    if (c.cutTo) file.resize(c.cutTo);
    const NeverListContents got = osv::kvx::readNeverList(file, defaultKey(), c.cap);
    EXPECT_EQ(got.complete, c.complete);
    EXPECT_EQ(got.names, c.names);
    EXPECT_EQ(got.skipped, c.skipped);
}

// Damages the middle record, so the names on both sides show that the reader steps over it by the
// fixed record size and goes on.
TestList withBadChecksum() {
    TestList list = listOf({"a.txt", "b.txt", "c.txt"});
    list.records[1].checksum = 0x1234;
    return list;
}

// The list comes in by value, so the change stays in this copy. The records are left alone, which
// makes the header's count disagree with them.
TestList withCount(TestList list, std::uint16_t count) {
    list.count = count;
    return list;
}

TestList withTag(TestList list, std::string tag) {
    list.tag = std::move(tag);
    return list;
}

// The file is well formed under the other key. Read with the default key its header does not
// decrypt to the tag, so it is turned down like a wrong tag.
TestList withKey(TestList list, std::string key) {
    list.key = std::move(key);
    return list;
}

TestList withUnterminated() {
    TestList list = listOf({"a.txt", "x", "c.txt"});
    list.records[1].unterminated = true;
    return list;
}

// Two cases traced: 12 + 2 * 263 + 100 is 638 bytes, so two records are whole, the third is
// partial, and the list is incomplete with "a" and "b". With a bad second record and a cap of 2,
// a.txt is kept, b.txt is skipped, and c.txt is never reached.
const ReadCase kReadCases[] = {
    {"empty list", listOf({}), 0, SIZE_MAX, true, {}, 0},
    {"three names", listOf({"a", "b", "c"}), 0, SIZE_MAX, true, {"a", "b", "c"}, 0},
    {"bad checksum skipped, later ones read", withBadChecksum(), 0, SIZE_MAX, true, {"a.txt", "c.txt"}, 1},
    {"unterminated name skipped", withUnterminated(), 0, SIZE_MAX, true, {"a.txt", "c.txt"}, 1},
    {"records past the count ignored", withCount(listOf({"a", "b", "c"}), 1), 0, SIZE_MAX, true, {"a"}, 0},
    {"count cut to the cap", listOf({"1", "2", "3", "4"}), 0, 2, true, {"1", "2"}, 0},
    {"a skipped record counts against the cap", withBadChecksum(), 0, 2, true, {"a.txt"}, 1},
    {"file ends inside a record",
     listOf({"a", "b", "c"}),
     12 + 2 * 263 + 100,
     SIZE_MAX,
     false,
     {"a", "b"},
     0},
    {"count above the records", withCount(listOf({"a"}), 2), 0, SIZE_MAX, false, {"a"}, 0},
    {"header cut short", listOf({"a"}), 11, SIZE_MAX, false, {}, 0},
    {"wrong tag", withTag(listOf({"a"}), "TOSVHDRSX"), 0, SIZE_MAX, false, {}, 0},
    {"tag without its zero", withTag(listOf({"a"}), "TOSVHDRSGX"), 0, SIZE_MAX, false, {}, 0},
    {"another key", withKey(listOf({"a"}), "another key"), 0, SIZE_MAX, false, {}, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, NeverListRead, ::testing::ValuesIn(kReadCases));

// An empty list still has its 12-byte header, so zero bytes are not an empty list but an
// incomplete one.
TEST(NeverListFile, NothingAtAllIsNoList) {
    const NeverListContents got = osv::kvx::readNeverList(std::span<const std::uint8_t>(), defaultKey());
    EXPECT_FALSE(got.complete);
}

// The writer replaces a list whole: a shorter list leaves nothing of the
// longer one behind, a missing file is created, and both readers (the
// library's and the test's own RC4) see exactly the names written.
TEST(NeverListFile, WriterReplacesTheWholeListAndCreatesAMissingOne) {
    osv::testing::TempRoot root;
    const std::string path = (root.dir() / "NEVERENC.DAT").string();
    struct Step {
        std::vector<std::string> names;
    };
    // The order matters, since each step writes over the file the step before it left. The sizes
    // go 1327, 538, 12 and 275 bytes.
    const Step steps[] = {
        {{"a.doc", "b.doc", "c.doc", "d.doc", "e.doc"}},  // a missing file is created
        {{"x.tmp", "y.tmp"}},                             // 5 rewritten with 2
        {{}},
        {{std::string(260, 'n')}},  // the longest name that fits
    };
    for (const Step& step : steps) {
        osv::kvx::writeNeverListFile(path, step.names, defaultKey());
        const auto bytes = readBytes(path);
        // The exact size shows a tail left from a longer list, which a reader that stops at the
        // count would not notice.
        EXPECT_EQ(bytes.size(), 12 + 263 * step.names.size());
        const DecodedTestList independent = decodeTestList(bytes);
        EXPECT_EQ(independent.tag, "TOSVHDRSG");
        EXPECT_EQ(independent.count, step.names.size());
        EXPECT_EQ(independent.names, step.names);
        const NeverListContents library = osv::kvx::readNeverListFile(path, defaultKey());
        EXPECT_TRUE(library.complete);
        EXPECT_EQ(library.names, step.names);
        EXPECT_EQ(library.skipped, 0u);
    }
    // The finished file is readable and writable by its owner and by nobody else.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A writer killed just before its new list takes the name leaves the old
// list whole, and the next write goes through.
TEST(NeverListFile, AWriterKilledMidwayLeavesTheOldListWhole) {
    osv::testing::TempRoot root;
    const std::string path = (root.dir() / "NEVERENC.DAT").string();
    osv::kvx::writeNeverListFile(path, {"old1.doc", "old2.doc", "old3.doc"}, defaultKey());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The hook is set after the fork, so it exists in the child alone and the parent's later
        // write runs normally. _exit ends the child without unwinding, so nothing gets a chance to
        // tidy up, much as in a kill.
        osv::win::detail::setBeforeRenameHook([](const std::string&) { ::_exit(9); });
        osv::kvx::writeNeverListFile(path, {"new.doc"}, defaultKey());
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Code 9 comes from the hook; 0 would mean the write had finished and the test had interrupted
    // nothing.
    EXPECT_EQ(WEXITSTATUS(status), 9) << "the writer died before the rename";
    const NeverListContents after = osv::kvx::readNeverListFile(path, defaultKey());
    EXPECT_TRUE(after.complete);
    EXPECT_EQ(after.names, (std::vector<std::string>{"old1.doc", "old2.doc", "old3.doc"}));
    osv::kvx::writeNeverListFile(path, {"new.doc"}, defaultKey());
    EXPECT_EQ(osv::kvx::readNeverListFile(path, defaultKey()).names, std::vector<std::string>{"new.doc"});
}

TEST(NeverListFile, AWriteThatCannotHappenLeavesTheOldList) {
    osv::testing::TempRoot root;
    const std::string path = (root.dir() / "NEVERDEC.DAT").string();
    osv::kvx::writeNeverListFile(path, {"keep.exe"}, defaultKey());
    // One name that doesn't fit turns down the whole call: ok.exe, though valid, is not written
    // either.
    EXPECT_THROW(osv::kvx::writeNeverListFile(path, {"ok.exe", std::string(261, 'x')}, defaultKey()),
                 std::invalid_argument);
    // The writer creates a missing file but not a missing folder.
    EXPECT_THROW(
        osv::kvx::writeNeverListFile((root.dir() / "missing" / "NEVERDEC.DAT").string(), {"a"}, defaultKey()),
        osv::win::FileException);
    EXPECT_EQ(osv::kvx::readNeverListFile(path, defaultKey()).names, std::vector<std::string>{"keep.exe"});
}

}  // namespace
