// Exported user files: KVXUserExport and KVXUserImport, the rights they
// take, the record converter's turn, and imported records that do not hold
// together (this table runs under AddressSanitizer too, with the caller's
// record exactly as long as its prefix says).
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>

#include "security-library/kernel/key_areas.h"
#include "security-library/kernel/plugins.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/kernel/user_operations.h"
#include "security-library/kernel/user_records.h"
#include "security-library/kernel/user_transfer.h"
#include "security-library/testing/openssl_reference.h"

namespace osv::kvx::testing {
namespace {

// Exports stored users into byte buffers, alters or damages them, and imports them again, checking
// the status, both databases, the audit and the signature. The Transfer fixture logs the kernel
// user on as super user, because storing a record signs it. Its helpers then form the usual round:
// storeUser, exportUser, forget, importUser, and a look at what was stored. The damaged records
// are given to the import in buffers of their own length or right before an unreadable page, so
// that a read too far shows up. Numbers such as 12, 22, 28 and 222 are places in the exported
// record.
void fill(CKVXBuffer& area, std::size_t n, std::uint8_t v) {
    Bytes b(n, v);
    area.Set(b.data(), static_cast<std::uint16_t>(n));
}

// Arguments left out become zero, except that a full record is asked for. request("", 4002, 0,
// 0x20) so means class 4002, a signature that is checked, and rights 0x20. For an import the tests
// leave the name empty, and the user gets the name in the record.
tdKVXUSERTRANSFER request(std::string_view name = "", std::uint16_t userClass = 0, std::uint16_t accept = 0,
                          std::uint32_t rights = 0, std::uint16_t full = 1) {
    tdKVXUSERTRANSFER t;
    std::memset(&t, 0, sizeof t);
    std::memcpy(t.name, name.data(), name.size());
    t.userClass = userClass;
    t.acceptUnsigned = accept;
    t.rights = rights;
    t.fullRecord = full;
    return t;
}

// The signature block's offset in an exported record.
std::size_t blockOf(const Bytes& r) {
    // The signed part begins at 12, and its length stands at 22. The data begins at 28, so the
    // signed length is the data's length plus 16: 100 bytes of data give 116 and a block at 128.
    // The block is 222 bytes long, ends with the signature's length at 220, and the signature
    // follows it.
    return 12 + numberAt(r, 22, 4);
}

class Transfer : public KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        // Class 4001 with all of 0xFF, so that nothing a test prepares is refused. Tests of other
        // callers log on again afterwards.
        ws().logOn("KVX_KERNEL", 0, 4001, 0xFF);
        std::uint8_t key[16];
        // Gives the bytes 0xA0 to 0xAF, a key that is not zero and can be recognised in an area
        // that holds it unsealed.
        for (int i = 0; i < 16; ++i) key[i] = std::uint8_t(0xA0 + i);
        kernel().WorkstationKey.Set(key);
    }
    // The registration outlives the fixture, so it is emptied here. Otherwise a converter of one
    // test would answer in the next.
    void TearDown() override { registerRecordConverter({}); }

    // Stores a user with key pair n; with `privateKey` its record carries a
    // (sealed) private key.
    CKVXUSER storeUser(std::string_view name, int keys, std::uint16_t userClass = 4003,
                       bool privateKey = true, std::uint32_t rights = 0x2F) {
        // The areas get different lengths and fill bytes, so a test can tell from 320 or 24 which
        // area came through. They are filler and not real sealed keys. Both the user record and
        // the mini record are stored, which is why forget has to remove two.
        CKVXUSER u;
        u.Name.Set(name);
        TestWorkstation::giveKeys(u, keys);
        u.UserClass.Set(userClass);
        u.Rights.Set(rights);
        u.FullRecord = 1;
        u.KeySize.Set(512);
        u.Loggable.Set(1);
        if (privateKey) fill(u.PrivateKeyUnderOwnKey, 320, 0x01);
        fill(u.KeyCheckValue, 15, 0x02);
        fill(u.OwnKeyUnderPassword, 24, 0x03);
        fill(u.OwnKeyUnderKernelKey, 64, 0x05);
        EXPECT_EQ(ws().users().PutUser(u), 1);
        EXPECT_EQ(SaveMiniRecord(kernel(), u), 1);
        return u;
    }

    // The exported record of `name`; the status code in `code`.
    Bytes exportUser(std::string_view name, std::uint16_t full = 1, int* code = nullptr,
                     std::uint32_t size = 8192) {
        // At least one byte, so that data() points to something even for size 0. The fill of 0xEE
        // shows whether a refused export touched the caller's buffer.
        Bytes buffer(std::max<std::uint32_t>(size, 1), 0xEE);
        tdKVXUSERTRANSFER t = request(name, 0, 0, 0, full);
        tdKVXVALIDATE status{};
        const int result = KVXUserExport(&t, buffer.data(), size, &status);
        // The result and the status must agree in every call, so the tests need to look at the
        // code alone.
        EXPECT_EQ(result == 1, status.code == 0);
        if (code) *code = status.code;
        return buffer;
    }

