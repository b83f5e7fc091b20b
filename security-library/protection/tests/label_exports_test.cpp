// The KVXLabel functions through the library's C interface, as programs
// outside the system call them.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/win/unique_fd.h"
#include "security-library/kvx.h"
#include "security-library/protection/tests/support/label_fixture.h"

namespace osv::kvx::testing {
namespace {

using namespace osv::kvx::label;

// Pairs code and reason so that one comparison checks both and a failure prints both.
std::pair<int, int> codeOf(const tdKVXVALIDATE& s) {
    return {s.code, s.reason};
}

// Gives each test a constructed handle, file_, on a file with room for one 1024-byte label
// followed by a 300-byte body of 0x33, so damage to the body shows.
class LabelExports : public LabelTest {
  protected:
    void SetUp() override {
        LabelTest::SetUp();
        open(file_, fileWith(Bytes(1024 + 300, 0x33), "protected.bin"));
    }
    // Releases the label before the base fixture is torn down, the reverse of the order in SetUp.
    void TearDown() override {
        tdKVXVALIDATE s{};
        KVXLabelDestructor(&file_, &s);
        LabelTest::TearDown();
    }
    // A constructed handle naming the path.
    void open(tdKVXFILE& handle, const std::string& path) {
        std::memset(&handle, 0, sizeof handle);
        // Copies at most size - 1 bytes, so the last byte stays zero from the memset and the name
        // keeps its end even when the path is too long.
        std::strncpy(handle.name, path.c_str(), sizeof handle.name - 1);
        // -1 means no descriptor, which makes the functions use the name. The zero left by the
        // memset would be a valid descriptor.
        handle.fileHandle = -1;
        tdKVXVALIDATE s{};
        ASSERT_EQ(KVXLabelConstructor(&handle, &s), 1);
        ASSERT_NE(handle.label, nullptr);
    }
    // Runs f with a fresh status block: its result and the block.
    std::pair<int, tdKVXVALIDATE> call(const std::function<int(tdKVXVALIDATE*)>& f) {
        // A fresh block for each call keeps the code of an earlier failure from passing as this
        // one's.
        tdKVXVALIDATE s{};
        const int result = f(&s);
        return {result, s};
    }
    // A new label written into the file and read back into a second handle.
    void newWrittenAndReadBack(tdKVXFILE& read) {
        // The ASSERTs here leave just this helper, not the calling test. The caller has to
        // destruct the second handle itself.
        tdKVXVALIDATE s{};
        ASSERT_EQ(KVXLabelNew(&file_, &s), 1) << s.code << "/" << s.reason;
        ASSERT_EQ(KVXLabelWrite(&file_, &s), 1) << s.code << "/" << s.reason;
        // Reading through a second handle means the label comes from the file and not from what
        // file_ still holds in memory.
        open(read, file_.name);
        ASSERT_EQ(KVXLabelRead(&read, &s), 1) << s.code << "/" << s.reason;
    }

