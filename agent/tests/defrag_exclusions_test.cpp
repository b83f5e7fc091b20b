// The defragmenter's settings file: the record's layout, the names put into
// its second table, and the file written only when a name was missing.
#include "agent/defrag_exclusions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "audit-log-library/audit_paths.h"
#include "platform/win/attributes.h"
#include "platform/win/machine_root.h"
#include "platform/win/registry.h"
#include "platform/win/testing/temp_root.h"

namespace osv::korvid {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHvmini = "hvmini.osv";
constexpr const char* kBootlk = "__bootlk.*";
constexpr const char* kBangBootlk = "~!bootlk.*";

// A file that is missing or cannot be opened gives an empty vector.
std::vector<std::uint8_t> readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated.
std::vector<std::uint8_t> randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(gen());
    return out;
}

// strnlen stops at the slot's end, so a slot filled without a zero is not read on into the next
// one.
std::string slotText(const DefragTable& t, std::size_t slot) {
    const char* p = reinterpret_cast<const char*>(t.data() + slot * kDefragNameSlotSize);
    return std::string(p, strnlen(p, kDefragNameSlotSize));
}

// The expansions follow the ten name slots: 10 * 512 = 5120 bytes in, each 256 bytes long, under
// the same slot number as the name they belong to.
std::string expansionText(const DefragTable& t, std::size_t slot) {
    const char* p =
        reinterpret_cast<const char*>(t.data() + kDefragExpansionsOffset + slot * kDefragExpansionSlotSize);
    return std::string(p, strnlen(p, kDefragExpansionSlotSize));
}

// Clears the slot first so that no tail of a longer name stays behind. The text must fit the 512
// bytes. Neither the expansion nor the count byte is touched; a test sets the count itself.
void setSlot(DefragTable& t, std::size_t slot, const std::string& text) {
    std::memset(t.data() + slot * kDefragNameSlotSize, 0, kDefragNameSlotSize);
    std::memcpy(t.data() + slot * kDefragNameSlotSize, text.data(), text.size());
}

// Sum of the bytes before the last two, counted here on its own.
std::uint16_t independentSum(const std::vector<std::uint8_t>& bytes) {
    unsigned long total = 0;
    // Written as i + 2 < size because size - 2 would wrap round for fewer than two bytes.
    for (std::size_t i = 0; i + 2 < bytes.size(); ++i) total += bytes[i];
    return static_cast<std::uint16_t>(total % 65536);
}

// The sum is stored low byte first in the last two bytes, so the record must hold at least two.
std::uint16_t storedSum(const std::vector<std::uint8_t>& bytes) {
    return static_cast<std::uint16_t>(bytes[bytes.size() - 2] | (bytes[bytes.size() - 1] << 8));
}

TEST(DefragRecord, SizesAndLayoutOfAFreshRecord) {
    // The size is 22 bytes of name and version, the block, one drive byte, three tables of 7681
    // and the sum of 2. With a block of 3908 that makes 22 + 3908 + 1 + 23043 + 2 = 26976; version
    // 1000 has a block of 3912 and so 4 bytes more. An unknown version has size 0.
    EXPECT_EQ(defragRecordSize(900), 26976u);
    EXPECT_EQ(defragRecordSize(1000), 26980u);
    EXPECT_EQ(defragRecordSize(901), 0u);
    EXPECT_EQ(kDefragTableSize, 7681u);

    DefragRecord record = freshDefragRecord('C');
    ASSERT_TRUE(addDefragExclusions(record));
    const std::vector<std::uint8_t> bytes = writeDefragRecord(record);
    ASSERT_EQ(bytes.size(), 26976u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data())), "Tavisk Kadronel");
    // The name has 15 characters, so byte 15 is its closing zero; byte 19 is the last of the
    // field, just before the version.
    EXPECT_EQ(bytes[15], 0);
    EXPECT_EQ(bytes[19], 0);
    EXPECT_EQ(bytes[20] | (bytes[21] << 8), 900);
    // ASSERT ends the test at the first wrong byte instead of reporting up to 3908 of them.
    for (std::size_t i = 22; i < 22 + 3908; ++i) ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(bytes[3930], 'C');
    // The first table starts at 3931, right after the drive byte at 3930; the names go into the
    // one behind it.
    const std::size_t second = 3931 + 7681;
    // Name slots are 512 bytes apart and expansions 256. An expansion is the name without its
    // ".*", and a name without a wildcard is repeated as it is.
    const std::map<std::size_t, std::string> texts = {
        {second, kHvmini},
        {second + 512, kBootlk},
        {second + 1024, kBangBootlk},
        {second + 5120, "hvmini.osv"},
        {second + 5376, "__bootlk"},
        {second + 5632, "~!bootlk"},
    };
    for (const auto& [offset, text] : texts)
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + offset)), text) << offset;
    // The count is the table's last byte: 5120 bytes of names and 2560 of expansions put it at
    // offset 7680.
    EXPECT_EQ(bytes[second + 7680], 3);
    EXPECT_EQ(storedSum(bytes), independentSum(bytes));
}