    // Imports a record of exactly its used size; the status code.
    int importUser(const Bytes& record, tdKVXUSERTRANSFER t) {
        // The used size stands at offset 4 and can be read when at least 8 bytes are there. A
        // damaged size may claim more than the vector holds, so the copy takes the smaller of the
        // two.
        const std::size_t used = record.size() >= 8 ? numberAt(record, 4, 4) : record.size();
        Bytes exact(record.begin(), record.begin() + std::min(used, record.size()));
        // The import gets a pointer that is not const, and this copy proves that it leaves the
        // caller's bytes alone, refused or not.
        const Bytes before = exact;
        tdKVXVALIDATE status{};
        const int result = KVXUserImport(&t, exact.data(), &status);
        EXPECT_EQ(result == 1, status.code == 0);
        EXPECT_EQ(exact, before) << "the caller's record changed";
        lastReason_ = status.reason;
        return status.code;
    }

    // Removes the user from both databases but does not enter him in the deleted list, so a later
    // import of the same identifier is not refused for that.
    void forget(std::string_view name) {
        ws().users().DeleteByName(name);
        ws().mini().DeleteByName(name);
    }

    std::unique_ptr<CKVXUSER> stored(std::string_view name) {
        auto u = std::make_unique<CKVXUSER>();
        u->Name.Set(name);
        tdKVXVALIDATE status{};
        // A record that is there but cannot be read also gives null, so a null here means that no
        // usable user is stored.
        if (!ws().users().GetUser(*u, &status, 1)) return nullptr;
        return u;
    }
    std::unique_ptr<CKVXUSER> storedMini(std::string_view name) {
        auto u = std::make_unique<CKVXUSER>();
        u->Name.Set(name);
        tdKVXVALIDATE status{};
        if (!ws().mini().GetMini(*u, &status, 1)) return nullptr;
        return u;
    }

    int lastReason_ = 0;
};

TEST_F(Transfer, ExportedRecordsDifferOnlyInTheFlagAndTheSignature) {
    storeUser("Ann", 1);
    const Bytes one = exportUser("ann", 1);
    const Bytes zero = exportUser("ann", 0);
    const std::size_t used = numberAt(one, 4, 4);
    ASSERT_EQ(numberAt(zero, 4, 4), used);
    EXPECT_EQ(numberAt(one, 0, 4), used);  // allocated = used: the file's length
    const std::size_t block = blockOf(one);
    std::vector<std::size_t> differing;
    // Compares everything up to the signature, which starts 222 bytes after the block. The
    // signature itself has to differ, since the signed bytes do, and is compared on its own below.
    for (std::size_t i = 0; i < block + 222; ++i)
        if (one[i] != zero[i]) differing.push_back(i);
    EXPECT_EQ(differing, (std::vector<std::size_t>{28 + 316, 28 + 318}));
    EXPECT_NE(Bytes(one.begin() + block + 222, one.begin() + used),
              Bytes(zero.begin() + block + 222, zero.begin() + used));
    EXPECT_EQ(numberAt(one, 28 + 316, 2), 1u);
    EXPECT_EQ(numberAt(zero, 28 + 316, 2), 0u);
    // Past the record, the buffer is zero.
    EXPECT_TRUE(std::all_of(one.begin() + used, one.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(Transfer, OpenSSLVerifiesTheExportedFileWithTheExportersKey) {
    storeUser("Ann", 1);
    const Bytes file = exportUser("ANN");
    const std::size_t signedLength = numberAt(file, 22, 4);
    const std::size_t block = blockOf(file);
    const std::size_t s = numberAt(file, block + 220, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[block])), "KVX_KERNEL");
    // The signature covers the bytes from 12 on for the signed length. The allocated and used
    // sizes at 0 and 4 lie before it and are not covered.
    EXPECT_TRUE(opensslVerifiesMd5Rsa(userKeys(0).publicDer, &file[12], signedLength, &file[block + 222], s));
    // The same check with another user's key has to fail, or the check before it would prove
    // nothing.
    EXPECT_FALSE(
        opensslVerifiesMd5Rsa(userKeys(1).publicDer, &file[12], signedLength, &file[block + 222], s));
}

TEST_F(Transfer, ExportRefusals) {
    storeUser("Ann", 1);
    int code = 0;
    // One byte less than 8192 is refused, although the record itself may be shorter: the size of
    // the buffer counts, not what would be written.
    Bytes small = exportUser("ANN", 1, &code, 8191);
    EXPECT_EQ(code, kBadArea);
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](std::uint8_t b) { return b == 0xEE; }));
    exportUser("NOBODY", 1, &code);
    EXPECT_EQ(code, kNoIandA);  // an unreadable user is reported as 19
    // Nobody is logged on from here to the end of the test, so this case has to stay the last one.
    kernel().LoggedOn = 0;
    const Bytes before = exportUser("ANN", 1, &code);
    EXPECT_EQ(code, kNoIandA);
    EXPECT_TRUE(std::all_of(before.begin(), before.end(), [](std::uint8_t b) { return b == 0xEE; }));
    EXPECT_TRUE(ws().audit().empty());
}

