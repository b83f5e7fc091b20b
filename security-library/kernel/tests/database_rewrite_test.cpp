// Records of older versions and the whole-file rewrite: every read hands out
// the converted record (its signature checked as stored), the converter's
// method is the database's own, and a rewrite compacts the file, signs every
// record again and leaves the file as it was when anything fails.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/win/files.h"
#include "security-library/kernel/database_lock.h"
#include "security-library/kernel/database_rewrite.h"
#include "security-library/kernel/plugins.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/kernel/tests/support/logon_workstation.h"

namespace osv::kvx::testing {
namespace {

// A converter that makes a current record of an older one by changing its
// version only, and notes which method was called. A type in `failing`
// answers with a failure; with `garbage` its output is no record at all.
struct ConverterLog {
    std::map<std::string, int> calls;
    std::vector<std::string> failing;
    bool garbage = false;
};

class TestConverter : public RecordConverter {
  public:
    explicit TestConverter(ConverterLog& log) : log_(log) {}
    int ConvertUser(const std::uint8_t* in, std::uint32_t n, std::uint8_t* out, std::uint32_t room) override {
        return convert("user", in, n, out, room);
    }
    int ConvertMini(const std::uint8_t* in, std::uint32_t n, std::uint8_t* out, std::uint32_t room) override {
        return convert("mini", in, n, out, room);
    }
    int ConvertHistory(const std::uint8_t* in, std::uint32_t n, std::uint8_t* out,
                       std::uint32_t room) override {
        return convert("history", in, n, out, room);
    }
    // The configuration and delete-list methods are left out: they answer
    // "not available".

  private:
    int convert(const std::string& method, const std::uint8_t* in, std::uint32_t n, std::uint8_t* out,
                std::uint32_t room) {
        ++log_.calls[method];
        if (n != 8192 || room != 8192) return -1;
        for (const auto& f : log_.failing)
            if (f == method) return static_cast<int>(0x80004005u);
        std::copy(in, in + n, out);
        if (log_.garbage)
            std::fill(out, out + 28, 0xFF);
        else
            win::storeU16(out + 16, kDatabaseVersionMinor);
        return 0;
    }
    ConverterLog& log_;
};

class Rewrite : public KernelTest {
  protected:
    void TearDown() override { registerRecordConverter({}); }

    void useConverter() {
        registerRecordConverter([this] { return std::make_unique<TestConverter>(log_); });
    }

    // Stores `data` as a record of version 1.<minor> of the database, signed
    // as stored by the current user. Returns its offset.
    std::uint32_t storeOld(CKVXDatabase& db, const Bytes& data, std::uint16_t minor = 6) {
        db.buildRecord(data);
        std::uint8_t* r = db.RecordBuffer();
        win::storeU16(r + 16, minor);
        const std::uint32_t signedLength = win::loadU32(r + 22);
        const std::size_t blockAt = 12 + signedLength;
        kernel().SignRecord(std::span<const std::uint8_t>(r + 12, signedLength), r + blockAt, 8192 - blockAt);
        const std::uint32_t end = db.EndOffset();
        EXPECT_EQ(db.AddRecord(r), 1);
        return end;
    }

    struct Slot {
        std::uint32_t offset;
        std::uint32_t allocated;
        std::uint16_t minor;
        std::string signer;
    };
    // Every slot the file counts, live ones only, from the file itself.
    std::vector<Slot> liveSlots(CKVXDatabase& db) {
        const Bytes file = fileBytes(db.FileName());
        std::vector<Slot> slots;
        std::size_t at = numberAt(file, 18, 4);
        const std::size_t count = numberAt(file, 10, 4);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t allocated = static_cast<std::uint32_t>(numberAt(file, at, 4));
            if (numberAt(file, at + 26, 2) == 1) {
                const std::size_t blockAt = at + 12 + numberAt(file, at + 22, 4);
                std::string signer(reinterpret_cast<const char*>(file.data() + blockAt));
                slots.push_back({static_cast<std::uint32_t>(at), allocated,
                                 static_cast<std::uint16_t>(numberAt(file, at + 16, 2)), signer});
                EXPECT_EQ(numberAt(file, at + 8, 4), at) << "position field";
            }
            at += allocated;
        }
        return slots;
    }