TEST(DefragRecord, ReadsOnlyWholeRecordsOfAKnownVersion) {
    DefragRecord v1000 = freshDefragRecord('D');
    v1000.version = 1000;
    // The block's length must go with the version: 3912 bytes for 1000.
    v1000.block = randomBytes(3912, 1);
    const std::vector<std::uint8_t> bytes = writeDefragRecord(v1000);
    ASSERT_EQ(bytes.size(), 26980u);
    ASSERT_TRUE(readDefragRecord(bytes));
    EXPECT_EQ(writeDefragRecord(*readDefragRecord(bytes)), bytes);
    // Without its sum it still reads; one byte less of the tables does not.
    EXPECT_TRUE(readDefragRecord(std::span(bytes).first(bytes.size() - 2)));
    // Two bytes less only drops the sum; the third byte belongs to the last table, its count.
    EXPECT_FALSE(readDefragRecord(std::span(bytes).first(bytes.size() - 3)));
    std::vector<std::uint8_t> unknown = bytes;
    // 901 is 0x0385, stored low byte first. The length is left as it was, so it is the version
    // that makes the read fail.
    unknown[20] = 0x85;  // version 901
    unknown[21] = 0x03;
    EXPECT_FALSE(readDefragRecord(unknown));
    // 21 bytes end in the middle of the version, which lies at 20 and 21, so the size to expect
    // cannot be worked out.
    EXPECT_FALSE(readDefragRecord(std::span(bytes).first(21)));
}

struct TableCase {
    const char* what;
    // Given apart from the names, so that a row can hold a count that does not match the slots
    // filled.
    int countByte;
    std::map<std::size_t, std::string> before;  // slot -> name
    std::map<std::size_t, std::string> after;   // slot -> name, for the slots that must hold it
    int countAfter;
    bool added;
};

class DefragTableTest : public ::testing::TestWithParam<TableCase> {};

std::map<std::size_t, std::string> others(std::size_t n) {
    std::map<std::size_t, std::string> out;
    for (std::size_t i = 0; i < n; ++i) out[i] = "other" + std::to_string(i) + ".dat";
    return out;
}

// Where both maps have a slot, the second one wins; this puts one of our names in the place of an
// "other".
std::map<std::size_t, std::string> merged(std::map<std::size_t, std::string> a,
                                          const std::map<std::size_t, std::string>& b) {
    for (const auto& [k, v] : b) a[k] = v;
    return a;
}

TEST_P(DefragTableTest, PutsTheNamesWhereTheyBelong) {
    const TableCase& c = GetParam();
    DefragRecord record = freshDefragRecord('/');
    // A reference into the record, so the checks below see what addDefragExclusions changed.
    DefragTable& table = record.tables[1];
    for (const auto& [slot, name] : c.before) setSlot(table, slot, name);
    table[kDefragCountOffset] = static_cast<std::uint8_t>(c.countByte);
    EXPECT_EQ(addDefragExclusions(record), c.added);
    for (const auto& [slot, name] : c.after) EXPECT_EQ(slotText(table, slot), name) << "slot " << slot;
    EXPECT_EQ(table[kDefragCountOffset], c.countAfter);
    // Every one of the three names is within the count, once.
    for (const char* name : {kHvmini, kBootlk, kBangBootlk}) {
        int seen = 0;
        // Looks only at slots within the count: a name written beyond it would be there but not in
        // force.
        for (std::size_t slot = 0; slot < table[kDefragCountOffset]; ++slot)
            seen += slotText(table, slot) == name;
        EXPECT_EQ(seen, 1) << name;
    }
}