TEST_F(Transfer, ExportAndImportAreAudited) {
    storeUser("Ann", 1, 4002);
    const Bytes file = exportUser("ANN");
    ASSERT_EQ(ws().audit().size(), 1u);
    EXPECT_EQ(ws().audit()[0].code, 74);
    EXPECT_EQ(ws().audit()[0].text1, "ANN");
    EXPECT_EQ(ws().audit()[0].text2, "Primary User");
    forget("ANN");
    // The user was exported as a primary user and comes back as a guest. The event has to name the
    // class he was given, not the one in the file.
    ASSERT_EQ(importUser(file, request("", 4004)), 0);
    ASSERT_EQ(ws().audit().size(), 2u);
    EXPECT_EQ(ws().audit()[1].code, 73);
    EXPECT_EQ(ws().audit()[1].text1, "ANN");
    EXPECT_EQ(ws().audit()[1].text2, "Guest User");
}

TEST_F(Transfer, ImportedFullUserMustChangeAndGetsTheSecondKeyAreas) {
    const CKVXUSER original = storeUser("Ann", 1);
    const Bytes file = exportUser("ANN");
    forget("ANN");
    ASSERT_EQ(importUser(file, request()), 0);
    auto u = stored("ANN");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->UserClass.Get(), 4003);  // class 0 gives 4003
    EXPECT_EQ(u->Rights.Get(), 0x2Fu);    // rights 0 keep the record's
    EXPECT_EQ(u->Origin.Get(), 3502);
    EXPECT_EQ(u->MustChange.Get(), 1u);
    EXPECT_EQ(u->Loggable.Get(), 1u);
    EXPECT_EQ(u->FullRecord, 1u);
    // The sealed private key comes through with the length it had before the export. The import
    // carries it over and needs no password for that.
    EXPECT_EQ(u->PrivateKeyUnderOwnKey.GetLength(), 320);
    auto m = storedMini("ANN");
    ASSERT_TRUE(m);
    // Must change: the workstation key unsealed; the second key under the
    // user's own 512-bit key; no kernel key area for a secondary user.
    ASSERT_EQ(m->WorkstationKeyArea.GetLength(), 16);
    EXPECT_EQ(std::memcmp(m->WorkstationKeyArea.GetPointer(), kernel().WorkstationKey.GetBytes(), 16), 0);
    // 64 bytes are one block under a 512-bit key.
    EXPECT_EQ(m->SecondKeyUnderPublicKey.GetLength(), 64);
    EXPECT_TRUE(m->KernelKeyArea.IsEmpty());
    EXPECT_EQ(m->OwnKeyUnderPassword.GetLength(), 24);
}

TEST_F(Transfer, ImportedPrimaryUserGetsTheKernelKeyArea) {
    // The kernel key area is made from the kernel user's private key, so he needs a key pair
    // before a primary user is imported.
    TestWorkstation::giveKeys(kernel().KernelUser, 0);
    storeUser("Ann", 1);
    const Bytes file = exportUser("ANN");
    // The user was not removed first, so this import also replaces a stored user. Class 4002 and
    // rights 0x20 take the place of the stored 4003 and 0x2F.
    ASSERT_EQ(importUser(file, request("", 4002, 0, 0x20)), 0);
    auto u = stored("ANN");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->UserClass.Get(), 4002);
    EXPECT_EQ(u->Rights.Get(), 0x20u);
    auto m = storedMini("ANN");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->KernelKeyArea.GetLength(), kernel().KernelUser.PrivateKey.GetBytes().GetLength());
    // The same length but other bytes: the private key is in the area, though not in the clear.
    EXPECT_NE(
        std::memcmp(m->KernelKeyArea.GetPointer(), kernel().KernelUser.PrivateKey.GetBytes().GetPointer(),
                    m->KernelKeyArea.GetLength()),
        0);
}

TEST_F(Transfer, UserWithoutPrivateKeyBecomesAKeyListUser) {
    storeUser("Kim", 2, 4003, false);
    const Bytes file = exportUser("KIM");
    ASSERT_EQ(importUser(file, request()), 0);
    auto u = stored("KIM");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->UserClass.Get(), 4005);
    EXPECT_EQ(u->Loggable.Get(), 0u);
    EXPECT_EQ(u->FullRecord, 0u);
    EXPECT_TRUE(u->KeyCheckValue.IsEmpty());
    EXPECT_TRUE(u->OwnKeyUnderPassword.IsEmpty());
    // The own key under kernel key is no part of the nine areas.
    EXPECT_FALSE(u->OwnKeyUnderKernelKey.IsEmpty());
    // storeUser had made a mini record for this name, so the import must have removed it and not
    // merely written none.
    EXPECT_FALSE(storedMini("KIM"));
}

TEST_F(Transfer, GuestAndInternalClassesDropTheKeyAreas) {
    storeUser("Gus", 1);
    const Bytes file = exportUser("GUS");
    ASSERT_EQ(importUser(file, request("", 4006)), 0);
    auto u = stored("GUS");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->UserClass.Get(), 4006);
    EXPECT_EQ(u->Loggable.Get(), 0u);
    EXPECT_EQ(u->FullRecord, 0u);
    EXPECT_TRUE(u->PrivateKeyUnderOwnKey.IsEmpty());
    EXPECT_FALSE(storedMini("GUS"));
    // The same file with another class. The areas are dropped from the stored user and not from
    // the file, so the guest gets his from the file again.
    ASSERT_EQ(importUser(file, request("", 4004)), 0);
    EXPECT_TRUE(storedMini("GUS"));  // a loggable guest has a mini record
}

