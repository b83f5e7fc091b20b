// User, mini and delete-list records through the databases: what is stored
// reads back, and records that do not hold together are refused with code 7
// before any field is used (this table runs under AddressSanitizer too).
#include <functional>

#include "platform/win/text.h"

#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/kernel/user_records.h"

namespace osv::kvx::testing {
namespace {

void fill(CKVXBuffer& area, std::size_t n, std::uint8_t v) {
    Bytes b(n, v);
    area.Set(b.data(), static_cast<std::uint16_t>(n));
}

Bytes bytesOf(const CKVXBuffer& b) {
    return Bytes(b.GetPointer(), b.GetPointer() + b.GetLength());
}

// A user with keys, every area of both records and provider data.
CKVXUSER fullUser(std::string_view name, int keys) {
    // Areas of the same length have different fill bytes, for example 0x04, 0x05, 0x07, 0x08 and
    // 0x0C for those of 64 bytes. Two areas that change places in a record therefore show up.
    CKVXUSER u;
    u.Name.Set(name);
    u.Description.Set("described");
    // The number selects the test key pair; userKeys() with the same number gives the public key
    // to compare with.
    TestWorkstation::giveKeys(u, keys);
    u.UserClass.Set(4002);
    u.Rights.Set(0x2F);
    u.FullRecord = 1;
    u.KeySize.Set(512);
    fill(u.PrivateKeyUnderOwnKey, 300, 0x01);
    fill(u.KeyCheckValue, 15, 0x02);
    fill(u.OwnKeyUnderPassword, 24, 0x03);
    fill(u.HolderCopy, 64, 0x04);
    fill(u.OwnKeyUnderKernelKey, 64, 0x05);
    fill(u.KeyCopy, 16, 0x06);
    fill(u.OtpKeyUnderPublicKey, 64, 0x07);
    fill(u.OtpKeyForHolder, 64, 0x08);
    fill(u.WorkstationKeyArea, 24, 0x09);
    fill(u.KernelKeyArea, 310, 0x0A);
    fill(u.SecondKeyUnderPassword, 24, 0x0B);
    fill(u.SecondKeyUnderPublicKey, 64, 0x0C);
    // 9 bytes of data behind a head of 72 make the provider part of 81 bytes that the size checks
    // further down count on.
    fill(u.KeyProvider.Data(), 9, 0x0D);
    u.KeyProvider.SetProviderWord(3);
    u.KeyProvider.ClassId()[0] = 0xC1;
    return u;
}

Bytes publicBytesOf(const CKVXUSER& u) {
    Bytes r(318, 0);
    u.UserToPublic(r.data());
    return r;
}

class Records : public KernelTest {};

TEST_F(Records, UserRoundTrip) {
    const CKVXUSER u = fullUser("Ada", 1);
    ASSERT_EQ(ws().users().PutUser(u), 1);
    CKVXUSER back;
    // PutUser was given "Ada", but names are kept in upper case. An object with a name is looked
    // up by that name.
    back.Name.Set("ADA");
    tdKVXVALIDATE status{};
    // The last argument turns the signature check on; the tests with damaged records pass 0 to get
    // past it.
    ASSERT_EQ(ws().users().GetUser(back, &status, 1), 1) << status.code;
    EXPECT_EQ(publicBytesOf(back), publicBytesOf(u));
    EXPECT_EQ(bytesOf(back.PublicKey.GetBytes()), userKeys(1).publicDer);
    EXPECT_TRUE(back.PublicKeyObject);
    // The private key only ever comes sealed.
    EXPECT_TRUE(back.PrivateKey.IsEmpty());
    EXPECT_FALSE(back.PrivateKeyObject);
    // Pointers to members let one line compare the same area in both objects.
    for (auto area : {&CKVXUSER::PrivateKeyUnderOwnKey, &CKVXUSER::KeyCheckValue,
                      &CKVXUSER::OwnKeyUnderPassword, &CKVXUSER::HolderCopy, &CKVXUSER::OwnKeyUnderKernelKey,
                      &CKVXUSER::KeyCopy, &CKVXUSER::OtpKeyUnderPublicKey, &CKVXUSER::OtpKeyForHolder})
        EXPECT_EQ(bytesOf(back.*area), bytesOf(u.*area));
    // The mini record's areas are not in the user record.
    EXPECT_TRUE(back.WorkstationKeyArea.IsEmpty());
    EXPECT_TRUE(back.KernelKeyArea.IsEmpty());
    EXPECT_EQ(bytesOf(back.KeyProvider.Data()), bytesOf(u.KeyProvider.Data()));
    EXPECT_EQ(back.KeyProvider.ProviderWord(), 3);
    EXPECT_EQ(back.KeyProvider.ClassId()[0], 0xC1);

    // Found by identifier when the object has no name.
    CKVXUSER byId;
    byId.Id = u.Id;
    ASSERT_EQ(ws().users().GetUser(byId, &status, 1), 1);
    EXPECT_EQ(byId.Name.Get(), "ADA");

    CKVXUSER nobody;
    nobody.Name.Set("NOBODY");
    EXPECT_EQ(ws().users().GetUser(nobody, &status, 1), 0);
    EXPECT_EQ(status.code, kNotFound);
}

TEST_F(Records, TheIndexEntryIsTheUsersNameIdentifierAndKey) {
    const CKVXUSER u = fullUser("Ada", 1);
    ASSERT_EQ(ws().users().PutUser(u), 1);
    // Worked out from the user alone, without the database, so it can be held against what PutUser
    // published in the index.
    const IndexEntry e = UserIndexEntry(u);
    CKVXBuffer blob;
    ASSERT_EQ(ws().users().GetUserBlob(e.name, blob), 1);
    EXPECT_EQ(bytesOf(blob), Bytes(e.blob.begin(), e.blob.end()));
    EXPECT_EQ(ws().users().IdByName("ADA"), e.id);
    EXPECT_EQ(ws().users().NameById(e.id.data()), "ADA");
}

TEST_F(Records, BuiltRecordIsSignedByTheCurrentUser) {
    CKVXUSER u = fullUser("Ada", 1);
    u.FullRecord = 0;
    // The nonzero filler makes the last checks meaningful: zeros behind the used part can only be
    // there because BuildUserRecord wrote them.
    Bytes buffer(8192, 0xEE);
    ws().users().BuildUserRecord(u, buffer.data());
    // The length at offset 22 counts 16 bytes more than the data; what is left must equal the size
    // that WriteUserRecord gives for the same user.
    const std::size_t dataLength = numberAt(buffer, 22, 4) - 16;
    EXPECT_EQ(numberAt(buffer, 12, 2), 3001u);
    EXPECT_EQ(numberAt(buffer, 14, 2), 1u);
    EXPECT_EQ(numberAt(buffer, 16, 2), 7u);
    EXPECT_EQ(numberAt(buffer, 26, 2), 1u);
    EXPECT_EQ(numberAt(buffer, 0, 4), numberAt(buffer, 4, 4));
    // The data starts at 28, so these are its words 316 and 318, right before the area lengths
    // that begin at 320.
    EXPECT_EQ(numberAt(buffer, 28 + 316, 2), 0u);
    EXPECT_EQ(numberAt(buffer, 28 + 318, 2), 0u);
    EXPECT_EQ(dataLength, WriteUserRecord(u).size());
    // The signer's name follows the data directly and is read up to its zero terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&buffer[28 + dataLength])), "KVX_KERNEL");
    // The words at 0 and 4 are equal in a freshly built record; from the second one on to the end
    // of the buffer everything must be cleared.
    const std::size_t used = numberAt(buffer, 4, 4);
    EXPECT_TRUE(std::all_of(buffer.begin() + used, buffer.end(), [](std::uint8_t b) { return b == 0; }));
    tdKVXVALIDATE status{};
    EXPECT_EQ(ws().users().VerifyRecord(buffer, 0, &status), 1) << status.code << " " << status.reason;
}

TEST_F(Records, MiniRoundTripAndSave) {
    const CKVXUSER u = fullUser("Bea", 2);
    ASSERT_EQ(ws().mini().PutMini(u), 1);
    CKVXUSER back;
    back.Name.Set("bea");
    tdKVXVALIDATE status{};
    ASSERT_EQ(ws().mini().GetMini(back, &status, 1), 1) << status.code;
    EXPECT_EQ(back.Name.Get(), "BEA");
    EXPECT_EQ(back.Id, u.Id);
    // These include the areas that the user record leaves out, such as WorkstationKeyArea and
    // KernelKeyArea.
    for (auto area : {&CKVXUSER::KeyCheckValue, &CKVXUSER::WorkstationKeyArea, &CKVXUSER::KernelKeyArea,
                      &CKVXUSER::SecondKeyUnderPassword, &CKVXUSER::SecondKeyUnderPublicKey,
                      &CKVXUSER::OwnKeyUnderPassword, &CKVXUSER::HolderCopy, &CKVXUSER::KeyCopy})
        EXPECT_EQ(bytesOf(back.*area), bytesOf(u.*area));
    EXPECT_TRUE(back.PrivateKeyUnderOwnKey.IsEmpty());
    EXPECT_EQ(back.CaseSensitive.Get(), u.CaseSensitive.Get());
}

TEST_F(Records, DeleteListKeepsOnlyLocalUsers) {
    CKVXUSER local = fullUser("Loc", 1);
    CKVXUSER imported = fullUser("Imp", 2);
    imported.Origin.Set(3502);
    // Put reports 1 for the imported user too, although nothing is stored; the count of one record
    // at the end shows the difference.
    ASSERT_EQ(ws().deleteList().Put(imported), 1);
    ASSERT_EQ(ws().deleteList().Put(local), 1);
    int records = 0;
    for (int ok = ws().deleteList().FindFirst(); ok; ok = ws().deleteList().FindNext()) {
        const auto data = ws().deleteList().CurrentData();
        // Asserted before subspan is used, which does not check its bounds.
        ASSERT_EQ(data.size(), 136u);
        EXPECT_EQ(win::readField(data.subspan(0, 100)), "LOC");
        ++records;
    }
    EXPECT_EQ(records, 1);
}

// ---- malformed record data ---------------------------------------------------------------

struct Malformed {
    // Names the damage in a failure message; the function changes a copy of good data in place.
    const char* what;
    std::function<void(Bytes&)> damage;
};

void setWord(Bytes& d, std::size_t at, std::uint16_t v) {
    win::storeU16(d.data() + at, v);
}

// Each damage to a good user record's data, which is 362 + areas + the
// provider part (72 + 9) long.
const Malformed kBadUserData[] = {
    {"shorter than the fixed part", [](Bytes& d) { d.resize(361); }},
    {"empty", [](Bytes& d) { d.clear(); }},
    {"an area longer than the data", [](Bytes& d) { setWord(d, 322, 301); }},
    {"an area shorter, bytes left over", [](Bytes& d) { setWord(d, 322, 299); }},
    {"every length 65535",
     [](Bytes& d) {
         // The twelve lengths lie at 320 to 343. Together they claim 12 * 65535 = 786420 bytes,
         // which does not fit in 16 bits, so the reader has to add them up in a wider type.
         for (std::size_t i = 0; i < 12; ++i) setWord(d, 320 + 2 * i, 0xFFFF);
     }},
    {"a byte too many", [](Bytes& d) { d.push_back(0); }},
    {"a byte too few", [](Bytes& d) { d.pop_back(); }},
    {"provider part shorter than its head",
     [](Bytes& d) {
         // 81 bytes become an area of 71 and a provider part of 10.
         setWord(d, 340, std::uint16_t(win::loadU16(d.data() + 340) + 71));
         // The total stays right, so the sum of the lengths gives nothing away. The reader has to
         // notice that 10 bytes cannot hold the 72-byte head of the provider part.
         setWord(d, 342, 10);
     }},
    {"provider data longer than the part", [](Bytes& d) { setWord(d, d.size() - 81 + 4, 10); }},
    {"provider data shorter than the part", [](Bytes& d) { setWord(d, d.size() - 81 + 4, 8); }},
    {"provider data of 65535", [](Bytes& d) { setWord(d, d.size() - 81 + 4, 0xFFFF); }},
};

TEST_F(Records, MalformedUserDataIsRefusedWith7) {
    const SecureBytes good = WriteUserRecord(fullUser("Ada", 1));
    // That is 1054 bytes plus the public key. The provider part is the last 81, so size() - 81 + 4
    // in the table is the word with its data length, 9 here. Both 8 and 10 are refused: the length
    // has to match exactly.
    ASSERT_EQ(good.size(), 362u + 300 + 15 + 24 + 64 + 64 + 16 + 64 + 64 + userKeys(1).publicDer.size() + 81);
    {
        CKVXUSER u;
        ReadUserRecord(u, good);  // the undamaged data reads
    }
    for (const Malformed& c : kBadUserData) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each row, so that the damages do not add up.
        Bytes d(good.begin(), good.end());
        c.damage(d);
        CKVXUSER u;
        EXPECT_EQ(thrown([&] { ReadUserRecord(u, d); }).first, kBadArea);
        // Writing has to refuse the same data as reading, and before it stores anything, which the
        // lookup at the end relies on.
        EXPECT_EQ(thrown([&] { ws().users().PutUserRecord(d); }).first, kBadArea);
    }
    CKVXUSER nobody;
    nobody.Name.Set("ADA");
    tdKVXVALIDATE status{};
    EXPECT_EQ(ws().users().GetUser(nobody, &status, 0), 0);
    EXPECT_EQ(status.code, kNotFound);  // nothing was stored
}

TEST_F(Records, SpareAreaIsSkipped) {
    const SecureBytes good = WriteUserRecord(fullUser("Ada", 1));
    // A spare area of 3 bytes (after the own key under kernel key), taken
    // from the key copy that follows, so the data keeps its length.
    Bytes d(good.begin(), good.end());
    setWord(d, 334, 3);
    setWord(d, 336, 13);
    CKVXUSER u;
    ReadUserRecord(u, d);
    // A reader that did not step over the spare area would take its 3 bytes for the start of the
    // key copy and place each later area 3 bytes too early.
    EXPECT_EQ(u.KeyCopy.GetLength(), 13);
    EXPECT_EQ(u.KeyCopy.GetPointer()[0], 0x06);
}

const Malformed kBadMiniData[] = {
    {"shorter than the fixed part", [](Bytes& d) { d.resize(151); }},
    {"an area longer than the data", [](Bytes& d) { setWord(d, 126, 16); }},
    {"bytes left over", [](Bytes& d) { d.push_back(1); }},
    {"every length 65535",
     [](Bytes& d) {
         // Eight lengths here, at 126 to 141; the fixed part ends at 152, as 151 bytes are already
         // too short.
         for (std::size_t i = 0; i < 8; ++i) setWord(d, 126 + 2 * i, 0xFFFF);
     }},
};

TEST_F(Records, MalformedMiniAndDeleteListDataAreRefusedWith7) {
    const SecureBytes good = WriteMiniRecord(fullUser("Bea", 2));
    for (const Malformed& c : kBadMiniData) {
        SCOPED_TRACE(c.what);
        Bytes d(good.begin(), good.end());
        c.damage(d);
        CKVXUSER u;
        EXPECT_EQ(thrown([&] { ReadMiniRecord(u, d); }).first, kBadArea);
        EXPECT_EQ(thrown([&] { ws().mini().putMiniRecord(d); }).first, kBadArea);
    }
    // A delete-list record has exactly 136 bytes, so one less and one more are both refused, as is
    // an empty one.
    for (std::size_t n : {0u, 135u, 137u}) {
        Bytes d(n, 0);
        EXPECT_EQ(thrown([&] { checkDeleteListRecordData(d); }).first, kBadArea) << n;
    }
}

// Stored records damaged behind the database's back: the slot holds
// together (its sizes are right), but the data does not.
TEST_F(Records, DamagedStoredRecordsAreRefusedWith7) {
    ASSERT_EQ(ws().users().PutUser(fullUser("Ada", 1)), 1);
    ASSERT_EQ(ws().mini().PutMini(fullUser("Ada", 1)), 1);
    std::uint32_t userAt = 0, miniAt = 0;
    ASSERT_TRUE(ws().users().FindByName("ADA", userAt));
    ASSERT_TRUE(ws().mini().FindByName("ADA", miniAt));
    // The offset from the index, then the 28-byte head, then the word with an area's length. Just
    // two bytes change, so the record is still found at its old place.
    patchFile(ws().users().FileName(), userAt + 28 + 322, u16(0xFFFF));
    patchFile(ws().mini().FileName(), miniAt + 28 + 126, u16(0x7FFF));

    // Found through the index published before the damage.
    CKVXUSER u;
    u.Name.Set("ADA");
    tdKVXVALIDATE status{};
    // With the signature check off, the read gets as far as the area lengths and fails there.
    EXPECT_EQ(ws().users().GetUser(u, &status, 0), 0);
    EXPECT_EQ(status.code, kBadArea);
    // With its signature checked, it fails that check first.
    EXPECT_EQ(ws().users().GetUser(u, &status, 1), 0);
    EXPECT_EQ(status.code, kBadSignature);
    CKVXUSER m;
    m.Name.Set("ADA");
    // Cleared so that the code checked next comes from GetMini and is not left over from the user
    // database.
    status = {};
    EXPECT_EQ(ws().mini().GetMini(m, &status, 0), 0);
    EXPECT_EQ(status.code, kBadArea);

    // An index built from the file gives them no entry.
    reopen();
    CKVXBuffer blob;
    // Building the index reads the data of each record, so a damaged one is left out. The same
    // lookups that gave kBadArea before now give kNotFound.
    EXPECT_EQ(ws().users().GetUserBlob("ADA", blob), 0);
    EXPECT_EQ(ws().users().GetUser(u, &status, 0), 0);
    EXPECT_EQ(status.code, kNotFound);
    EXPECT_EQ(ws().mini().GetMini(m, &status, 0), 0);
    EXPECT_EQ(status.code, kNotFound);
}

}  // namespace
}  // namespace osv::kvx::testing