    ConverterLog log_;
};

TEST_F(Rewrite, AFileOfDeletedSlotsOnlyKeepsItsHeader) {
    for (const char* name : {"A", "B", "C"}) ASSERT_EQ(ws().history().Put(historyBlock(name, 1, 200)), 1);
    for (const char* name : {"A", "B", "C"}) ASSERT_EQ(ws().history().DeleteById(idOf(name).data()), 1);
    tdKVXVALIDATE status{};
    ASSERT_EQ(ws().history().RewriteFile(0, &status), 1) << status.code;
    const Bytes file = fileBytes(ws().history().FileName());
    ASSERT_EQ(file.size(), 26u);
    expectRows(file, {{4, 2, 3000}, {6, 2, 1}, {8, 2, 7}, {10, 4, 0}, {18, 4, 26}, {22, 4, 26}});
}

// Live records keep their order and room, deleted ones go, and each is
// signed by the user current during the rewrite; the index follows, here
// and in another holder.
TEST_F(Rewrite, CompactsInOrderAndSignsAgainAsTheCurrentUser) {
    ws().addUser("alice", 1);
    ws().addUser("bob", 2, 4003, 2000);
    ws().addUser("carol", 3, 4003, 600);
    ws().addUser("zed", 4);
    ws().addUser("carol", 3, 4003, 10);  // smaller: in place, its room kept
    ASSERT_EQ(ws().users().DeleteByName("BOB"), 1);
    TestWorkstation other(false);
    ws().makeCurrent();
    std::vector<std::uint32_t> rooms;
    for (const Slot& s : liveSlots(ws().users())) rooms.push_back(s.allocated);

    ws().becomeUser("ZED", 4);
    tdKVXVALIDATE status{};
    ASSERT_EQ(ws().users().RewriteFile(0, &status), 1) << status.code;

    const std::vector<Slot> after = liveSlots(ws().users());
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(numberAt(fileBytes(ws().users().FileName()), 10, 4), 4u);
    std::uint32_t expectedAt = 26;
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].offset, expectedAt);
        EXPECT_EQ(after[i].allocated, rooms[i]);
        EXPECT_EQ(after[i].signer, "ZED");
        expectedAt += after[i].allocated;
    }
    const char* order[] = {"KVX_KERNEL", "ALICE", "CAROL", "ZED"};
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint32_t offset = 0;
        ASSERT_EQ(ws().users().FindByName(order[i], offset), 1) << order[i];
        EXPECT_EQ(offset, after[i].offset) << order[i];
        ASSERT_EQ(other.users().FindByName(order[i], offset), 1) << order[i];
        EXPECT_EQ(offset, after[i].offset) << order[i];
        SecureBytes data;
        EXPECT_EQ(other.users().GetUserRecord(order[i], nullptr, data, &status, 1), 1) << order[i];
    }
    std::uint32_t offset = 0;
    EXPECT_EQ(ws().users().FindByName("BOB", offset), 0);
    EXPECT_FALSE(win::pathExists(ws().users().RewriteTemporaryPath()));
}