TEST_F(Transfer, DeletedIdentifierIsRefused) {
    const CKVXUSER ann = storeUser("Ann", 1);
    const Bytes file = exportUser("ANN");
    forget("ANN");
    // The user is gone from both databases, so the list is the one place left that knows his
    // identifier.
    ASSERT_EQ(kernel().DeletedList.Add(ann), 1);
    EXPECT_EQ(importUser(file, request()), kDeletedIdentifier);
    EXPECT_FALSE(stored("ANN"));
    EXPECT_FALSE(storedMini("ANN"));
}

TEST_F(Transfer, KeysAbove512BitsAreRefused) {
    // The key-size word says 513, the word at 224 says nothing.
    CKVXUSER big = storeUser("Big", 1);
    big.KeySize.Set(513);
    ASSERT_EQ(ws().users().PutUser(big), 1);
    Bytes file = exportUser("BIG");
    // Confirms that the second size word is zero in the file, so the refusal below can come from
    // the 513 alone.
    ASSERT_EQ(numberAt(file, 28 + 224, 2), 0u);
    forget("BIG");
    EXPECT_EQ(importUser(file, request()), kKeyTooLarge);
    EXPECT_FALSE(stored("BIG"));

    // The key-size word says 512, the key itself has 576 bits.
    toolkit::KeyObject pub, priv;
    tdKVXVALIDATE status{};
    ASSERT_EQ(kernel().GenerateKeyPair(pub.slot(), priv.slot(), 576, &status), 1);
    // Stored with an ordinary key first, which leaves the key-size word at 512. Replacing the
    // public key then makes the word and the key disagree.
    CKVXUSER wide = storeUser("Wide", 1);
    wide.PublicKey.SetFromKeyObject(pub.get());
    // The key objects belong to the key before. They are built again so that PublicKeyBits
    // measures the new one.
    wide.RebuildKeyObjects();
    EXPECT_EQ(PublicKeyBits(wide), 576u);
    ASSERT_EQ(ws().users().PutUser(wide), 1);
    file = exportUser("WIDE");
    forget("WIDE");
    EXPECT_EQ(importUser(file, request()), kKeyTooLarge);
    EXPECT_FALSE(stored("WIDE"));
    EXPECT_EQ(PublicKeyBits(CKVXUSER()), 0u);  // no key at all
}

TEST_F(Transfer, FileOfAnotherWorkstationNeedsAcceptUnsigned) {
    Bytes file;
    {
        // The other workstation and its files last for this block. What is left of it afterwards
        // is the exported file.
        osv::testing::TempRoot other;
        TestWorkstation elsewhere;
        elsewhere.installSigner("OTHER_KERNEL", 2);
        elsewhere.logOn("OTHER_KERNEL", 2, 4001, 0xFF);
        CKVXUSER u;
        u.Name.Set("far");
        TestWorkstation::giveKeys(u, 3);
        fill(u.PrivateKeyUnderOwnKey, 100, 1);
        ASSERT_EQ(elsewhere.users().PutUser(u), 1);
        tdKVXUSERTRANSFER t = request("FAR");
        file.assign(8192, 0);
        tdKVXVALIDATE status{};
        ASSERT_EQ(KVXUserExport(&t, file.data(), 8192, &status), 1);
    }
    // The exported functions work on the current workstation, and building the other one changed
    // that.
    ws().makeCurrent();
    // The signer OTHER_KERNEL has no record here, so there is no key to verify the file with. The
    // same bytes are accepted below once the request waives the signature.
    EXPECT_EQ(importUser(file, request()), kBadSignature);
    EXPECT_EQ(lastReason_, 0);
    EXPECT_FALSE(stored("FAR"));
    EXPECT_EQ(importUser(file, request("", 0, 1)), 0);
    EXPECT_TRUE(stored("FAR"));
}

// A converter that records what it was given and answers as it is told.
struct FakeConverter : RecordConverter {
    // Kept apart from the converter and shared with it, because every use makes a new converter
    // and the test reads the counts after that one is gone.
    struct Log {
        int calls = 0;
        std::uint32_t inSize = 0;
        Bytes firstBytes;
    };
    FakeConverter(std::shared_ptr<Log> log, int result) : log(std::move(log)), result(result) {}
    int ConvertUser(const std::uint8_t* in, std::uint32_t inSize, std::uint8_t* out,
                    std::uint32_t outRoom) override {
        ++log->calls;
        log->inSize = inSize;
        // A copy, since the input buffer need not outlive the call. It takes 64 bytes without
        // looking at inSize, so the input must be at least that long.
        log->firstBytes.assign(in, in + 64);
        std::memcpy(out, in, std::min(inSize, outRoom));
        // Writes the current version into the output at 16. A copy left as it was would still be
        // an old record.
        win::storeU16(out + 16, 7);
        return result;
    }
    std::shared_ptr<Log> log;
    int result;
};