// While fewer than ten slots are used, a missing name is appended. In a full table the expected
// slots fit this rule: hvmini tries slot 9, __bootlk 8 and ~!bootlk 7, each moving down past slots
// that hold one of ours. With eight others, 8 and 9 are filled by appending, and the third name
// replaces slot 7. With hvmini already in 8 of a full table, the other two go to 7 and 6, and slot
// 9 keeps its name.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefragTableTest,
    ::testing::Values(
        TableCase{"empty", 0, {}, {{0, kHvmini}, {1, kBootlk}, {2, kBangBootlk}}, 3, true},
        TableCase{
            "all there", 3, {{0, kBangBootlk}, {1, kHvmini}, {2, kBootlk}}, {{0, kBangBootlk}}, 3, false},
        TableCase{"full of others",
                  10,
                  others(10),
                  {{9, kHvmini}, {8, kBootlk}, {7, kBangBootlk}, {6, "other6.dat"}},
                  10,
                  true},
        TableCase{"nine others", 9, others(9), {{9, kHvmini}, {8, kBootlk}, {7, kBangBootlk}}, 10, true},
        TableCase{"eight others: no name pushes out another",
                  8,
                  others(8),
                  {{8, kHvmini}, {9, kBootlk}, {7, kBangBootlk}, {6, "other6.dat"}},
                  10,
                  true},
        TableCase{"seven others", 7, others(7), {{7, kHvmini}, {8, kBootlk}, {9, kBangBootlk}}, 10, true},
        TableCase{"six others", 6, others(6), {{6, kHvmini}, {7, kBootlk}, {8, kBangBootlk}}, 9, true},
        TableCase{"count byte 200 counts as 10",
                  200,
                  others(10),
                  {{9, kHvmini}, {8, kBootlk}, {7, kBangBootlk}},
                  10,
                  true},
        TableCase{"a name beyond the count is not there",
                  3,
                  merged(others(3), {{5, kHvmini}}),
                  {{3, kHvmini}, {4, kBootlk}, {5, kBangBootlk}},
                  6,
                  true},
        TableCase{"full, ours where the next would go",
                  10,
                  merged(others(10), {{8, kHvmini}}),
                  {{8, kHvmini}, {7, kBootlk}, {6, kBangBootlk}, {9, "other9.dat"}},
                  10,
                  true},
        TableCase{"one present, the others appended",
                  2,
                  {{0, "x.dat"}, {1, kBootlk}},
                  {{1, kBootlk}, {2, kHvmini}, {3, kBangBootlk}},
                  4,
                  true}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(DefragRecord, SlotsWithoutAZeroAreReadWithinTheSlot) {
    DefragRecord record = freshDefragRecord('/');
    DefragTable& table = record.tables[1];
    // Fills the ten name slots and nothing behind them, leaving no zero at which an unbounded read
    // would stop.
    std::memset(table.data(), 'x', kDefragExpansionsOffset);
    // A slot that starts with a name but runs on without a zero is not it.
    std::memcpy(table.data(), kHvmini, std::strlen(kHvmini));
    table[kDefragCountOffset] = 10;
    // Had the start of slot 0 been taken for a match, hvmini would count as present and slot 9
    // would still be all x.
    EXPECT_TRUE(addDefragExclusions(record));
    EXPECT_EQ(slotText(table, 9), kHvmini);
    EXPECT_EQ(slotText(table, 8), kBootlk);
    EXPECT_EQ(slotText(table, 7), kBangBootlk);
    // The expansion must land under the same slot number as the name, also when the name replaces
    // another.
    EXPECT_EQ(expansionText(table, 9), "hvmini.osv");
    // The last byte of slot 6, directly before the replaced slot 7, shows that the write did not
    // reach back into its neighbour.
    EXPECT_EQ(table[6 * kDefragNameSlotSize + 511], 'x');
}

class DefragFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(folder);
        // Points the "Root" value at the test's folder, so the settings file is looked for there
        // and not in the boot directory.
        win::Registry::create(win::RegRoot::LocalMachine, trelmark::kLibraryKey)
            .writeString("Root", folder.string());
    }
    fs::path file() const { return folder / "qm.ini"; }

    // Declared before `folder`, whose initialiser uses it; members are set up in the order of
    // declaration.
    osv::testing::TempRoot root_;
    fs::path folder = root_.dir() / "kvxroot";  // "Root" without its '/'
};

