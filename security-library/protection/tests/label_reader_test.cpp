// The label reader's checks, one damage per row, each with the code and
// reason it must give: the order of the checks decides the reason, and
// callers branch on it (a damaged protected file still counts as labelled,
// a deleted signer's label is still opened).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/win/byte_order.h"
#include "security-library/protection/tests/support/label_fixture.h"

namespace osv::kvx::testing {
namespace {

using namespace osv::kvx::label;
using Damage = std::function<void(Bytes&)>;

// A new label of ALICE (signer), with ALICE's and the recovery entry:
// part A of 64 bytes, part B of two 106-byte entries, then a body.
constexpr std::size_t kPartA = 64;
constexpr std::size_t kPartB = 2 * 106;
constexpr std::size_t kPartBAt = label::kHeaderSize + kPartA;
constexpr std::size_t kBody = 100;

void setU16(Bytes& b, std::size_t at, std::uint16_t v) {
    win::storeU16(b.data() + at, v);
}
void setU32(Bytes& b, std::size_t at, std::uint32_t v) {
    win::storeU32(b.data() + at, v);
}

// An executable whose DOS image (pages at 4, bytes in the last page at 2)
// ends at `end`, with the marker `marker` 30 bytes past it, in `size` bytes.
Bytes executable(std::uint16_t pages, std::uint16_t lastPageBytes, const char* marker, std::size_t size) {
    Bytes b(size, 0x90);
    b[0] = 'M';
    b[1] = 'Z';
    setU16(b, 2, lastPageBytes);
    setU16(b, 4, pages);
    if (marker) {
        // As much of it as the file holds.
        const std::size_t at = (std::size_t{pages} - 1) * 512 + lastPageBytes + kMarkerAt;
        std::memcpy(b.data() + at, marker, std::min(std::strlen(marker), size - at));
    }
    return b;
}

struct ReaderRow {
    const char* what;
    Damage damage;
    std::pair<int, int> fromFile;
    // From a memory image, which skips the text, pattern and executable tests.
    std::pair<int, int> fromBuffer;
};

const std::pair<int, int> kAccepted{0, 0};
const std::pair<int, int> kNoLabel0{kNoLabel, 0};
const std::pair<int, int> kForged{kBadSignature, 0};
const std::pair<int, int> kBadLength{kBadArea, 0};
const std::pair<int, int> kBadDate{kValidate, 2};

const ReaderRow kReaderRows[] = {
    {"untouched", [](Bytes&) {}, kAccepted, kAccepted},
    {"shorter than the header", [](Bytes& b) { b.resize(label::kHeaderSize - 1); }, kNoLabel0, kNoLabel0},
    {"another text", [](Bytes& b) { b[kTextAt + 3] ^= 0x20; }, kNoLabel0, kForged},
    {"the fixed byte pattern",
     [](Bytes& b) {
         b[0] = 'M';
         b[1] = 0x01, b[2] = 0x00, b[4] = 0x09, b[7] = 0xA8, b[11] = 0xDB, b[12] = 0x39;
     },
     {kNoLabel, kReasonBytePattern},
     kBadLength},
    {"an executable with the marker",
     [](Bytes& b) { b = executable(3, 0x20, "CBLOMVAR", 2000); },
     {kNoLabel, kReasonSelfDecrypting},
     kBadDate},
    {"an executable without the marker", [](Bytes& b) { b = executable(3, 0x20, nullptr, 2000); }, kNoLabel0,
     kBadDate},
    {"an executable with a page count of 0", [](Bytes& b) { b = executable(0, 0x20, nullptr, 2000); },
     kNoLabel0, kBadDate},
    {"an executable whose marker the file cuts short",
     [](Bytes& b) { b = executable(3, 0x20, "CBLOMVAR", 1056 + 37); }, kNoLabel0, kBadDate},
    {"version 0", [](Bytes& b) { setU16(b, kVersionMajorAt, 0); }, {kValidate, 4}, {kValidate, 4}},
    {"the domestic flag", [](Bytes& b) { setU16(b, kDomesticAt, 1); }, {kLabelUs, 0}, {kLabelUs, 0}},
    {"part A cut short", [](Bytes& b) { b.resize(label::kHeaderSize + 30); }, kNoLabel0, kNoLabel0},
    {"part B cut short", [](Bytes& b) { b.resize(kPartBAt + 50); }, kNoLabel0, kNoLabel0},
    {"an entry under 42 bytes", [](Bytes& b) { setU16(b, kPartBLengthAt, 106 + 20); }, kBadLength,
     kBadLength},
    {"a wrapped key past part B", [](Bytes& b) { setU16(b, kPartBLengthAt, 106 + 50); }, kBadLength,
     kBadLength},
    {"an entry of version 0",
     [](Bytes& b) { setU16(b, kPartBAt + kEntryVersionMajorAt, 0); },
     {kValidate, 4},
     {kValidate, 4}},
    {"an entry type out of range",
     [](Bytes& b) { setU16(b, kPartBAt + kEntryTypeAt, 3500); },
     {kValidate, 64},
     {kValidate, 64}},
    {"an encrypt type out of range",
     [](Bytes& b) { setU16(b, kPartBAt + kEntryEncryptTypeAt, 3304); },
     {kValidate, 65},
     {kValidate, 65}},
    {"a changed file name", [](Bytes& b) { b[kFileNameAt] ^= 0x41; }, kForged, kForged},
    {"a label type out of range (stored unchecked)", [](Bytes& b) { setU16(b, kTypeAt, 3203); }, kForged,
     kForged},
    {"a changed entry count", [](Bytes& b) { setU16(b, kEntryCountAt, 1); }, kForged, kForged},
    {"a changed wrapped key", [](Bytes& b) { b[kPartBAt + kEntryHeaderSize + 7] ^= 1; }, kForged, kForged},
    {"a changed entry date", [](Bytes& b) { b[kPartBAt + kEntryDateAt + 6] ^= 1; }, kForged, kForged},
    {"a label length past the end", [](Bytes& b) { setU32(b, kLabelLengthAt, std::uint32_t(b.size() + 1)); },
     kBadLength, kBadLength},
    {"a label length at the end (empty body)",
     [](Bytes& b) { setU32(b, kLabelLengthAt, std::uint32_t(b.size())); }, kAccepted, kAccepted},
    {"a label length below the parts",
     [](Bytes& b) { setU32(b, kLabelLengthAt, std::uint32_t(label::kHeaderSize + kPartA + kPartB - 1)); },
     kBadLength, kBadLength},
    {"a label length of 0", [](Bytes& b) { setU32(b, kLabelLengthAt, 0); }, kBadLength, kBadLength},
    {"an unknown signer",
     [](Bytes& b) {
         const tdKVXUUID id = uuidOf("NOBODY");
         std::memcpy(b.data() + kSignerAt, &id, sizeof id);
     },
     kForged, kForged},
    {"another user's name as signer",
     [](Bytes& b) {
         const tdKVXUUID id = uuidOf("BOB");
         std::memcpy(b.data() + kSignerAt, &id, sizeof id);
     },
     kForged, kForged},
    // Part B is then read a byte early: its first date is no date.
    {"part A of another length", [](Bytes& b) { setU16(b, kPartALengthAt, kPartA - 1); }, kBadDate, kBadDate},
    {"a changed part A", [](Bytes& b) { b[label::kHeaderSize + 20] ^= 0x10; }, kForged, kForged},
    {"part A of zeros", [](Bytes& b) { std::memset(b.data() + label::kHeaderSize, 0, kPartA); }, kForged,
     kForged},
};

using LabelReader = LabelTest;

TEST_F(LabelReader, EachDamageGivesItsCodeAndReason) {
    Bytes file = newLabelImage();
    ASSERT_EQ(file.size(), 1024u);
    ASSERT_EQ(win::loadU16(file.data() + kPartBLengthAt), kPartB);
    file.resize(file.size() + kBody, 0x5C);

    for (const ReaderRow& row : kReaderRows) {
        SCOPED_TRACE(row.what);
        Bytes damaged = file;
        row.damage(damaged);
        const std::string path = fileWith(damaged);
        CKVXLABEL fromFile;
        EXPECT_EQ(thrownBy([&] { fromFile.Read(kernel(), path); }), row.fromFile);
        CKVXLABEL fromBuffer;
        EXPECT_EQ(thrownBy([&] { fromBuffer.ReadFromBuffer(kernel(), damaged.data(), damaged.size()); }),
                  row.fromBuffer);
    }
}

TEST_F(LabelReader, AMissingFileIsNoLabel) {
    CKVXLABEL label;
    EXPECT_EQ(thrownBy([&] { label.Read(kernel(), (root_.dir() / "absent").string()); }), kNoLabel0);
}

TEST_F(LabelReader, OnlyADeletedSignerMayGoUnchecked) {
    // GHOST signs with a key of its own but is not in the user database:
    // what it signed cannot be checked.
    ws().ws().becomeUser("GHOST", 5);
    CKVXLABEL made;
    made.New(kernel());
    const std::string path = fileWith(made.WriteToBuffer(kernel()));
    become("ALICE", kAliceKeys);

    CKVXLABEL read;
    EXPECT_EQ(thrownBy([&] { read.Read(kernel(), path); }), kForged);

    CKVXUSER ghost;
    ghost.Name.Set("GHOST");
    ghost.Id.Set(uuidOf("GHOST"));
    kernel().DeletedList.Add(ghost);
    CKVXLABEL again;
    EXPECT_EQ(thrownBy([&] { again.Read(kernel(), path); }),
              std::make_pair(int(kBadSignature), int(kReasonSignerGone)));
    // Everything but the signature was taken: the caller can go on with it.
    EXPECT_EQ(again.SignerId, CKVXUUID(uuidOf("GHOST")));
    EXPECT_EQ(again.AccessList.Size(), 1u);
}

TEST_F(LabelReader, TheLabelLengthAsReadIsTheBodysOffset) {
    CKVXLABEL made;
    made.New(kernel());
    made.LabelLength = 3072;
    Bytes file = made.WriteToBuffer(kernel());
    ASSERT_EQ(file.size(), 3072u);
    file.resize(file.size() + kBody, 0x5C);

    CKVXLABEL read;
    read.Read(kernel(), fileWith(file));
    EXPECT_EQ(read.LabelLength, 3072u);
}

}  // namespace
}  // namespace osv::kvx::testing