TEST_F(Transfer, OlderRecordsGoThroughTheConverter) {
    storeUser("Old", 1);
    Bytes file = exportUser("OLD");
    forget("OLD");
    // The version lies at 16, inside the signed part, so this also breaks the signature. The
    // imports below therefore accept unsigned records.
    win::storeU16(file.data() + 16, 6);  // version 1.6

    // None registered: 32, nothing stored.
    EXPECT_EQ(importUser(file, request("", 0, 1)), kVersionTooOld);
    EXPECT_FALSE(stored("OLD"));

    auto log = std::make_shared<FakeConverter::Log>();
    // A converter that answers -1 has failed, which gives the same code as having none. The count
    // in the log tells the two apart.
    registerRecordConverter([&] { return std::make_unique<FakeConverter>(log, -1); });
    EXPECT_EQ(importUser(file, request("", 0, 1)), kVersionTooOld);
    EXPECT_EQ(log->calls, 1);
    EXPECT_FALSE(stored("OLD"));

    registerRecordConverter([&] { return std::make_unique<FakeConverter>(log, 0); });
    kernel().RecordsConverted = 0;
    EXPECT_EQ(importUser(file, request("", 0, 1)), 0);
    EXPECT_EQ(log->calls, 2);
    // importUser passes no more than the used bytes, yet the converter gets 8192. The import hands
    // it a whole record buffer and not the caller's memory.
    EXPECT_EQ(log->inSize, 8192u);
    EXPECT_EQ(log->firstBytes, Bytes(file.begin(), file.begin() + 64));
    EXPECT_TRUE(stored("OLD"));
    // As on every read that converts: the files are rewritten at the next
    // super or primary logon.
    EXPECT_EQ(kernel().RecordsConverted, 1);

    // A record of the current version is no conversion.
    forget("OLD");
    kernel().RecordsConverted = 0;
    Bytes current = file;
    // Version 7 is the current one. The converter is still registered, so an unchanged count of 2
    // shows that it was not asked.
    win::storeU16(current.data() + 16, 7);
    EXPECT_EQ(importUser(current, request("", 0, 1)), 0);
    EXPECT_EQ(log->calls, 2);
    EXPECT_EQ(kernel().RecordsConverted, 0);
}

TEST_F(Transfer, ConverterOutputIsCheckedToo) {
    storeUser("Old", 1);
    Bytes file = exportUser("OLD");
    forget("OLD");
    win::storeU16(file.data() + 16, 6);
    struct Bad : RecordConverter {
        int ConvertUser(const std::uint8_t* in, std::uint32_t, std::uint8_t* out, std::uint32_t) override {
            std::memcpy(out, in, 8192);
            // The output claims a signed length of 8000, which puts the block at 8012 and its end
            // at 8234, past the 8192 bytes of a record. The converter still reports success, so
            // the output itself has to be checked.
            win::storeU32(out + 22, 8000);  // a signed part past the record
            return 0;
        }
    };
    registerRecordConverter([] { return std::make_unique<Bad>(); });
    // What the converter hands back is no record it could have made: the
    // conversion failed (32), as on every read path.
    EXPECT_EQ(importUser(file, request("", 0, 1)), kVersionTooOld);
    EXPECT_FALSE(stored("OLD"));
}

// One import: who calls, what the request asks for, and what is stored under the name before. A
// code of 0 means that the user must be there afterwards; any other code means that what was there
// must be unchanged.
struct RightsRow {
    const char* what;
    std::uint16_t callerClass;
    std::uint32_t callerRights;
    std::uint16_t requestClass;
    std::uint32_t requestRights;
    std::uint16_t existingClass;  // 0: no user of that name
    int code;
};

// The first rows need class 4001 or 4002 together with 0x20. The rows that begin with anyone show
// the exception: a key-list user without rights, and then only over a free name or another
// key-list user. 0xFF does not help a secondary user.
const RightsRow kRightsRows[] = {
    {"super user managing users", 4001, 0x20, 0, 0, 0, 0},
    {"primary user managing users, over a user", 4002, 0x20, 4002, 0x40, 4003, 0},
    {"super user without 0x20", 4001, 0xDF, 4003, 0, 0, kNoRights},
    {"secondary user with 0x20", 4003, 0x20, 4003, 0, 0, kNoRights},
    {"anyone: a key-list user", 4003, 0, 4005, 0, 0, 0},
    {"anyone: a key-list user over a key-list user", 4004, 0, 4005, 0, 4005, 0},
    {"anyone: a key-list user over a secondary user", 4003, 0, 4005, 0, 4003, kDuplicate},
    {"anyone: a key-list user with rights", 4003, 0, 4005, 0x01, 0, kNoRights},
    {"anyone: a secondary user", 4003, 0, 0, 0, 0, kNoRights},
    {"anyone: a guest", 4003, 0xFF, 4004, 0, 0, kNoRights},
};

