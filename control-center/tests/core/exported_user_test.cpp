// The checks an exported user record passes before any field behind its
// sizes is used.
#include <gtest/gtest.h>

#include <functional>

#include "control-center/exported_user.h"
#include "control-center/tests/core/exported_record.h"

namespace osv::mirka::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One way to spoil a good record, and the message the check must then give; 0 means that the
// record is still accepted.
struct CheckCase {
    const char* name;
    std::function<void(Bytes&)> change;
    std::uint32_t message;
};

// Each row changes a good record of 1050 bytes in one respect. Another type or broken sizes give
// kMsgNotExportedUser, and another version gives kMsgOtherVersion. Zero bytes behind the used size
// are accepted up to 8192 bytes in all.
TEST(MirkaExportedUser, RecordsAreCheckedBeforeTheirFieldsAreUsed) {
    // Makes a change that stores one value at one offset. It captures by copy, because the
    // returned function runs after these parameters are gone.
    const auto u32 = [](std::size_t at, std::uint32_t v) {
        return [=](Bytes& r) { win::storeU32(r.data() + at, v); };
    };
    const auto u16 = [](std::size_t at, std::uint16_t v) {
        return [=](Bytes& r) { win::storeU16(r.data() + at, v); };
    };
    // Several rows aim at the arithmetic. Signed length 0xfffffff0 plus 12 and 222 wraps to 218 in
    // 32 bits, which would look small enough. Area lengths of 74 + 300 + 65535 make 65909, which
    // cut to 16 bits is 373 and would fit the 374 bytes there are. One extra byte at +22 is
    // already too much, since the two keys fill the data exactly.
    const CheckCase cases[] = {
        {"a whole record", [](Bytes&) {}, 0},
        {"zero bytes after the record", [](Bytes& r) { r.resize(8192, 0); }, 0},
        {"another record type", u16(kTypeAt, 3002), kMsgNotExportedUser},
        {"version 1.6", u16(16, 6), kMsgOtherVersion},
        {"version 2.7", u16(14, 2), kMsgOtherVersion},
        {"fewer than 28 bytes", [](Bytes& r) { r.resize(27); }, kMsgNotExportedUser},
        {"more than 8192 bytes", [](Bytes& r) { r.resize(8193, 0); }, kMsgNotExportedUser},
        {"used size beyond the bytes read", [](Bytes& r) { r.pop_back(); }, kMsgNotExportedUser},
        {"used size below the prefix", u32(kUsedAt, 27), kMsgNotExportedUser},
        {"data offset 17", u32(kDataOffsetAt, 17), kMsgNotExportedUser},
        {"data offset 0", u32(kDataOffsetAt, 0), kMsgNotExportedUser},
        {"data shorter than the fixed part", u32(kSignedLengthAt, 16 + 361), kMsgNotExportedUser},
        {"signed length below its head", u32(kSignedLengthAt, 3), kMsgNotExportedUser},
        {"signed length wrapping around", u32(kSignedLengthAt, 0xfffffff0u), kMsgNotExportedUser},
        {"signature block beyond the used size",
         [](Bytes& r) {
             // 752 + 12 + 221 = 985, one byte short of the 222 that the signature block needs
             // before the signature itself.
             win::storeU32(r.data() + kUsedAt, win::loadU32(r.data() + kSignedLengthAt) + 12 + 221);
         },
         kMsgNotExportedUser},
        {"areas beyond the data", u16(kAreaLengthsAt + 22, 1), kMsgNotExportedUser},
        {"areas summing past 16 bits", u16(kAreaLengthsAt + 4, 0xffff), kMsgNotExportedUser},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes record = makeExportedRecord();
        c.change(record);
        // Exactly as many bytes as were read: a read past them is a fault
        // the address sanitizer reports.
        Bytes exact(record.begin(), record.end());
        ExportedUser out;
        EXPECT_EQ(checkExportedUser(exact, out), c.message);
    }
}

// Cuts the record at every length from 0 to 1049. Its used size still says 1050, so no shorter
// piece may pass, wherever the cut falls.
TEST(MirkaExportedUser, EveryTruncationIsRefused) {
    const Bytes record = makeExportedRecord();
    for (std::size_t n = 0; n < record.size(); ++n) {
        Bytes part(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(n));
        ExportedUser out;
        EXPECT_NE(checkExportedUser(part, out), 0u) << n;
    }
}

// Shows what an accepted record yields. A private key is reported from its length and flag, and
// extended characters are reported for a name with bytes above ASCII or for a nonzero extended
// word, each on its own.
TEST(MirkaExportedUser, FieldsOfAGoodRecord) {
    struct FieldCase {
        const char* name;
        RecordToMake toMake;
        bool privateKey;
        bool extended;
    };
    const FieldCase cases[] = {
        {"plain", {}, true, false},
        {"no private key", {.privateKeyLength = 0}, false, false},
        {"extended name", {.name = "B\xc3\x96"}, true, true},
        {"extended word", {.extendedWord = 1}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes record = makeExportedRecord(c.toMake);
        ExportedUser out;
        // Fatal for the test, since the fields of a refused record say nothing worth comparing.
        ASSERT_EQ(checkExportedUser(record, out), 0u);
        EXPECT_EQ(out.hasPrivateKey, c.privateKey);
        EXPECT_EQ(out.extendedCharacters, c.extended);
        EXPECT_EQ(std::string(out.user.name), c.toMake.name);
        EXPECT_EQ(out.user.keySize, c.toMake.keySize);
        // 28 + 362 = 390: the public key follows the fixed part of the body directly, whatever the
        // lengths are.
        EXPECT_EQ(out.publicKeyAt, kBodyAt + 362);
        EXPECT_EQ(out.publicKeyLength, c.toMake.publicKeyLength);
        EXPECT_EQ(record[out.publicKeyAt], 0x30);
    }
}

}  // namespace
}  // namespace osv::mirka::testing