TEST_F(Rewrite, TheMiniFileIsWrittenInPlace) {
    for (const char* name : {"ANN", "BEN", "CY"})
        ASSERT_EQ(ws().mini().putMiniRecord(miniRecordData(name, 300)), 1);
    ASSERT_EQ(ws().mini().DeleteByName("BEN"), 1);
    struct stat before {
    }, after{};
    ASSERT_EQ(::stat(ws().mini().FileName().c_str(), &before), 0);
    tdKVXVALIDATE status{};
    ASSERT_EQ(ws().mini().RewriteFile(1, &status), 1) << status.code;
    ASSERT_EQ(::stat(ws().mini().FileName().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    const Bytes file = fileBytes(ws().mini().FileName());
    EXPECT_EQ(file.size(), 63000u);
    const std::vector<Slot> slots = liveSlots(ws().mini());
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(numberAt(file, 10, 4), 2u);
    const std::size_t end = slots.back().offset + slots.back().allocated;
    for (std::size_t i = end; i < file.size(); ++i) ASSERT_EQ(file[i], 0xCD) << "byte " << i;
    std::uint32_t offset = 0;
    EXPECT_EQ(ws().mini().FindByName("CY", offset), 1);
    EXPECT_EQ(ws().mini().FindByName("BEN", offset), 0);
    EXPECT_FALSE(win::pathExists(ws().mini().RewriteJournalPath()));
}

// An older record reaches every reader converted, through the method of its
// own database, and the rewrite stores it in the current version.
TEST_F(Rewrite, OlderRecordsAreConvertedByTheirDatabasesMethod) {
    useConverter();
    struct Row {
        const char* method;
        CKVXDatabase* db;
        Bytes data;
        std::function<int()> read;  // 1 when the reader got the record
    };
    SecureBytes out;
    std::array<std::uint8_t, kHistoryBlockRoom> block{};
    const std::vector<Row> rows = {
        {"user", &ws().users(), userRecordData("OLDIE", 4003, userKeys(1).publicDer),
         [&] { return ws().users().GetUserRecord("OLDIE", nullptr, out, nullptr, 1); }},
        {"mini", &ws().mini(), miniRecordData("OLDIE", 20),
         [&] { return ws().mini().getMiniRecord("OLDIE", out, nullptr, 1); }},
        {"history", &ws().history(), historyBlock("OLDIE", 3, 100),
         [&] {
             const auto id = idOf("OLDIE");
             std::copy(id.begin(), id.end(), block.begin());
             return ws().history().Get(block, nullptr, 1);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.method);
        log_.calls.clear();
        kernel().RecordsConverted = 0;
        const std::uint32_t at = storeOld(*row.db, row.data);
        EXPECT_EQ(row.read(), 1);
        EXPECT_GE(log_.calls[row.method], 1);
        EXPECT_EQ(log_.calls.size(), 1u) << "another method was called";
        EXPECT_EQ(kernel().RecordsConverted, 1);
        EXPECT_EQ(numberAt(fileBytes(row.db->FileName()), at + 16, 2), 6u) << "the read changed the file";

        const int before = log_.calls[row.method];
        tdKVXVALIDATE status{};
        ASSERT_EQ(row.db->RewriteFile(row.db == &ws().mini() ? 1 : 0, &status), 1) << status.code;
        EXPECT_EQ(log_.calls[row.method], before + 1);
        for (const Slot& s : liveSlots(*row.db)) EXPECT_EQ(s.minor, 7u);
        log_.calls.clear();
        EXPECT_EQ(row.read(), 1);
        EXPECT_TRUE(log_.calls.empty()) << "converted again after the rewrite";
    }
}

// Without a converter, with one whose method fails or lacks the type, or
// with one that answers with no record: code 32 for the reader, and a
// rewrite leaves the file as it was.
TEST_F(Rewrite, AnOlderRecordThatCannotBeConvertedGives32) {
    struct Row {
        const char* what;
        std::function<void()> setUp;
        CKVXDatabase* db;
        Bytes data;
    };
    const std::vector<Row> rows = {
        {"no converter", [] { registerRecordConverter({}); }, &ws().users(),
         userRecordData("OLD1", 4003, userKeys(1).publicDer)},
        {"failing method",
         [this] {
             useConverter();
             log_.failing = {"user"};
         },
         &ws().users(), userRecordData("OLD2", 4003, userKeys(1).publicDer)},
        {"method not available", [this] { useConverter(); }, &ws().config(),
         [] {
             Bytes d(400, 0);
             win::storeU16(d.data() + 319, 1001);
             return d;
         }()},
        {"no record back",
         [this] {
             useConverter();
             log_.garbage = true;
         },
         &ws().history(), historyBlock("OLD3", 1, 60)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        registerRecordConverter({});
        log_ = {};
        storeOld(*row.db, row.data);
        row.setUp();
        SecureBytes out;
        tdKVXVALIDATE status{};
        if (row.db == &ws().users()) {
            // The index leaves out a record it cannot read in its current
            // form: the user is not found.
            EXPECT_EQ(
                ws().users().GetUserRecord(row.what[0] == 'n' ? "OLD1" : "OLD2", nullptr, out, &status, 1),
                0);
            EXPECT_EQ(status.code, kNotFound);
        }
        if (row.db == &ws().history()) {
            std::array<std::uint8_t, kHistoryBlockRoom> block{};
            const auto id = idOf("OLD3");
            std::copy(id.begin(), id.end(), block.begin());
            EXPECT_EQ(ws().history().Get(block, &status, 1), 0);
            EXPECT_EQ(status.code, kVersionTooOld);
        }
        const Bytes before = fileBytes(row.db->FileName());
        status = {};
        EXPECT_EQ(row.db->RewriteFile(0, &status), 0);
        EXPECT_EQ(status.code, kVersionTooOld);
        EXPECT_EQ(fileBytes(row.db->FileName()), before);
        // Remove it again so the next row's rewrite meets only its own.
        registerRecordConverter({});
        for (const Slot& s : liveSlots(*row.db)) {
            if (s.minor == 7) continue;
            tdKVXDBIO rq;
            rq.offset = s.offset;
            ASSERT_EQ(row.db->DeleteRecordAt(rq), 1);
        }
    }
}

// A record that no longer fits once signed by a larger key stops the
// rewrite with code 7; the file stays as it was.
TEST_F(Rewrite, ARecordThatNoLongerFitsStopsTheRewrite) {
    // Key pair 77 is a 2048-bit one: its signature takes 256 bytes where
    // the 512-bit signer's took 64.
    constexpr int kWideKeys = 77;
    const UserKeys wide = generateKeyPair(2048);
    const std::filesystem::path keys = win::MachineRoot::current().dir() / "keys";
    std::filesystem::create_directories(keys);
    std::ofstream(keys / "77.pub.der", std::ios::binary)
        .write(reinterpret_cast<const char*>(wide.publicDer.data()), std::streamsize(wide.publicDer.size()));
    std::ofstream(keys / "77.der", std::ios::binary)
        .write(reinterpret_cast<const char*>(wide.privateDer.data()),
               std::streamsize(wide.privateDer.size()));
    ASSERT_EQ(userKeys(kWideKeys).publicDer, wide.publicDer);

    ASSERT_EQ(ws().history().Put(historyBlock("BIG", 1, 7800)), 1);
    ws().addUser("wide", kWideKeys);
    ws().becomeUser("WIDE", kWideKeys);
    const Bytes before = fileBytes(ws().history().FileName());
    tdKVXVALIDATE status{};
    EXPECT_EQ(ws().history().RewriteFile(0, &status), 0);
    EXPECT_EQ(status.code, kBadArea);
    EXPECT_EQ(fileBytes(ws().history().FileName()), before);
    // A record that fits is signed by the wide key without trouble.
    ASSERT_EQ(ws().history().DeleteById(idOf("BIG").data()), 1);
    ASSERT_EQ(ws().history().Put(historyBlock("SMALL", 1, 700)), 1);
    EXPECT_EQ(ws().history().RewriteFile(0, &status), 1) << status.code;
}

// A record changed in the file after it was signed is never signed again:
// the rewrite stops with 16 and leaves the file byte for byte as it was, an
// older record is checked as stored before any converter sees it, and the
// file rewrites once the record is gone.
TEST_F(Rewrite, ARecordWhoseSignatureFailsStopsTheRewrite) {
    useConverter();
    ws().addUser("alice", 1);
    ASSERT_EQ(ws().mini().putMiniRecord(miniRecordData("ALICE", 20)), 1);
    ASSERT_EQ(ws().mini().putMiniRecord(miniRecordData("BERT", 20)), 1);
    ASSERT_EQ(ws().history().Put(historyBlock("ALICE", 1, 100)), 1);
    ASSERT_EQ(ws().config().PutText("before", 1001), 1);
    // The mini file's fixed block copies the logon texts; a rewrite brings
    // it up to date first, whatever becomes of the records.
    ASSERT_EQ(ws().mini().RefreshFixedBlock(), 1);
    storeOld(ws().history(), historyBlock("OLDIE", 2, 100));
    struct Row {
        const char* what;
        CKVXDatabase* db;
        std::size_t slot;  // which live slot is changed
        std::function<int(tdKVXVALIDATE*)> rewrite;
    };
    const std::vector<Row> rows = {
        {"user record", &ws().users(), 1, [&](tdKVXVALIDATE* s) { return ws().users().RewriteFile(0, s); }},
        {"mini record", &ws().mini(), 1, [&](tdKVXVALIDATE* s) { return ws().mini().RewriteFile(1, s); }},
        {"mini record, key distribution", &ws().mini(), 0,
         [&](tdKVXVALIDATE* s) { return ws().mini().RewriteMiniFile(s); }},
        {"history record", &ws().history(), 0,
         [&](tdKVXVALIDATE* s) { return ws().history().RewriteFile(0, s); }},
        {"older history record", &ws().history(), 1,
         [&](tdKVXVALIDATE* s) { return ws().history().RewriteFile(0, s); }},
        {"configuration record", &ws().config(), 0,
         [&](tdKVXVALIDATE* s) { return ws().config().RewriteFile(0, s); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = row.db->FileName();
        const Bytes clean = fileBytes(path);
        const std::vector<Slot> slots = liveSlots(*row.db);
        ASSERT_GT(slots.size(), row.slot);
        // The last byte of the signed data: inside the record, outside
        // every field the walk or the index reads first.
        const std::size_t at =
            slots[row.slot].offset + 12 + numberAt(clean, slots[row.slot].offset + 22, 4) - 1;
        Bytes tampered = clean;
        tampered[at] ^= 0x5A;
        patchFile(path, 0, tampered);
        log_.calls.clear();

        tdKVXVALIDATE status{};
        EXPECT_EQ(row.rewrite(&status), 0);
        EXPECT_EQ(status.code, kBadSignature);
        EXPECT_EQ(fileBytes(path), tampered);
        EXPECT_TRUE(log_.calls.empty()) << "a record that failed its check was converted";
        EXPECT_FALSE(win::pathExists(row.db->RewriteTemporaryPath()));
        patchFile(path, 0, clean);
    }
    // Among the five, the changed file stays as it was and its failure is
    // the one reported; untouched, every file rewrites.
    const std::string config = ws().config().FileName();
    const Bytes clean = fileBytes(config);
    Bytes tampered = clean;
    tampered[liveSlots(ws().config())[0].offset + 40] ^= 0x01;
    patchFile(config, 0, tampered);
    tdKVXVALIDATE status{};
    EXPECT_EQ(RewriteDatabases(kernel(), &status), 0);
    EXPECT_EQ(status.code, kBadSignature);
    EXPECT_EQ(fileBytes(config), tampered);
    patchFile(config, 0, clean);
    status = {};
    EXPECT_EQ(RewriteDatabases(kernel(), &status), 1) << status.code;
}

TEST_F(Rewrite, AllFiveInOrderAndTheFirstFailureReported) {
    ws().addUser("alice", 1);
    ASSERT_EQ(ws().mini().putMiniRecord(miniRecordData("ALICE", 20)), 1);
    ASSERT_EQ(ws().history().Put(historyBlock("ALICE", 1, 100)), 1);
    ASSERT_EQ(ws().config().PutText("hello", 1001), 1);
    tdKVXVALIDATE status{};
    ASSERT_EQ(RewriteDatabases(kernel(), &status), 1) << status.code;
    // An older user record without a converter: that file stays, the
    // others are rewritten.
    storeOld(ws().users(), userRecordData("OLDIE", 4003, userKeys(1).publicDer));
    ASSERT_EQ(ws().config().PutText("again", 1002), 1);
    const Bytes users = fileBytes(ws().users().FileName());
    ASSERT_EQ(RewriteDatabases(kernel(), &status), 0);
    EXPECT_EQ(status.code, kVersionTooOld);
    EXPECT_EQ(fileBytes(ws().users().FileName()), users);
    std::string text;
    EXPECT_EQ(ws().config().GetText(text, 1002), 1);
    EXPECT_EQ(text, "again");
}

}  // namespace
}  // namespace osv::kvx::testing

namespace osv::kvx::testing {
namespace {

// A rewriter that died while copying the mini file's journal in: the next
// holder of the lock copies it in again before reading. A journal that is
// not a mini file's is left alone.
TEST_F(Rewrite, TheNextHolderFinishesAMiniCopyCutShort) {
    for (const char* name : {"ANN", "BEN", "CY"})
        ASSERT_EQ(ws().mini().putMiniRecord(miniRecordData(name, 300)), 1);
    ASSERT_EQ(ws().mini().DeleteByName("ANN"), 1);
    const std::string path = ws().mini().FileName();
    const Bytes before = fileBytes(path);
    tdKVXVALIDATE status{};
    ASSERT_EQ(ws().mini().RewriteFile(1, &status), 1) << status.code;
    const Bytes after = fileBytes(path);
    ASSERT_NE(after, before);

    struct Row {
        const char* what;
        Bytes journal;
        bool copied;
    };
    Bytes notMini = after;
    win::storeU32(notMini.data() + 18, 26);  // a first-record offset no mini file has
    for (const Row& row : {Row{"whole journal", after, true}, Row{"not a mini file's", notMini, false}}) {
        SCOPED_TRACE(row.what);
        // The copy was cut short: half the new bytes over the old file.
        Bytes half = before;
        std::copy(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(after.size() / 2), half.begin());
        patchFile(path, 0, half);
        {
            std::ofstream(ws().mini().RewriteJournalPath(), std::ios::binary)
                .write(reinterpret_cast<const char*>(row.journal.data()),
                       std::streamsize(row.journal.size()));
        }
        DatabaseLockFile lock;
        lock.open(path);
        lock.setWriterActive(true);
        lock.close();

        std::uint32_t offset = 0;
        ws().mini().FindByName("CY", offset);
        if (row.copied) {
            EXPECT_EQ(fileBytes(path), after);
            EXPECT_FALSE(win::pathExists(ws().mini().RewriteJournalPath()));
            EXPECT_EQ(ws().mini().FindByName("CY", offset), 1);
            EXPECT_EQ(ws().mini().FindByName("BEN", offset), 1);
        } else {
            EXPECT_EQ(fileBytes(path), half);
            ::unlink(ws().mini().RewriteJournalPath().c_str());
        }
    }
}

}  // namespace
}  // namespace osv::kvx::testing
