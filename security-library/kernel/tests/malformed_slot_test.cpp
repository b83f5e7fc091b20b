// Damaged files: every slot and record is checked before it is used, a bad
// one is refused with a clear code, nothing is read or written outside the
// record buffer (this table runs under AddressSanitizer too) and nothing is
// written into a file whose slots cannot be trusted.
#include <functional>

#include "security-library/kernel/tests/kernel_test_fixture.h"

namespace osv::kvx::testing {
namespace {

// The configuration file of the table's cases: two text records, 1001 and
// 1002; `first` and `second` are their slot offsets, `block` the offset of
// the first one's signature block.
struct Slots {
    std::string path;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::uint32_t end = 0;
    std::uint32_t block = 0;
};

struct MalformedCase {
    const char* what;
    std::function<void(const Slots&)> damage;
    int walkCode;      // what a walk over every slot ends with (0: it goes through)
    bool firstFound;   // record 1001 is still found by number
    int verifiedRead;  // the code of reading 1001 with its signature checked
};

const MalformedCase kCases[] = {
    {"allocated size 0", [](const Slots& s) { patchFile(s.path, s.first, u32(0)); }, kBadArea, false,
     kNotFound},
    {"allocated size 27", [](const Slots& s) { patchFile(s.path, s.first, u32(27)); }, kBadArea, false,
     kNotFound},
    // More than the file holds: every read of the slot falls short.
    {"allocated size 8193", [](const Slots& s) { patchFile(s.path, s.first, u32(8193)); }, kBadCount, false,
     kNotFound},
    {"allocated size 2^32-1", [](const Slots& s) { patchFile(s.path, s.first, u32(0xFFFFFFFF)); }, kBadCount,
     false, kNotFound},
    {"used size above allocated", [](const Slots& s) { patchFile(s.path, s.first + 4, u32(8000)); }, kBadArea,
     false, kNotFound},
    {"used size below 28", [](const Slots& s) { patchFile(s.path, s.first + 4, u32(27)); }, kBadArea, false,
     kNotFound},
    {"data offset 17", [](const Slots& s) { patchFile(s.path, s.first + 18, u32(17)); }, kBadArea, false,
     kNotFound},
    {"signed length 15", [](const Slots& s) { patchFile(s.path, s.first + 22, u32(15)); }, kBadArea, false,
     kNotFound},
    {"signed length near 2^32", [](const Slots& s) { patchFile(s.path, s.first + 22, u32(0xFFFFFFF0)); },
     kBadArea, false, kNotFound},
    {"signed part into the signature block's room",
     [](const Slots& s) { patchFile(s.path, s.first + 22, u32(16 + 321 + 100)); }, kBadArea, false,
     kNotFound},
    {"signature longer than the slot", [](const Slots& s) { patchFile(s.path, s.block + 220, u16(4000)); }, 0,
     true, kBadSignature},
    {"signature length 0", [](const Slots& s) { patchFile(s.path, s.block + 220, u16(0)); }, 0, true,
     kBadSignature},
    {"slot count beyond the file", [](const Slots& s) { patchFile(s.path, 10, u32(5)); }, kBadCount, true, 0},
    {"slot count 2^32-1", [](const Slots& s) { patchFile(s.path, 10, u32(0xFFFFFFFF)); }, kBadCount, true, 0},
    {"file cut inside the second slot",
     [](const Slots& s) { ASSERT_EQ(::truncate(s.path.c_str(), s.second + 40), 0); }, kBadCount, true, 0},
    {"file cut inside the first prefix",
     [](const Slots& s) { ASSERT_EQ(::truncate(s.path.c_str(), s.first + 2), 0); }, kBadCount, false,
     kNotFound},
    {"deleted slot full of noise",
     [](const Slots& s) {
         Bytes noise(s.second - s.first - 28, 0xFF);
         patchFile(s.path, s.first + 4, noise);
         patchFile(s.path, s.first + 26, u16(0));
     },
     0, false, kNotFound},
    {"header mark 0", [](const Slots& s) { patchFile(s.path, 4, u16(0)); }, kBadArea, false, kNotFound},
    {"first-record offset beyond the file", [](const Slots& s) { patchFile(s.path, 18, u32(0x7FFFFFF0)); },
     kBadArea, false, kNotFound},
    {"first-record offset inside the header", [](const Slots& s) { patchFile(s.path, 18, u32(4)); }, kBadArea,
     false, kNotFound},
};

void PrintTo(const MalformedCase& c, std::ostream* out) {
    *out << c.what;
}

class MalformedSlots : public KernelTest, public ::testing::WithParamInterface<MalformedCase> {
  protected:
    Slots makeFile() {
        EXPECT_EQ(ws().config().PutText("first", 1001), 1);
        EXPECT_EQ(ws().config().PutText("second", 1002), 1);
        Slots s;
        s.path = ws().config().FileName();
        EXPECT_EQ(ws().config().FindByNumber(1001, s.first), 1);
        EXPECT_EQ(ws().config().FindByNumber(1002, s.second), 1);
        s.end = ws().config().EndOffset();
        s.block = s.first + 12 + 16 + 321;
        return s;
    }
};

TEST_P(MalformedSlots, FailCleanly) {
    const MalformedCase& c = GetParam();
    const Slots slots = makeFile();
    c.damage(slots);
    CKVXDBConfig& db = ws().config();

    std::uint16_t count = 0;
    tdKVXVALIDATE status{};
    EXPECT_EQ(db.CountLive(count, &status), c.walkCode == 0 ? 1 : 0);
    EXPECT_EQ(status.code, c.walkCode);

    std::uint32_t offset = 0;
    EXPECT_EQ(db.FindByNumber(1001, offset), c.firstFound ? 1 : 0);
    EXPECT_EQ(db.FindByNumber(4242, offset), 0);

    std::array<std::uint8_t, kConfigRecordSize> data{};
    status = {};
    EXPECT_EQ(db.GetRecord(1001, data, &status, 1), c.verifiedRead == 0 ? 1 : 0);
    EXPECT_EQ(status.code, c.verifiedRead);

    std::string text;
    db.GetText(text, 1002);
    int visited = 0;
    for (int ok = db.FindFirst(); ok && visited < 10; ok = db.FindNext()) ++visited;
    EXPECT_LE(visited, 2);
    db.EndOffset();

    // Writing: a file whose slots cannot all be read takes nothing.
    const Bytes before = fileBytes(slots.path);
    const auto [code, reason] = thrown([&] { db.PutText("third", 1003); });
    if (c.walkCode != 0) {
        EXPECT_EQ(code, kBadArea);
        EXPECT_EQ(fileBytes(slots.path), before);
    } else {
        EXPECT_EQ(code, 0);
        EXPECT_EQ(db.FindByNumber(1003, offset), 1);
    }
    tdKVXDBIO rq;
    rq.offset = slots.first;
    db.DeleteRecordAt(rq);
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedSlots, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MalformedCase>& info) {
                             std::string name;
                             for (const char* p = info.param.what; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// User records whose areas do not fit their data give no index entry; the
// other users stay found.
TEST_F(KernelTest, MalformedUserRecordsAreLeftOutOfTheIndex) {
    ws().addUser("bob", 1);
    ws().addUser("carol", 2);
    std::uint32_t bob = 0, carol = 0;
    ASSERT_EQ(ws().users().FindByName("BOB", bob), 1);
    ASSERT_EQ(ws().users().FindByName("CAROL", carol), 1);
    const std::string path = ws().users().FileName();
    // Bob's public key runs past his record; Carol's record is shorter
    // than a user record's fixed part.
    patchFile(path, bob + 28 + 320, u16(0xF000));
    patchFile(path, carol + 22, u32(16 + 300));
    patchFile(path, carol + 4, u32(12 + 16 + 300 + 222));
    ws().addUser("dave", 0);
    // An add changes only its own entry; a build from the file (the index in
    // force gone) leaves the damaged records out.
    kernel().SharedBlockMapping->setIndexName(SharedIndex::User, "KVX77777.USR");

    std::uint32_t offset = 0;
    EXPECT_EQ(ws().users().FindByName("BOB", offset), 0);
    EXPECT_EQ(ws().users().FindByName("CAROL", offset), 0);
    EXPECT_EQ(ws().users().FindByName("DAVE", offset), 1);
    EXPECT_EQ(ws().users().FindByName("KVX_KERNEL", offset), 1);
    SecureBytes data;
    tdKVXVALIDATE status{};
    EXPECT_EQ(ws().users().GetUserRecord("BOB", nullptr, data, &status, 1), 0);
    EXPECT_EQ(status.code, kNotFound);
}

// A damaged shared index is read only as far as it holds together.
TEST_F(KernelTest, DamagedIndexEntriesEndTheScan) {
    ws().addUser("bob", 1);
    ws().addUser("carol", 2);
    const std::string name = kernel().SharedBlockMapping->indexName(SharedIndex::User);
    auto mapping = win::SharedMemory::openExisting(name);
    ASSERT_TRUE(mapping);
    auto* p = reinterpret_cast<std::uint8_t*>(mapping->data());
    const std::uint32_t firstSize = win::loadU32(p + 16);
    // The second entry (BOB) claims to be larger than the whole index.
    win::storeU32(p + 16 + firstSize, 0x7FFFFFFF);
    std::uint32_t offset = 0;
    EXPECT_EQ(ws().users().FindByName("KVX_KERNEL", offset), 1);
    EXPECT_EQ(ws().users().FindByName("BOB", offset), 0);
    EXPECT_EQ(ws().users().FindByName("CAROL", offset), 0);
    // A head whose counts point past the mapping finds nothing, and reads
    // nothing outside it (a new index, damaged before this process reads it).
    ws().addUser("erin", 3);
    mapping = win::SharedMemory::openExisting(kernel().SharedBlockMapping->indexName(SharedIndex::User));
    ASSERT_TRUE(mapping);
    p = reinterpret_cast<std::uint8_t*>(mapping->data());
    win::storeU32(p + 4, 1000);
    win::storeU32(p + 12, 0x7FFFFFFF);
    win::storeU32(p + 8, 0x7FFFFFF0);
    EXPECT_EQ(ws().users().FindByName("KVX_KERNEL", offset), 0);
}

}  // namespace
}  // namespace osv::kvx::testing