TEST_F(DefragFileTest, CreatesAHiddenFileAndLeavesACompleteOneAlone) {
    EXPECT_EQ(defragSettingsPath(), folder.string() + "/qm.ini");
    EXPECT_EQ(UpdateDefragExclusions(), 1);
    const std::vector<std::uint8_t> bytes = readBytes(file());
    ASSERT_EQ(bytes.size(), 26976u);
    // The drive byte holds '/' here, as the folder's path begins with that and has no drive
    // letter.
    EXPECT_EQ(bytes[3930], '/');
    EXPECT_EQ(storedSum(bytes), independentSum(bytes));
    EXPECT_TRUE(win::getFileAttributes(file().string()) & win::kAttributeHidden);
    auto record = readDefragRecord(bytes);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->tables[1][kDefragCountOffset], 3);

    struct stat before {};
    ::stat(file().c_str(), &before);
    // The second call finds all three names and must still answer 1: the result tells that the
    // exclusions are in place, not that something was written. An unchanged inode shows that the
    // file was not replaced.
    EXPECT_EQ(UpdateDefragExclusions(), 1);
    struct stat after {};
    ::stat(file().c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino) << "rewritten although nothing was missing";
}

TEST_F(DefragFileTest, AVersion1000FileKeepsEverythingButTheNewNames) {
    DefragRecord original = freshDefragRecord('E');
    original.version = 1000;
    // A name other than the default shows that the field is carried over and not filled in anew.
    std::memcpy(original.productName.data(), "Another Name", 12);
    original.block = randomBytes(3912, 7);
    // Different seeds for the outer tables, so that swapping or mixing them up would show as well.
    const auto first = randomBytes(kDefragTableSize, 8);
    const auto third = randomBytes(kDefragTableSize, 9);
    std::copy(first.begin(), first.end(), original.tables[0].begin());
    std::copy(third.begin(), third.end(), original.tables[2].begin());
    setSlot(original.tables[1], 0, "keep.me");
    original.tables[1][kDefragCountOffset] = 1;
    const std::vector<std::uint8_t> before = writeDefragRecord(original);
    writeBytes(file(), before);

    EXPECT_EQ(UpdateDefragExclusions(), 1);
    const std::vector<std::uint8_t> after = readBytes(file());
    ASSERT_EQ(after.size(), 26980u);
    // Name, version, block, drive and the first table byte for byte.
    const std::size_t secondTable = 22 + 3912 + 1 + kDefragTableSize;
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + secondTable, after.begin()));
    const std::size_t thirdTable = secondTable + kDefragTableSize;
    // Stops two bytes before the end because the new names change the sum, which is checked
    // separately below.
    EXPECT_TRUE(std::equal(before.begin() + thirdTable, before.end() - 2, after.begin() + thirdTable));
    auto record = readDefragRecord(after);
    ASSERT_TRUE(record);
    EXPECT_EQ(slotText(record->tables[1], 0), "keep.me");
    EXPECT_EQ(slotText(record->tables[1], 1), kHvmini);
    EXPECT_EQ(storedSum(after), independentSum(after));
}

TEST_F(DefragFileTest, AnUnreadableFileIsReplacedByAFreshRecord) {
    // Three ways to be unreadable: too short, the full length but version 0, and empty.
    for (const std::vector<std::uint8_t>& bad :
         {randomBytes(100, 3), std::vector<std::uint8_t>(26976, 0), std::vector<std::uint8_t>{}}) {
        writeBytes(file(), bad);
        EXPECT_EQ(UpdateDefragExclusions(), 1);
        auto record = readDefragRecord(readBytes(file()));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->version, 900);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(record->productName.data())), "Tavisk Kadronel");
        EXPECT_EQ(record->tables[1][kDefragCountOffset], 3);
    }
}

TEST_F(DefragFileTest, AReadOnlyFileThatNeedsTheNamesIsLeftAsItWas) {
    // A fresh record has none of the three names yet, so the update has to write and meets the
    // read-only attribute. A complete file would be left alone anyway and prove nothing.
    writeBytes(file(), writeDefragRecord(freshDefragRecord('/')));
    win::setReadOnly(file().string(), true);
    const auto before = readBytes(file());
    EXPECT_EQ(UpdateDefragExclusions(), 0);
    EXPECT_EQ(readBytes(file()), before);
}

TEST(DefragPath, WithoutRootTheBootDrivesRootIsUsed) {
    osv::testing::TempRoot root;
    // The new root's registry holds no "Root" value, which leads to the boot directory.
    EXPECT_EQ(defragSettingsPath(), (win::MachineRoot::current().bootDir() / "qm.ini").string());
    win::Registry::create(win::RegRoot::LocalMachine, trelmark::kLibraryKey)
        .writeString("Root", "/Mixed/Case/");
    // A "Root" that ends in '/' gets no second one, while the folder without it in the tests above
    // has one added. The path's case is kept.
    EXPECT_EQ(defragSettingsPath(), "/Mixed/Case/qm.ini");
}

}  // namespace
}  // namespace osv::korvid
