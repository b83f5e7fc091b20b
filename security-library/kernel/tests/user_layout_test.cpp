// Byte layouts of the public configuration and user records, the transfer
// request and the user, mini and delete-list record data: each field at its
// offset with its width, as the library writes it.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>

#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/kernel/user_public_record.h"
#include "security-library/kernel/user_records.h"
#include "security-library/kernel/user_transfer.h"
#include "security-library/kernel/ws_config.h"

namespace osv::kvx::testing {
namespace {

// Only the day varies, so dates made with different numbers differ in one byte, and two date
// fields written in each other's place are noticed.
tdKVXDATE date(int day) {
    return tdKVXDATE{2001, 2, std::uint8_t(day), 4, 5, 6, 0};
}

// The 8 bytes of a public date as one number (year first, little-endian).
std::uint64_t dateValue(int day) {
    // The expected value is made by the library's own writer. Tests that use it check where a date
    // lands and how wide it is, not how its bytes are formed.
    Bytes b(8);
    writePublicDate(date(day), b.data());
    return numberAt(b, 0, 8);
}

// ---- configuration -------------------------------------------------------------------

TEST(UserLayout, WorkstationConfigRecordFields) {
    CKVXWSConfig c;
    // Odd words become 1 and even words 0, so a shift by one word shows. The rows checked place
    // word n at 8 + 2 * (n - 1): word 4 at 14, word 12 at 30. Word 13 does not follow at 32, where
    // the alarm duration stands.
    for (int n = 1; n <= 13; ++n) c.FlagWord(n).Assign(n % 2);
    c.FlagWord(2).Assign(0x00010001);  // only the low 16 bits go out
    // Numbers that count up and occur once each, so a field written in a neighbour's place gives a
    // wrong value instead of passing by chance.
    c.AlarmDuration.Set(0x0A01);
    c.BadLockWord.Set(0x0A02);
    c.MaxLife.Set(0x0A03);
    c.MinLife.Set(0x0A04);
    c.MinLength.Set(0x0A05);
    c.CaseSensitive.Set(1);
    // Three different sizes, because the record orders them differently from these calls: new at
    // 46, largest at 48, smallest at 50.
    c.KeySizeNew.Set(400);
    c.KeySizeSmallest.Set(370);
    c.KeySizeLargest.Set(500);
    c.Auditing.Set(0);
    c.History.Set(0x0A06);
    c.Cipher.Set(1012);
    c.ConsolePath.Set("/srv/db");
    c.IdleMinutes.Set(0x0A07);
    c.LettersAndDigits.Set(1);
    c.MixedCase.Set(0);
    c.RecordNumber = 2000;
    // The record ends at 321, after the 2-byte record number at 319. The fill makes unwritten
    // bytes recognisable, which is how the first row proves that the date is skipped.
    Bytes r(321, 0xEE);
    c.WSConfigToPublic(r.data());
    // Each row gives an offset, a width in bytes and the expected little-endian number. The path
    // "/srv/db" has 7 characters and covers 58 to 64; zeros follow from 65, and the row at 305
    // checks that they reach the end of the field at 312.
    expectRows(r, {{0, 8, 0xEEEEEEEEEEEEEEEEull},  // the date is not written
                   {8, 2, 1},
                   {10, 2, 1},
                   {12, 2, 1},
                   {14, 2, 0},
                   {30, 2, 0},
                   {32, 2, 0x0A01},
                   {34, 2, 0x0A02},
                   {36, 2, 0x0A03},
                   {38, 2, 0x0A04},
                   {40, 2, 0x0A05},
                   {42, 2, 1},
                   {44, 2, 1},
                   {46, 2, 400},  // new users, largest, smallest
                   {48, 2, 500},
                   {50, 2, 370},
                   {52, 2, 0},
                   {54, 2, 0x0A06},
                   {56, 2, 1012},
                   {58, 1, '/'},
                   {64, 1, 'b'},
                   {65, 8, 0},
                   {305, 8, 0},
                   {313, 2, 0x0A07},
                   {315, 2, 1},
                   {317, 2, 0},
                   {319, 2, 2000}});
}

// Programs read the records through the C structs while the library writes them through the
// tables, and nothing in the language ties the two together. A field moved in only one of them
// would compile and then hand out wrong values.
TEST(UserLayout, PublicStructsMatchTheFieldTables) {
    // The C view of each record that programs use and the tables the library
    // writes by name the same bytes.
    struct Named {
        const char* name;
        std::size_t offset;
    };
    // Only some fields are compared, but each lies at an offset that depends on all the struct
    // members before it, so a changed width earlier in the struct shows at the next field listed.
    const Named config[] = {{"flag word 1", offsetof(tdKVXWSCONFIG, flagWords)},
                            {"alarm duration", offsetof(tdKVXWSCONFIG, alarmDuration)},
                            {"key size for new users", offsetof(tdKVXWSCONFIG, rsaKeySizeNew)},
                            {"largest key size", offsetof(tdKVXWSCONFIG, rsaKeySizeLargest)},
                            {"smallest key size", offsetof(tdKVXWSCONFIG, rsaKeySizeSmallest)},
                            {"enterprise directory", offsetof(tdKVXWSCONFIG, consolePath)},
                            {"screen-lock idle minutes", offsetof(tdKVXWSCONFIG, idleMinutes)},
                            {"letters and digits", offsetof(tdKVXWSCONFIG, lettersAndDigits)},
                            {"mixed case", offsetof(tdKVXWSCONFIG, mixedCase)},
                            {"record number", offsetof(tdKVXWSCONFIG, recordNumber)}};
    for (const Named& n : config) {
        const auto it = std::find_if(kWSConfigLayout.begin(), kWSConfigLayout.end(),
                                     [&](const auto& f) { return f.name == n.name; });
        // Must stop the test, since the iterator is dereferenced next. It also means that renaming
        // a field in the table fails here and is not silently skipped.
        ASSERT_NE(it, kWSConfigLayout.end()) << n.name;
        EXPECT_EQ(it->offset, n.offset) << n.name;
    }
    const Named user[] = {{"identifier", offsetof(tdKVXUSER, id)},
                          {"reserved flag word", offsetof(tdKVXUSER, reservedFlagWord)},
                          {"password date", offsetof(tdKVXUSER, passwordDate)},
                          {"rights", offsetof(tdKVXUSER, rights)},
                          {"case-sensitive", offsetof(tdKVXUSER, caseSensitive)},
                          {"drive locks", offsetof(tdKVXUSER, driveLocks)},
                          {"full-record flag", offsetof(tdKVXUSER, fullRecord)}};
    for (const Named& n : user) {
        const auto it = std::find_if(kUserPublicLayout.begin(), kUserPublicLayout.end(),
                                     [&](const auto& f) { return f.name == n.name; });
        ASSERT_NE(it, kUserPublicLayout.end()) << n.name;
        EXPECT_EQ(it->offset, n.offset) << n.name;
    }
    // These two go by position and not by name: entry 1 is the user class and entry 4 the
    // full-record flag. Adding a table entry ahead of them means changing the indexes here.
    EXPECT_EQ(kUserTransferLayout[1].offset, offsetof(tdKVXUSERTRANSFER, userClass));
    EXPECT_EQ(kUserTransferLayout[4].offset, offsetof(tdKVXUSERTRANSFER, fullRecord));
}

// ---- user ----------------------------------------------------------------------------------

CKVXUSER distinctUser() {
    // Shared by the tests of the public, user, mini and delete-list records. The values are chosen
    // to be told apart, so changing one here means changing the expected rows in each of those
    // tests.
    CKVXUSER u;
    u.Name.Set("ann");
    u.Description.Set("D");
    tdKVXUUID id{};
    // The bytes count up from 0x40 to 0x4F and from 0x50 to 0x53, so both ends of each part can be
    // checked. The 4 extra bytes read as the little-endian number 0x53525150.
    for (int i = 0; i < 16; ++i) id.id[i] = std::uint8_t(0x40 + i);
    for (int i = 0; i < 4; ++i) id.extra[i] = std::uint8_t(0x50 + i);
    u.Id.Set(id);
    u.Origin.Set(3502);
    u.UserClass.Set(4002);
    // The upper half is set to something that must not appear: the record has 16 bits for this
    // word, and 3 is expected there. FullRecord below is treated the same way and goes out as 1.
    u.ReservedFlagWord.Assign(0x00020003);
    u.LastLogonDate.Set(date(1));
    u.SecondDate.Set(date(2));
    u.KeyDate.Set(date(3));
    u.LastChangeDate.Set(date(4));
    u.PasswordDate.Set(date(5));
    // This flag and the next are the reverse of what a new user object holds, 0 and 1, so a writer
    // that ignored the object's values would be caught. The case-sensitive flag is turned round
    // for the same reason.
    u.Disabled.Set(1);
    u.Loggable.Set(0);
    // Four different bytes, so a value cut to 16 bits or written in the wrong byte order does not
    // match.
    u.Rights.Set(0x12345678);
    u.MaxLife.Set(0x0B01);
    u.MinLife.Set(0x0B02);
    u.Prompt.Set(0x0B03);
    u.Grace.Set(0x0B04);
    u.MinLength.Set(0x0B05);
    u.History.Set(0x0B06);
    u.CaseSensitive.Set(0);
    u.OneTime.Set(1);
    u.ReservedFlag.Set(1);
    u.LettersAndDigits.Set(1);
    u.MixedCase.Set(1);
    u.MustChange.Set(1);
    u.GuestLogons.Set(0x0B07);
    u.ReservedWord.Set(0x0B08);
    u.HighAscii.Set(1);
    u.DriveLocks.Set(0x9ABCDEF0);
    u.KeySize.Set(400);
    u.FullRecord = 0x00040001;
    return u;
}

TEST(UserLayout, PublicUserRecordFields) {
    Bytes r(318, 0xEE);
    distinctUser().UserToPublic(r.data());
    // The name was set as "ann" and goes out as "ANN", bytes 0x41 0x4E 0x4E, which read as
    // 0x4E4E41. The words at 300 and 302 get 0 although distinctUser sets nothing for them, while
    // the word at 286 keeps its fill: zeroed and unwritten are different promises to the caller.
    expectRows(r, {{0, 3, 0x4E4E41},  // "ANN"
                   {3, 8, 0},
                   {99, 1, 0},
                   {100, 1, 'D'},
                   {101, 8, 0},
                   {200, 1, 0x40},
                   {215, 1, 0x4F},
                   {216, 4, 0x53525150},
                   {220, 2, 3502},
                   {222, 2, 4002},
                   {224, 2, 3},
                   {226, 8, dateValue(1)},
                   {234, 8, dateValue(2)},
                   {242, 8, dateValue(3)},
                   {250, 8, dateValue(4)},
                   {258, 8, dateValue(5)},
                   {266, 2, 1},
                   {268, 2, 0},
                   {270, 4, 0x12345678},
                   {274, 2, 0x0B01},
                   {276, 2, 0x0B02},
                   {278, 2, 0x0B03},
                   {280, 2, 0x0B04},
                   {282, 2, 0x0B05},
                   {284, 2, 0x0B06},
                   {286, 2, 0xEEEE},  // left as it was
                   {288, 2, 0},
                   {290, 2, 1},
                   {292, 2, 1},
                   {294, 2, 1},
                   {296, 2, 1},
                   {298, 2, 1},
                   {300, 2, 0},
                   {302, 2, 0},
                   {304, 2, 0x0B07},
                   {306, 2, 0x0B08},
                   {308, 2, 1},
                   {310, 4, 0x9ABCDEF0},
                   {314, 2, 400},
                   {316, 2, 1}});
}

TEST(UserLayout, NewUserObjectAsPublicRecord) {
    Bytes r(318, 0xEE);
    const CKVXUSER u;
    u.UserToPublic(r.data());
    // Taken after the object was made, so the two times can differ by a moment. That is why only
    // the year is compared.
    const tdKVXDATE now = CKVXDATE().Get();
    // These are the values a user has when nobody sets anything, such as class 4003 at 222 and
    // 5000 at 274. Changing a default in the constructor changes what programs read, and fails
    // here.
    expectRows(r, {{0, 8, 0},      {99, 1, 0},     {100, 8, 0}, {200, 8, 0},        {212, 8, 0},
                   {220, 2, 3501}, {222, 2, 4003}, {224, 2, 0}, {226, 2, now.year}, {258, 2, now.year},
                   {266, 2, 0},    {268, 2, 1},    {270, 4, 0}, {274, 2, 5000},     {276, 2, 0},
                   {278, 2, 0},    {280, 2, 0},    {282, 2, 0}, {284, 2, 3501},     {288, 2, 1},
                   {290, 8, 0},    {298, 2, 0},    {300, 4, 0}, {304, 2, 5},        {306, 2, 3700},
                   {308, 2, 0},    {310, 4, 0},    {314, 4, 0}});
}

TEST(UserLayout, TransferRequestFields) {
    tdKVXUSERTRANSFER t{};
    // The request is built from raw bytes at fixed offsets. The decoder and the C struct are then
    // both compared with those bytes and not with each other, so a mistake they share would still
    // show.
    Bytes bytes(sizeof t);
    win::storeU16(bytes.data() + 358, 4005);
    win::storeU16(bytes.data() + 360, 1);
    win::storeU32(bytes.data() + 362, 0x20);
    win::storeU16(bytes.data() + 366, 1);
    bytes[0] = 'Z';
    std::memcpy(&t, bytes.data(), bytes.size());
    const KVXUserTransferFields f = decodeTransfer(t);
    EXPECT_EQ(f.name[0], 'Z');
    EXPECT_EQ(f.userClass, 4005);
    EXPECT_EQ(f.acceptUnsigned, 1);
    EXPECT_EQ(f.rights, 0x20u);
    EXPECT_EQ(f.fullRecord, 1);
    // The C view reads the same (copied out: its fields are packed).
    const std::uint16_t userClass = t.userClass;
    const std::uint32_t rights = t.rights;
    EXPECT_EQ(userClass, 4005);
    EXPECT_EQ(rights, 0x20u);
}

// ---- record data -----------------------------------------------------------------------------

void setArea(CKVXBuffer& area, std::size_t n, std::uint8_t fill) {
    // The length is cut to 16 bits in the call below, so n must not exceed 65535. The tests stay
    // at 14 or less.
    Bytes b(n, fill);
    area.Set(b.data(), static_cast<std::uint16_t>(n));
}

TEST(UserLayout, UserRecordDataFields) {
    CKVXUSER u = distinctUser();
    CKVXBuffer key;
    Bytes pub(3, 0xA0);
    key.Set(pub.data(), 3);
    u.PublicKey.SetBytes(key);
    // Each area gets its own length and its own fill byte. The length words then show which area
    // each one belongs to, and the fill shows where each area starts.
    setArea(u.PrivateKeyUnderOwnKey, 4, 0xA1);
    setArea(u.ReservedArea, 5, 0xA2);
    setArea(u.KeyCheckValue, 6, 0xA3);
    setArea(u.OwnKeyUnderPassword, 7, 0xA4);
    setArea(u.HolderCopy, 8, 0xA5);
    setArea(u.OwnKeyUnderKernelKey, 9, 0xA6);
    setArea(u.KeyCopy, 10, 0xA7);
    setArea(u.OtpKeyUnderPublicKey, 11, 0xA8);
    setArea(u.OtpKeyForHolder, 12, 0xA9);
    // Two bytes of data after a 72-byte head make a provider part of 74 bytes, the number expected
    // at 342.
    setArea(u.KeyProvider.Data(), 2, 0xAA);
    // Areas of the mini record only: not in the user record.
    setArea(u.WorkstationKeyArea, 13, 0xB0);
    setArea(u.KernelKeyArea, 14, 0xB1);
    const SecureBytes d = WriteUserRecord(u);
    const Bytes data(d.begin(), d.end());
    // The areas add up to 75, so the provider part starts at 362 + 75 = 437 and the whole record
    // takes 511 bytes. The 13 and 14 bytes of the mini-only areas would break the sum if they were
    // written.
    const std::size_t areas = 3 + 4 + 5 + 6 + 7 + 8 + 9 + 10 + 11 + 12;
    ASSERT_EQ(data.size(), 362 + areas + 74);
    // The lengths stand at 320 to 340 in the same order as the areas, with the spare word at 334
    // taking no space among them. Each area starts where the one before ends: 362, then 362 + 3 =
    // 365, then 365 + 4 = 369. A reader has to add up the lengths, since no offsets are stored.
    expectRows(data, {{222, 2, 4002},
                      {316, 2, 1},
                      {318, 2, 1},
                      {320, 2, 3},
                      {322, 2, 4},
                      {324, 2, 5},
                      {326, 2, 6},
                      {328, 2, 7},
                      {330, 2, 8},
                      {332, 2, 9},
                      {334, 2, 0},  // spare
                      {336, 2, 10},
                      {338, 2, 11},
                      {340, 2, 12},
                      {342, 2, 74},
                      {344, 8, 0},
                      {354, 8, 0},
                      {362, 1, 0xA0},
                      {365, 1, 0xA1},
                      {369, 1, 0xA2},
                      {374, 1, 0xA3},
                      {380, 1, 0xA4},
                      {387, 1, 0xA5},
                      {395, 1, 0xA6},
                      {404, 1, 0xA7},
                      {414, 1, 0xA8},
                      {425, 1, 0xA9},
                      // the provider part: words 1 and 7, its length, then
                      // its data after the 72-byte head
                      {437, 2, 1},
                      {439, 2, 7},
                      {441, 2, 2},
                      {437 + 72, 2, 0xAAAA}});
}

TEST(UserLayout, MiniAndDeleteListRecordDataFields) {
    CKVXUSER u = distinctUser();
    // Lengths 1 to 8 in the order in which the mini record stores its areas, 36 bytes in all. That
    // order differs from the user record's, where the copy for the holder comes before other areas
    // and the workstation and kernel key areas are absent.
    setArea(u.KeyCheckValue, 1, 0xC0);
    setArea(u.WorkstationKeyArea, 2, 0xC1);
    setArea(u.KernelKeyArea, 3, 0xC2);
    setArea(u.SecondKeyUnderPassword, 4, 0xC3);
    setArea(u.SecondKeyUnderPublicKey, 5, 0xC4);
    setArea(u.OwnKeyUnderPassword, 6, 0xC5);
    setArea(u.HolderCopy, 7, 0xC6);
    setArea(u.KeyCopy, 8, 0xC7);
    u.CaseSensitive.Set(1);
    const SecureBytes m = WriteMiniRecord(u);
    const Bytes mini(m.begin(), m.end());
    ASSERT_EQ(mini.size(), 152u + 36);
    // The fixed part ends at 152 and holds the lengths at 126 to 140. The starts follow from them:
    // 152, 153, 155, 158 and so on. The last area has 8 bytes from 180, so 187 is the final byte
    // of the record.
    expectRows(mini, {{0, 3, 0x4E4E41}, {3, 8, 0},      {100, 1, 0x40}, {119, 1, 0x53}, {120, 2, 1},
                      {122, 2, 1},      {124, 2, 1},    {126, 2, 1},    {128, 2, 2},    {130, 2, 3},
                      {132, 2, 4},      {134, 2, 5},    {136, 2, 6},    {138, 2, 7},    {140, 2, 8},
                      {142, 8, 0},      {144, 8, 0},    {152, 1, 0xC0}, {153, 1, 0xC1}, {155, 1, 0xC2},
                      {158, 1, 0xC3},   {162, 1, 0xC4}, {167, 1, 0xC5}, {173, 1, 0xC6}, {180, 1, 0xC7},
                      {187, 1, 0xC7}});

    const auto del = WriteDeleteListRecord(u);
    const Bytes dl(del.begin(), del.end());
    const tdKVXDATE now = CKVXDATE().Get();
    ASSERT_EQ(dl.size(), 136u);
    // Two dates close the entry. The one at 120 is the user's last change, date(4); the one at 128
    // is taken from the clock when the entry is written, so only its year can be expected.
    expectRows(dl, {{0, 3, 0x4E4E41},
                    {3, 8, 0},
                    {100, 1, 0x40},
                    {119, 1, 0x53},
                    {120, 8, dateValue(4)},
                    {128, 2, now.year}});
}

TEST(UserLayout, EmptyAreasGiveTheFixedPartsAlone) {
    CKVXUSER u;
    u.Name.Set("e");
    EXPECT_EQ(WriteMiniRecord(u).size(), 152u);
    const SecureBytes d = WriteUserRecord(u);
    // Has to hold before the next check reads two bytes at 342 straight from the buffer. The size
    // also shows that without data the 72-byte provider head is left out too, and not written with
    // a length of 0.
    ASSERT_EQ(d.size(), 362u);
    // No provider data: nothing of the provider part, 0 at 342.
    EXPECT_EQ(win::loadU16(d.data() + 342), 0);
}

// decode then encode gives back any bytes at all (but the word at 286, which
// the user table leaves alone).
template <class R, std::size_t N>
void expectRoundTrip(const std::array<layout::Field<R>, N>& fields) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(11);
    const std::size_t size = layout::endOffset(fields);
    Bytes bytes(size);
    for (auto& b : bytes) b = std::uint8_t(rng());
    const R record = layout::decode(fields, bytes.data());
    // The output starts as a copy of the input, so bytes that no field covers compare equal
    // whatever happens. This test finds fields that lose or change their bytes; gaps between
    // fields are for the fixed rows above to find.
    Bytes out = bytes;
    layout::encode(fields, record, out.data());
    EXPECT_EQ(out, bytes);
}

TEST(UserLayout, TablesRoundTrip) {
    // A new layout table gets this check only when it is added here. The sizes come from the
    // tables themselves, so a field added at the end of one is covered without a change.
    expectRoundTrip(kWSConfigLayout);
    expectRoundTrip(kUserPublicLayout);
    expectRoundTrip(kUserTransferLayout);
}

}  // namespace
}  // namespace osv::kvx::testing