TEST_F(Transfer, ImportTakesTheRightToManageUsers) {
    storeUser("Ann", 1, 4003, false);
    const Bytes file = exportUser("ANN");
    for (const RightsRow& r : kRightsRows) {
        SCOPED_TRACE(r.what);
        // Back to the super user before the next row is prepared, because the caller of the row
        // before may not be able to store a user.
        ws().logOn("KVX_KERNEL", 0, 4001, 0xFF);
        forget("ANN");
        // Class 4005 is stored as 4003 first and replaced right after. The stored user has key
        // pair 2 and the file has key pair 1, so these are different keys under one name.
        if (r.existingClass) storeUser("Ann", 2, r.existingClass == 4005 ? 4003 : r.existingClass, false);
        if (r.existingClass == 4005) {
            // Stored as a key-list user.
            CKVXUSER k;
            k.Name.Set("ANN");
            TestWorkstation::giveKeys(k, 2);
            k.UserClass.Set(4005);
            ASSERT_EQ(ws().users().PutUser(k), 1);
        }
        auto before = stored("ANN");
        ws().logOn("KVX_KERNEL", 0, r.callerClass, r.callerRights);
        EXPECT_EQ(importUser(file, request("", r.requestClass, 0, r.requestRights)), r.code);
        auto after = stored("ANN");
        if (r.code != 0) {
            // A refused import may neither remove the old user nor add a new one. Where there was
            // one, his class is compared too.
            ASSERT_EQ(bool(after), bool(before));
            if (after) {
                EXPECT_EQ(after->UserClass.Get(), before->UserClass.Get());
            }
        } else {
            ASSERT_TRUE(after);
        }
    }
    kernel().LoggedOn = 0;
    // Even the import that is open to every user needs somebody logged on.
    EXPECT_EQ(importUser(file, request("", 4005)), kNoIandA);
}

TEST_F(Transfer, LibraryImportsUnchecked) {
    storeUser("Ann", 1);
    const Bytes file = exportUser("ANN");
    forget("ANN");
    // The call below goes to the import itself and not through the export, and with
    // ImportCaller::Library it works although nobody is logged on.
    kernel().LoggedOn = 0;
    const KVXUserTransferFields rq{{}, 4002, 1, 0, 0};
    const ImportedUser user = importUserRecord(kernel(), rq, file.data(), ImportCaller::Library);
    EXPECT_EQ(user.name, "ANN");
    EXPECT_EQ(user.className, "Primary User");
    EXPECT_TRUE(stored("ANN"));
    EXPECT_TRUE(ws().audit().size() == 1 && ws().audit()[0].code == 74);  // the import itself audits nothing
}

// ---- imported records that do not hold together ---------------------------------------------

struct BadRecord {
    // The text names the damage in the trace. The function changes the record in place and may
    // shorten it.
    const char* what;
    std::function<void(Bytes&)> damage;
};

void set32(Bytes& r, std::size_t at, std::uint32_t v) {
    win::storeU32(r.data() + at, v);
}

// Each entry breaks one rule of the layout. Both sizes must lie between 28 and 8192, and the used
// size may not exceed the allocated one. The signed length is at least 16, the distance from 12 to
// 28. A signed length of 0xFFFFFFF0 tests the sum: adding 12 and 222 in 32 bits would wrap round
// to 218 and look harmless.
const BadRecord kBadRecords[] = {
    {"allocated 27", [](Bytes& r) { set32(r, 0, 27); }},
    {"allocated 8193", [](Bytes& r) { set32(r, 0, 8193); }},
    {"used 27", [](Bytes& r) { set32(r, 4, 27); }},
    {"used above allocated", [](Bytes& r) { set32(r, 0, std::uint32_t(numberAt(r, 4, 4) - 1)); }},
    {"used 2^32-1", [](Bytes& r) { set32(r, 4, 0xFFFFFFFF); }},
    {"data offset 17", [](Bytes& r) { set32(r, 18, 17); }},
    {"signed length 15", [](Bytes& r) { set32(r, 22, 15); }},
    {"signed length near 2^32", [](Bytes& r) { set32(r, 22, 0xFFFFFFF0); }},
    {"signature block past the used size", [](Bytes& r) { set32(r, 22, std::uint32_t(numberAt(r, 4, 4))); }},
    {"signature past the used size",
     [](Bytes& r) {
         // One byte more than the signature has, so its end lies just past the used size.
         win::storeU16(r.data() + blockOf(r) + 220, std::uint16_t(numberAt(r, 220 + blockOf(r), 2) + 1));
     }},
    {"used size cut to the signature block",
     [](Bytes& r) {
         // The record ends where the signature would begin, while the block still states the
         // signature's length.
         const auto cut = std::uint32_t(blockOf(r) + 222);
         set32(r, 0, cut);
         set32(r, 4, cut);
         r.resize(cut);
     }},
    {"data shorter than the user record's fixed part",
     [](Bytes& r) {
         // The signed part, block and signature moved down: a structurally
         // sound slot with 100 bytes of data.
         const std::size_t block = blockOf(r), used = numberAt(r, 4, 4);
         // A copy of its own, because the block and the signature are about to be written over the
         // record they come from.
         Bytes tail(r.begin() + block, r.begin() + used);
         set32(r, 22, 16 + 100);
         std::copy(tail.begin(), tail.end(), r.begin() + 28 + 100);
         // With a 64-byte signature this is 28 + 100 + 222 + 64 = 414. Both sizes are set to it,
         // so the outer layout holds and the data is what is too short.
         const auto newUsed = std::uint32_t(28 + 100 + tail.size());
         set32(r, 0, newUsed);
         set32(r, 4, newUsed);
         r.resize(newUsed);
     }},
    {"area lengths beyond the data", [](Bytes& r) { win::storeU16(r.data() + 28 + 322, 0xFFFF); }},
    {"area lengths short of the data", [](Bytes& r) { win::storeU16(r.data() + 28 + 320, 1); }},
    {"provider part without its head",
     [](Bytes& r) {
         // Five bytes are moved from one length to the next. The sum stays the same, so a check of
         // the total alone would not notice.
         const std::uint16_t n = std::uint16_t(numberAt(r, 28 + 340, 2));
         win::storeU16(r.data() + 28 + 340, std::uint16_t(n - 5));
         win::storeU16(r.data() + 28 + 342, 5);
     }},
};