    tdKVXFILE file_{};
};

TEST_F(LabelExports, ALabelWrittenByNameReadsBackWithTheSameKeys) {
    tdKVXFILE read{};
    newWrittenAndReadBack(read);
    tdKVXLABELKEYS written{}, got{};
    tdKVXVALIDATE s{};
    ASSERT_EQ(KVXLabelKeys(&file_, &written, &s), 1);
    ASSERT_EQ(KVXLabelKeys(&read, &got, &s), 1);
    // Both structs start zeroed, so bytes the library does not set compare equal as well.
    EXPECT_EQ(0, std::memcmp(&written, &got, sizeof got));
    // The body after the label is untouched.
    const Bytes bytes = [&] {
        std::ifstream in(file_.name, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    // 1024 + 300: the label replaced the first 1024 bytes and was not inserted in front of the
    // body, whose first byte is still at 1024.
    ASSERT_EQ(bytes.size(), 1324u);
    EXPECT_EQ(bytes[1024], 0x33);
    EXPECT_EQ(bytes.back(), 0x33);
    KVXLabelDestructor(&read, &s);
    EXPECT_EQ(read.label, nullptr);
}

// Once the descriptor is set, the name is replaced by a path that does not exist, so a successful
// write or read can only have gone through the descriptor.
TEST_F(LabelExports, AnOpenDescriptorIsReadAndWrittenInPlaceOfTheName) {
    tdKVXVALIDATE s{};
    ASSERT_EQ(KVXLabelNew(&file_, &s), 1);
    win::UniqueFd fd(::open(file_.name, O_RDWR));
    ASSERT_TRUE(fd);
    file_.fileHandle = fd.get();
    std::strcpy(file_.name, "/nonexistent/elsewhere");
    ASSERT_EQ(KVXLabelWrite(&file_, &s), 1) << s.code;
    tdKVXFILE read{};
    // Constructing a handle does not need the file to exist; the name is not used until a read or
    // write without a descriptor.
    open(read, "/nonexistent/elsewhere");
    // Write and read share one descriptor and therefore one file offset, and nothing rewinds it
    // here, so the read must find the label's start by itself.
    read.fileHandle = fd.get();
    EXPECT_EQ(KVXLabelRead(&read, &s), 1) << s.code << "/" << s.reason;
    KVXLabelDestructor(&read, &s);
}

// Each setter checks its value before storing it and answers kValidate, with a reason that tells
// which kind of value was wrong: 57 for a type, 61 for compression, 62 for a method, 82 to 84 for
// the rest.
TEST_F(LabelExports, ValuesOutsideTheirClassesAreRefused) {
    struct Row {
        const char* what;
        std::function<int(tdKVXFILE*, tdKVXVALIDATE*)> call;
        int reason;
    };
    // 256 bytes is one more than the longest name and text that the setters accept, as the tests
    // with 255 bytes show.
    const std::string name256(256, 'n');
    const std::string text256(256, 't');
    const Row rows[] = {
        {"auto-encrypt 2", [](tdKVXFILE* f, tdKVXVALIDATE* s) { return KVXLabelSetAutoEncrypt(f, 2, s); },
         82},
        {"compression 3103",
         [](tdKVXFILE* f, tdKVXVALIDATE* s) { return KVXLabelSetCompression(f, 3103, s); }, 61},
        {"method 1003 (RSA)",
         [](tdKVXFILE* f, tdKVXVALIDATE* s) { return KVXLabelSetEncryption(f, 1003, s); }, 62},
        {"method 1007", [](tdKVXFILE* f, tdKVXVALIDATE* s) { return KVXLabelSetEncryption(f, 1007, s); }, 62},
        {"method 1015", [](tdKVXFILE* f, tdKVXVALIDATE* s) { return KVXLabelSetEncryption(f, 1015, s); }, 62},
        {"type 3204", [](tdKVXFILE* f, tdKVXVALIDATE* s) { return KVXLabelSetType(f, 3204, s); }, 57},
        {"type 3199", [](tdKVXFILE* f, tdKVXVALIDATE* s) { return KVXLabelSetType(f, 3199, s); }, 57},
        {"a 256-byte file name",
         [&](tdKVXFILE* f, tdKVXVALIDATE* s) { return KVXLabelSetFileName(f, name256.c_str(), s); }, 83},
        {"a 256-byte label text",
         [&](tdKVXFILE* f, tdKVXVALIDATE* s) { return KVXLabelSetFileText(f, text256.c_str(), s); }, 84},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        tdKVXVALIDATE s{};
        EXPECT_EQ(row.call(&file_, &s), 0);
        EXPECT_EQ(codeOf(s), std::make_pair(int(kValidate), row.reason));
    }
}

// Covers a zeroed handle that was never constructed, whose label is null, and a null handle. Both
// give kBadArea with reason 0 rather than a crash.
TEST_F(LabelExports, AHandleWithoutALabelIsRefused) {
    tdKVXFILE empty{};
    empty.fileHandle = -1;
    std::uint16_t count = 0;
    tdKVXLABELKEYS keys{};
    char text[256];
    const std::function<int(tdKVXVALIDATE*)> calls[] = {
        [&](tdKVXVALIDATE* s) { return KVXLabelNew(&empty, s); },
        [&](tdKVXVALIDATE* s) { return KVXLabelRead(&empty, s); },
        [&](tdKVXVALIDATE* s) { return KVXLabelWrite(&empty, s); },
        [&](tdKVXVALIDATE* s) { return KVXLabelKeys(&empty, &keys, s); },
        [&](tdKVXVALIDATE* s) { return KVXLabelUserCount(&empty, &count, s); },
        [&](tdKVXVALIDATE* s) { return KVXLabelGetFileName(&empty, text, s); },
        [&](tdKVXVALIDATE* s) { return KVXLabelIsCurrentUserMember(&empty, s); },
        [&](tdKVXVALIDATE* s) { return KVXLabelNew(nullptr, s); },
    };
    for (const auto& f : calls) {
        const auto [result, s] = call(f);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(codeOf(s), std::make_pair(int(kBadArea), 0));
    }
    // The stubs and the text functions need no label.
    tdKVXVALIDATE s{};
    // The empty handle is passed on purpose: these four return 1 without looking for a label, and
    // the date function also takes a null date.
    EXPECT_EQ(KVXLabelGroupAdd(&empty, &s), 1);
    EXPECT_EQ(KVXLabelGroupDelete(&empty, &s), 1);
    EXPECT_EQ(KVXLabelSetFileDate(&empty, nullptr, &s), 1);
    EXPECT_EQ(KVXLabelGetFileText(&empty, text, &s), 1);
}

// The new label needs 938 bytes and fits in 1024. BOB's entry brings it to 1044, so the label
// becomes 2048 bytes long and would cover the body that starts at 1024.
TEST_F(LabelExports, ALabelThatGrowsIsNotWrittenOverTheBody) {
    tdKVXVALIDATE s{};
    ASSERT_EQ(KVXLabelNew(&file_, &s), 1);
    ASSERT_EQ(KVXLabelWrite(&file_, &s), 1);
    const auto bytesOf = [](const char* path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const Bytes before = bytesOf(file_.name);
    ASSERT_EQ(KVXLabelUserAdd(&file_, "BOB", &s), 1);
    EXPECT_EQ(KVXLabelWrite(&file_, &s), 0);
    EXPECT_EQ(codeOf(s), std::make_pair(int(kBadArea), 0));
    // The refusal has to come before the first byte is written, so the whole file is compared and
    // not just its body.
    EXPECT_EQ(bytesOf(file_.name), before);

    // A label with nothing behind it (a folder rule) grows.
    const std::string rule = fileWith(Bytes(1024, 0), "rule.bin");
    // The same grown label is now aimed at a file of exactly 1024 bytes. Nothing lies behind the
    // old label there, so the file may grow to 2048.
    std::strcpy(file_.name, rule.c_str());
    s = {};
    ASSERT_EQ(KVXLabelWrite(&file_, &s), 1) << s.code;
    EXPECT_EQ(bytesOf(rule.c_str()).size(), 2048u);
    tdKVXFILE read{};
    open(read, rule);
    EXPECT_EQ(KVXLabelRead(&read, &s), 1) << s.code << "/" << s.reason;
    KVXLabelDestructor(&read, &s);
}

// Writing puts a label into an existing file. A missing one gives kFileSys with the system's
// errno, here ENOENT, as the reason, and no empty file is left behind.
TEST_F(LabelExports, WritingNeverCreatesAFile) {
    tdKVXVALIDATE s{};
    ASSERT_EQ(KVXLabelNew(&file_, &s), 1);
    const std::string absent = (root_.dir() / "absent.bin").string();
    std::strcpy(file_.name, absent.c_str());
    EXPECT_EQ(KVXLabelWrite(&file_, &s), 0);
    EXPECT_EQ(codeOf(s), std::make_pair(int(kFileSys), ENOENT));
    EXPECT_FALSE(std::filesystem::exists(absent));
}

TEST_F(LabelExports, ANewLabelAfterAnOutsideMethodIsReadable) {
    tdKVXVALIDATE s{};
    // The setter accepts 1014 on a handle that has no new label yet. New must still leave a label
    // that a reader takes.
    ASSERT_EQ(KVXLabelSetEncryption(&file_, 1014, &s), 1);
    ASSERT_EQ(KVXLabelNew(&file_, &s), 1);
    ASSERT_EQ(KVXLabelWrite(&file_, &s), 1);
    tdKVXFILE read{};
    open(read, file_.name);
    EXPECT_EQ(KVXLabelRead(&read, &s), 1) << s.code << "/" << s.reason;
    KVXLabelDestructor(&read, &s);
}

TEST_F(LabelExports, AHandleNameWithoutItsEndIsRefusedNotCut) {
    tdKVXVALIDATE s{};
    ASSERT_EQ(KVXLabelNew(&file_, &s), 1);
    // Fills the array to its last byte, leaving no terminator. Using it as a string would run past
    // the array, so read and write both refuse it with the same reason as an overlong file name.
    std::memset(file_.name, 'a', sizeof file_.name);
    EXPECT_EQ(KVXLabelWrite(&file_, &s), 0);
    EXPECT_EQ(codeOf(s), std::make_pair(int(kValidate), 83));
    s = {};
    EXPECT_EQ(KVXLabelRead(&file_, &s), 0);
    EXPECT_EQ(codeOf(s), std::make_pair(int(kValidate), 83));
}

TEST_F(LabelExports, AnOutsideMethodIsRefusedByReadersUntilANewKey) {
    tdKVXVALIDATE s{};
    ASSERT_EQ(KVXLabelNew(&file_, &s), 1);
    // The setter and the write both accept 1002; the refusal comes from the reader, as kLabelUs.
    // ResetKey then makes the label readable again without a new handle.
    ASSERT_EQ(KVXLabelSetEncryption(&file_, 1002, &s), 1);
    ASSERT_EQ(KVXLabelWrite(&file_, &s), 1);
    tdKVXFILE read{};
    open(read, file_.name);
    EXPECT_EQ(KVXLabelRead(&read, &s), 0);
    EXPECT_EQ(codeOf(s), std::make_pair(int(kLabelUs), 0));

    s = {};
    ASSERT_EQ(KVXLabelResetKey(&file_, &s), 1);
    ASSERT_EQ(KVXLabelWrite(&file_, &s), 1);
    // Reads into the handle whose first read failed, so a refused read must leave the handle
    // usable.
    EXPECT_EQ(KVXLabelRead(&read, &s), 1) << s.code << "/" << s.reason;
    KVXLabelDestructor(&read, &s);
}

TEST_F(LabelExports, KeysForANonMemberLeaveTheOutputAlone) {
    tdKVXVALIDATE s{};
    ASSERT_EQ(KVXLabelNew(&file_, &s), 1);
    become("BOB", kBobKeys);
    tdKVXLABELKEYS keys;
    // A nonzero fill shows any write to the output, even one that merely clears it, which a zeroed
    // struct would hide.
    std::memset(&keys, 0xEE, sizeof keys);
    EXPECT_EQ(KVXLabelKeys(&file_, &keys, &s), 0);
    EXPECT_EQ(codeOf(s), std::make_pair(int(kNotFound), 0));
    for (std::size_t i = 0; i < sizeof keys; ++i) ASSERT_EQ(reinterpret_cast<std::uint8_t*>(&keys)[i], 0xEE);
    s = {};
    EXPECT_EQ(KVXLabelIsCurrentUserMember(&file_, &s), 0);
    EXPECT_EQ(codeOf(s), std::make_pair(int(kNotFound), 0));

    // The super user holds the group entry of every new label.
    become("SUPER", kSuperKeys);
    s = {};
    EXPECT_EQ(KVXLabelIsCurrentUserMember(&file_, &s), 1);
    EXPECT_EQ(KVXLabelKeys(&file_, &keys, &s), 1);
}

// 3201 is the keyed type and 3202 the building type. Setting 3201 again changes nothing, while
// passing through 3202 discards the key, so files encrypted under the old key no longer match this
// label.
TEST_F(LabelExports, TheSameTypeKeepsTheKeyAndBuildingThenKeyedMakesANewOne) {
    tdKVXVALIDATE s{};
    ASSERT_EQ(KVXLabelNew(&file_, &s), 1);
    tdKVXLABELKEYS first{}, again{}, renewed{};
    ASSERT_EQ(KVXLabelKeys(&file_, &first, &s), 1);
    ASSERT_EQ(KVXLabelSetType(&file_, 3201, &s), 1);
    ASSERT_EQ(KVXLabelKeys(&file_, &again, &s), 1);
    EXPECT_EQ(0, std::memcmp(&first, &again, sizeof first));

    ASSERT_EQ(KVXLabelSetType(&file_, 3202, &s), 1);
    // A label being built has no file key to give, so the call fails with kNoArea, not with the
    // kNotFound that a non-member gets.
    EXPECT_EQ(KVXLabelKeys(&file_, &renewed, &s), 0);
    EXPECT_EQ(codeOf(s), std::make_pair(int(kNoArea), 0));
    s = {};
    ASSERT_EQ(KVXLabelSetType(&file_, 3201, &s), 1);
    ASSERT_EQ(KVXLabelKeys(&file_, &renewed, &s), 1);
    // Key and IV are compared separately, because a new key with the old IV would pass a
    // comparison of the whole struct.
    EXPECT_NE(0, std::memcmp(first.key, renewed.key, 16));
    EXPECT_NE(0, std::memcmp(first.iv, renewed.iv, 16));
}

TEST_F(LabelExports, CountsAndListsLeaveOutGroupEntriesAndDeletedUsers) {
    tdKVXVALIDATE s{};
    ASSERT_EQ(KVXLabelNew(&file_, &s), 1);
    // The name is looked up without regard to case; the list below shows it as BOB, the way the
    // database has it.
    ASSERT_EQ(KVXLabelUserAdd(&file_, "bob", &s), 1) << s.code;
    ASSERT_EQ(KVXLabelUserAdd(&file_, "CAROL", &s), 1) << s.code;
    std::uint16_t count = 0;
    ASSERT_EQ(KVXLabelUserCount(&file_, &count, &s), 1);
    // ALICE from New plus the two added here. SUPER's group entry is the fourth in the label and
    // is not counted.
    EXPECT_EQ(count, 3);

    // Each name takes a slot of 100 bytes, so three users need 300.
    char names[300] = {};
    EXPECT_EQ(KVXLabelListNames(&file_, names, 300, &s), 1);
    EXPECT_STREQ(names, "ALICE");
    EXPECT_STREQ(names + 100, "BOB");
    EXPECT_STREQ(names + 200, "CAROL");
    // Room for two: two slots and BadArea.
    char two[300];
    std::memset(two, 0x7F, sizeof two);
    EXPECT_EQ(KVXLabelListNames(&file_, two, 200, &s), 0);
    EXPECT_EQ(codeOf(s), std::make_pair(int(kBadArea), 0));
    EXPECT_STREQ(two + 100, "BOB");
    // The fill byte just behind the stated 200 bytes is untouched: the list stops at the room it
    // was given even though the buffer is larger.
    EXPECT_EQ(two[200], 0x7F);

    CKVXUSER carol;
    carol.Name.Set("CAROL");
    carol.Id.Set(uuidOf("CAROL"));
    kernel().DeletedList.Add(carol);
    s = {};
    ASSERT_EQ(KVXLabelUserCount(&file_, &count, &s), 1);
    EXPECT_EQ(count, 2);
    std::uint8_t ids[60] = {};
    // Unlike the count, this list still includes CAROL after her deletion: three ids of 20 bytes,
    // hers at 40. A buffer sized from the count of 2 would be too small.
    EXPECT_EQ(KVXLabelListUuids(&file_, ids, 60, &s), 1);
    const tdKVXUUID carolId = uuidOf("CAROL");
    EXPECT_EQ(0, std::memcmp(ids + 40, &carolId, 20));
    // One byte short of 3 x 20 is refused.
    EXPECT_EQ(KVXLabelListUuids(&file_, ids, 59, &s), 0);
    EXPECT_EQ(codeOf(s), std::make_pair(int(kBadArea), 0));
}

// Follows one user through add, lookup, removal by name and then the same by id. The lookups by
// name ignore case.
TEST_F(LabelExports, MembershipEntryImagesAndRemovalByName) {
    tdKVXVALIDATE s{};
    ASSERT_EQ(KVXLabelNew(&file_, &s), 1);
    ASSERT_EQ(KVXLabelUserAdd(&file_, "BOB", &s), 1);
    EXPECT_EQ(KVXLabelIsUserMember(&file_, "Bob", &s), 1);
    tdKVXACLENTRY entry{};
    ASSERT_EQ(KVXLabelUserInfo(&file_, "BOB", &entry, &s), 1);
    const tdKVXUUID bob = uuidOf("BOB");
    EXPECT_EQ(0, std::memcmp(&entry.id, &bob, sizeof bob));
    EXPECT_EQ(entry.type, kEntryUser);
    EXPECT_EQ(entry.versionMajor, 1);
    EXPECT_EQ(entry.rights, 1);
    EXPECT_EQ(entry.encryptType, 3301);
    EXPECT_EQ(entry.wrappedLength, 64);
    // 42 bytes of entry header plus the wrapped key, whose 64 bytes come from BOB's 512-bit key.
    EXPECT_EQ(entry.length, 42 + 64);

    ASSERT_EQ(KVXLabelUserDelete(&file_, "BOB", &s), 1);
    EXPECT_EQ(KVXLabelIsUserMember(&file_, "BOB", &s), 0);
    EXPECT_EQ(codeOf(s), std::make_pair(int(kNotFound), 0));
    s = {};
    // A name the database does not know gives the same answer as a known user without an entry, so
    // callers cannot tell the two apart by the code.
    EXPECT_EQ(KVXLabelIsUserMember(&file_, "NOBODY", &s), 0);
    EXPECT_EQ(codeOf(s), std::make_pair(int(kNotFound), 0));
    s = {};
    ASSERT_EQ(KVXLabelUserAddUuid(&file_, &bob, &s), 1);
    ASSERT_EQ(KVXLabelUserDeleteUuid(&file_, &bob, &s), 1);
    // The add before made one entry and the first delete took it, so a second delete finds nothing
    // and fails.
    EXPECT_EQ(KVXLabelUserDeleteUuid(&file_, &bob, &s), 0);
}

TEST_F(LabelExports, A255ByteFileNameIsWrittenInFull) {
    const std::string name(255, 'f');
    tdKVXFILE read{};
    tdKVXVALIDATE s{};
    // Set before New, so this also checks that making a new label keeps a file name already given.
    ASSERT_EQ(KVXLabelSetFileName(&file_, name.c_str(), &s), 1);
    newWrittenAndReadBack(read);
    char got[256];
    // With no zeros in the buffer, the comparison holds only if the function writes the terminator
    // as well, at index 255.
    std::memset(got, 0x7F, sizeof got);
    ASSERT_EQ(KVXLabelGetFileName(&read, got, &s), 1);
    EXPECT_EQ(std::string(got), name);
    KVXLabelDestructor(&read, &s);
}

TEST_F(LabelExports, TheLabelTextIsASettingThatNewLabelsCarry) {
    tdKVXVALIDATE s{};
    char text[256];
    // The text functions take a null handle because the text is a setting of the library and not a
    // member of one label.
    ASSERT_EQ(KVXLabelGetFileText(nullptr, text, &s), 1);
    EXPECT_STREQ(text, "Use Ostrival Explorer Extensions to decrypt this file.");

    const std::string mine(255, 'x');
    ASSERT_EQ(KVXLabelSetFileText(nullptr, mine.c_str(), &s), 1);
    ASSERT_EQ(KVXLabelGetFileText(nullptr, text, &s), 1);
    EXPECT_EQ(std::string(text), mine);

    tdKVXFILE fresh{};
    open(fresh, file_.name);
    // 662 bytes is the full header, which KVXLabelInfo copies out without a length argument, so
    // the buffer must not be smaller.
    Bytes header(662);
    ASSERT_EQ(KVXLabelNew(&fresh, &s), 1);
    ASSERT_EQ(KVXLabelInfo(&fresh, header.data(), &s), 1);
    // Reading the field as a C string also checks that a 255-byte text is still followed by a zero
    // inside the header.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&header[kInfoAt])), mine);
    KVXLabelDestructor(&fresh, &s);
}

TEST_F(LabelExports, ALongerSettingIsCutOnACharacterBeforeAHeader) {
    // 127 two-byte characters and one more: 256 bytes, set behind the
    // library's back.
    std::string longText;
    // Each round adds one character of two bytes: 128 x 2 = 256, one byte more than the field's
    // text can hold.
    for (int i = 0; i < 128; ++i) longText += "\xC3\xA9";
    // Goes to the kernel directly, since KVXLabelSetFileText would refuse 256 bytes with reason
    // 84.
    kernel().SetLabelInfo(longText);
    tdKVXFILE fresh{};
    open(fresh, file_.name);
    Bytes header(662);
    tdKVXVALIDATE s{};
    ASSERT_EQ(KVXLabelNew(&fresh, &s), 1);
    ASSERT_EQ(KVXLabelInfo(&fresh, header.data(), &s), 1);
    // Cutting at 255 would leave half of the last character. The cut falls back to 254 bytes,
    // which is 127 whole characters.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&header[kInfoAt])), longText.substr(0, 254));
    KVXLabelDestructor(&fresh, &s);
}

}  // namespace
}  // namespace osv::kvx::testing