TEST_F(Transfer, MalformedRecordsAreRefusedWith7) {
    storeUser("Ann", 1);
    const Bytes good = exportUser("ANN");
    forget("ANN");
    for (const BadRecord& c : kBadRecords) {
        SCOPED_TRACE(c.what);
        Bytes r(good.begin(), good.begin() + numberAt(good, 4, 4));
        c.damage(r);
        // Sizes that do not hold: only the prefix is there to read.
        const std::uint64_t used = numberAt(r, 4, 4), allocated = numberAt(r, 0, 4);
        // The import cannot rely on such sizes, so the buffer is cut to the 28 bytes of the
        // prefix. A read beyond them leaves the buffer and is caught under AddressSanitizer.
        if (used < 28 || used > 8192 || allocated < 28 || allocated > 8192 || used > allocated) r.resize(28);
        // Run with and without the signature check, because accepting unsigned records must not
        // switch off the checks of the layout.
        for (std::uint16_t accept : {0, 1}) {
            Bytes exact = r;
            tdKVXUSERTRANSFER t = request("", 0, accept);
            tdKVXVALIDATE status{};
            EXPECT_EQ(KVXUserImport(&t, exact.data(), &status), 0);
            // A record whose signed part is intact but whose data does not
            // hold together fails its signature first when it is checked.
            EXPECT_TRUE(status.code == kBadArea || (accept == 0 && status.code == kBadSignature))
                << status.code;
            if (accept) {
                EXPECT_EQ(status.code, kBadArea);
            }
            EXPECT_EQ(exact, r);
        }
        EXPECT_FALSE(stored("ANN"));
    }
    // The undamaged record imports.
    EXPECT_EQ(importUser(good, request()), 0);
}

// Room for a record that ends where an unreadable page begins: a read past
// the record faults in every build, not only under AddressSanitizer.
class RecordAtPageEnd {
  public:
    // Maps two pages and makes the second unreadable. If either step fails, base_ stays null; a
    // constructor cannot report a failed ASSERT to the test, so the test has to ask ok() first.
    RecordAtPageEnd() {
        page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void* m = ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return;
        base_ = static_cast<std::uint8_t*>(m);
        if (::mprotect(base_ + page_, page_, PROT_NONE) != 0) {
            ::munmap(base_, 2 * page_);
            base_ = nullptr;
        }
    }
    ~RecordAtPageEnd() {
        if (base_) ::munmap(base_, 2 * page_);
    }
    // A copy would unmap the same pages a second time.
    RecordAtPageEnd(const RecordAtPageEnd&) = delete;
    RecordAtPageEnd& operator=(const RecordAtPageEnd&) = delete;

    bool ok() const { return base_ != nullptr; }
    // The last `length` bytes before the unreadable page.
    std::uint8_t* last(std::size_t length) const { return base_ + page_ - length; }

  private:
    std::size_t page_ = 0;
    std::uint8_t* base_ = nullptr;
};

// A record whose own length (its first word) is below a prefix's 28 bytes is
// read no further than that length.
TEST_F(Transfer, ARecordShorterThanAPrefixIsReadOnlyAsFarAsItsLength) {
    RecordAtPageEnd room;
    ASSERT_TRUE(room.ok());
    // With 4 bytes even the used size at offset 4 lies on the unreadable page, so the first word
    // has to be judged before the next is read. 27 is the largest length below a prefix.
    for (std::uint32_t length : {4u, 5u, 16u, 27u}) {
        SCOPED_TRACE(length);
        std::uint8_t* record = room.last(length);
        // The filler is not zero, so the bytes after the length cannot pass for empty fields.
        std::memset(record, 0x11, length);
        win::storeU32(record, length);
        for (std::uint16_t accept : {0, 1}) {
            tdKVXUSERTRANSFER t = request("", 0, accept);
            tdKVXVALIDATE status{};
            EXPECT_EQ(KVXUserImport(&t, record, &status), 0);
            EXPECT_EQ(status.code, kBadArea);
        }
    }
}

TEST_F(Transfer, SignedRecordWithBadDataIsRefusedWith7) {
    // Signed by a known user, yet its area lengths say more than it holds.
    Bytes data(400, 0);
    std::copy_n("ODD", 3, data.begin());
    win::storeU16(data.data() + 222, 4003);
    // The fixed part takes 362 of the 400 bytes, which leaves 38 for an area that claims 200.
    win::storeU16(data.data() + 320, 200);
    // The record is built and signed by the workstation itself, so its signature holds. The import
    // checks it, and what remains to refuse is the data.
    ws().users().buildRecord(data);
    const Bytes record(ws().users().RecordBuffer(), ws().users().RecordBuffer() + 8192);
    EXPECT_EQ(importUser(record, request()), kBadArea);
    EXPECT_FALSE(stored("ODD"));
}

TEST_F(Transfer, UserWhoseMiniRecordWouldNotFitIsRefusedWhole) {
    // The largest user record a 512-bit signer can store, nearly all of it
    // key check value; as a primary user its mini record adds the kernel key
    // area and the second key's areas and no longer fits.
    TestWorkstation::giveKeys(kernel().KernelUser, 0);
    // The 250 bytes are the prefix of 28 and the signature block of 222, and 64 is the signature
    // of a 512-bit key. That leaves 7878 bytes for the data.
    const std::size_t largest = 8192 - 250 - 64;
    CKVXUSER u;
    u.Name.Set("ANN");
    TestWorkstation::giveKeys(u, 1);
    fill(u.PrivateKeyUnderOwnKey, 1, 0x01);
    // Fills what the fixed part of 362, the one byte of private key and the public key leave over:
    // 7515 bytes less the length of the public key.
    fill(u.KeyCheckValue, largest - 362 - 1 - userKeys(1).publicDer.size(), 0x02);
    ASSERT_EQ(ws().users().PutUser(u), 1);
    const Bytes file = exportUser("ANN");
    forget("ANN");
    EXPECT_EQ(importUser(file, request("", 4002)), kBadArea);
    // Neither record may be there. If the user were stored before the mini record turned out too
    // long, this would find half an import.
    EXPECT_FALSE(stored("ANN"));
    EXPECT_FALSE(storedMini("ANN"));
    // As a secondary user it fits.
    EXPECT_EQ(importUser(file, request("", 4003)), 0);
    EXPECT_TRUE(storedMini("ANN"));
}

TEST_F(Transfer, WorkstationKeyDistribution) {
    storeUser("Ann", 1);
    // Without a workstation key the function has to make one, which the check for a key other than
    // zero shows.
    kernel().WorkstationKey.Clear();
    CKVXUSER u;
    u.Name.Set("ANN");
    tdKVXVALIDATE status{};
    ASSERT_EQ(DistributeWorkstationKey(kernel(), u, &status), 1) << status.code;
    EXPECT_FALSE(kernel().WorkstationKey.IsZero());
    EXPECT_EQ(u.MustChange.Get(), 1u);
    ASSERT_EQ(u.WorkstationKeyArea.GetLength(), 16);
    // The user must change, so the area holds the key as it is and can be compared directly.
    EXPECT_EQ(std::memcmp(u.WorkstationKeyArea.GetPointer(), kernel().WorkstationKey.GetBytes(), 16), 0);
    EXPECT_EQ(std::memcmp(u.WorkstationKey.GetBytes(), kernel().WorkstationKey.GetBytes(), 16), 0);
    auto s = stored("ANN");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->MustChange.Get(), 1u);

    CKVXUSER nobody;
    nobody.Name.Set("NOBODY");
    // The status still holds the success from above, so the code checked next must have been
    // written by this call.
    EXPECT_EQ(DistributeWorkstationKey(kernel(), nobody, &status), 0);
    EXPECT_EQ(status.code, kNotFound);
}

TEST_F(Transfer, SavingTheMiniRecordByClass) {
    struct Row {
        std::uint16_t userClass;
        std::uint32_t loggable;
        bool stored;
    };
    // Both conditions count: class 4005 gets no mini record even when loggable, and classes 4003
    // and 4006 get none when not loggable.
    const Row rows[] = {{4001, 1, true}, {4002, 1, true},  {4003, 1, true},  {4004, 1, true},
                        {4006, 1, true}, {4003, 0, false}, {4006, 0, false}, {4005, 1, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.userClass);
        CKVXUSER u;
        u.Name.Set("MINI");
        TestWorkstation::giveKeys(u, 1);
        // Rows that expect no record so prove that an old one is deleted. Without it they would
        // pass even if saving did nothing.
        ASSERT_EQ(ws().mini().PutMini(u), 1);  // one there before
        u.UserClass.Set(r.userClass);
        u.Loggable.Set(r.loggable);
        // The result is 1 in either case, since removing the record is success as well.
        ASSERT_EQ(SaveMiniRecord(kernel(), u), 1);
        EXPECT_EQ(bool(storedMini("MINI")), r.stored);
    }
}

}  // namespace
}  // namespace osv::kvx::testing
