// The database base class: opening and closing, finding, adding, replacing
// and deleting records, the cursor, the read rule, signatures.
#include <thread>

#include "platform/win/attributes.h"
#include "platform/win/files.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"

namespace osv::kvx::testing {
namespace {

class Database : public KernelTest {
  protected:
    // The slot offset of a history block, 0 when there is none.
    std::uint32_t slotOf(std::string_view name) {
        std::uint32_t offset = 0;
        const auto id = idOf(name);
        return ws().history().FindById(id.data(), offset) ? offset : 0;
    }
    std::uint32_t allocatedAt(std::uint32_t offset) {
        const Bytes file = fileBytes(ws().history().FileName());
        return static_cast<std::uint32_t>(numberAt(file, offset, 4));
    }
    // The used size of a history record of a block of n bytes.
    static std::uint32_t usedFor(std::uint32_t n) { return 12 + 16 + n + 222 + 64; }
};

TEST_F(Database, EmptyDatabaseFindsNothing) {
    CKVXDatabase* databases[] = {&ws().mini(), &ws().config(), &ws().history(), &ws().deleteList()};
    for (CKVXDatabase* db : databases) {
        SCOPED_TRACE(db->ClassName());
        std::uint32_t offset = 99;
        const auto id = idOf("X");
        EXPECT_EQ(db->FindByName("X", offset), 0);
        EXPECT_EQ(db->FindById(id.data(), offset), 0);
        EXPECT_EQ(db->FindByNumber(1, offset), 0);
        std::uint16_t count = 7;
        tdKVXVALIDATE status{};
        EXPECT_EQ(db->CountLive(count, &status), 1);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(db->FindFirst(), 0);
        EXPECT_EQ(db->AtEnd(), 1);
        EXPECT_EQ(db->EndOffset(), 26 + db->FixedBlockSize());
    }
}

TEST_F(Database, DeletedSlotOfExactSizeIsReusedOneByteSmallerIsNot) {
    // Exactly the size: the new record takes the deleted slot.
    ASSERT_EQ(ws().history().Put(historyBlock("A", 1, 200)), 1);
    ASSERT_EQ(ws().history().Put(historyBlock("B", 1, 100)), 1);
    const std::uint32_t a = slotOf("A");
    ASSERT_EQ(allocatedAt(a), usedFor(200));
    const auto idA = idOf("A");
    ASSERT_EQ(ws().history().DeleteById(idA.data()), 1);
    ASSERT_EQ(ws().history().Put(historyBlock("C", 1, 200)), 1);
    EXPECT_EQ(slotOf("C"), a);
    EXPECT_EQ(allocatedAt(a), usedFor(200));

    // One byte too small: the new record goes after the last slot.
    const std::uint32_t end = ws().history().EndOffset();
    const auto idC = idOf("C");
    ASSERT_EQ(ws().history().DeleteById(idC.data()), 1);
    ASSERT_EQ(ws().history().Put(historyBlock("D", 1, 201)), 1);
    EXPECT_EQ(slotOf("D"), end);
    EXPECT_EQ(ws().history().EndOffset(), end + usedFor(201));
}

TEST_F(Database, LargerReplaceMovesSmallerStays) {
    ASSERT_EQ(ws().history().Put(historyBlock("A", 1, 300)), 1);
    ASSERT_EQ(ws().history().Put(historyBlock("B", 1, 300)), 1);
    const std::uint32_t a = slotOf("A");

    // Smaller: same slot, allocated size kept, used size smaller.
    ASSERT_EQ(ws().history().Put(historyBlock("A", 2, 250)), 1);
    EXPECT_EQ(slotOf("A"), a);
    EXPECT_EQ(allocatedAt(a), usedFor(300));
    const Bytes file = fileBytes(ws().history().FileName());
    EXPECT_EQ(numberAt(file, a + 4, 4), usedFor(250));

    // Larger than the slot: stored elsewhere, the old slot deleted.
    ASSERT_EQ(ws().history().Put(historyBlock("A", 3, 301)), 1);
    EXPECT_NE(slotOf("A"), a);
    EXPECT_EQ(numberAt(fileBytes(ws().history().FileName()), a + 26, 2), 0u);

    std::array<std::uint8_t, kHistoryBlockRoom> block{};
    const auto id = idOf("A");
    std::copy(id.begin(), id.end(), block.begin());
    tdKVXVALIDATE status{};
    ASSERT_EQ(ws().history().Get(block, &status, 1), 1) << status.code;
    EXPECT_EQ(historyVersion(block), 3u);
    std::uint16_t count = 0;
    ASSERT_EQ(ws().history().CountLive(count, &status), 1);
    EXPECT_EQ(count, 2);
}

TEST_F(Database, ShortReadAtTheEndOfTheFile) {
    ASSERT_EQ(ws().history().Put(historyBlock("A", 1, 40)), 1);
    const std::uint32_t a = slotOf("A");
    // The last slot ends with the file: an 8192-byte read brings back only
    // the slot, and that is a complete read.
    Bytes buffer(8192, 0xAA);
    tdKVXDBIO rq;
    rq.buffer = buffer.data();
    rq.length = 8192;
    rq.offset = a;
    ASSERT_EQ(ws().history().ReadRecordAt(rq), 1);
    EXPECT_EQ(rq.transferred, usedFor(40));

    // A file cut inside its last slot reads short every time: BadCount.
    const std::string path = ws().history().FileName();
    ASSERT_EQ(::truncate(path.c_str(), a + usedFor(40) - 1), 0);
    EXPECT_EQ(thrown([&] { ws().history().ReadRecordAt(rq); }), std::make_pair(8, 0));
    std::uint32_t offset = 0;
    EXPECT_EQ(ws().history().FindById(idOf("A").data(), offset), 0);
}

TEST_F(Database, OlderVersionHeaderOpens) {
    ASSERT_EQ(ws().config().PutText("kept", 1002), 1);
    const std::string path = ws().config().FileName();
    ws_.reset();
    patchFile(path, 8, u16(6));
    reopen();
    EXPECT_EQ(ws().config().IsOpen(), 1);
    std::string text;
    EXPECT_EQ(ws().config().GetText(text, 1002), 1);
    EXPECT_EQ(text, "kept");
}

TEST_F(Database, AttributesWhileOpenAndClosed) {
    const std::string path = ws().config().FileName();
    // Created: no attributes.
    EXPECT_EQ(win::getFileAttributes(path), win::kAttributeNormal);
    ws().config().Close(nullptr);
    EXPECT_EQ(win::getFileAttributes(path) & 7u, 7u);
    tdKVXVALIDATE status{};
    ASSERT_EQ(ws().config().Open(&status), 1);
    EXPECT_EQ(win::getFileAttributes(path) & 7u, 6u);
}

TEST_F(Database, ClosedDatabaseRefusesRecordWork) {
    ws().history().Close(nullptr);
    Bytes buffer(8192);
    tdKVXDBIO rq;
    rq.buffer = buffer.data();
    rq.length = 26;
    EXPECT_EQ(ws().history().ReadRecordAt(rq), 0);
    EXPECT_EQ(rq.code, kNotOpen);
    EXPECT_EQ(thrown([&] { ws().history().Put(historyBlock("A", 1, 40)); }).first, kNotOpen);
    EXPECT_EQ(ws().history().DeleteRecordAt(rq), 0);
    EXPECT_EQ(rq.code, kNotOpen);
}

TEST_F(Database, MissingFileDoesNotOpen) {
    const std::string path = ws().history().FileName();
    ws().history().Close(nullptr);
    win::setFileAttributes(path, 0);
    win::removeFile(path);
    tdKVXVALIDATE status{};
    EXPECT_EQ(ws().history().Open(&status), 0);
    EXPECT_EQ(status.code, kFileSys);
    EXPECT_EQ(status.reason, 2);
    EXPECT_EQ(ws().history().IsOpen(), 0);
}

TEST_F(Database, HeaderThatIsNoDatabaseHeaderDoesNotOpen) {
    const std::string path = ws().config().FileName();
    ws().config().Close(nullptr);
    win::setFileAttributes(path, 0);
    patchFile(path, 4, u16(2999));
    tdKVXVALIDATE status{};
    EXPECT_EQ(ws().config().Open(&status), 0);
    EXPECT_EQ(status.code, kBadArea);
    EXPECT_EQ(ws().config().IsOpen(), 0);
}

TEST_F(Database, GetNames) {
    ws().addUser("alice", 1);
    ws().addUser("bob", 2);
    std::vector<char> names(300, 'x');
    tdKVXVALIDATE status{};
    EXPECT_EQ(ws().users().GetNames(names.data(), 2, &status), 0);
    EXPECT_EQ(status.code, kNoIandA);
    EXPECT_TRUE(std::all_of(names.begin(), names.begin() + 200, [](char c) { return c == 0; }));

    kernel().LoggedOn = 1;
    std::fill(names.begin(), names.end(), 'x');
    ASSERT_EQ(ws().users().GetNames(names.data(), 2, &status), 1);
    EXPECT_STREQ(&names[0], "KVX_KERNEL");
    EXPECT_STREQ(&names[100], "ALICE");
    EXPECT_EQ(names[200], 'x');  // exactly count names

    status = {};
    EXPECT_EQ(ws().users().GetNames(names.data(), 0, &status), 0);
    EXPECT_EQ(status.code, kBadCount);
}

TEST_F(Database, CursorVisitsLiveRecordsInFileOrder) {
    for (const char* n : {"A", "B", "C", "D"}) {
        Bytes record(136, 0);
        std::copy(n, n + 1, record.begin());
        const auto id = idOf(n);
        std::copy(id.begin(), id.end(), record.begin() + 100);
        ASSERT_EQ(ws().deleteList().Put(3501, record), 1);
    }
    ASSERT_EQ(ws().deleteList().DeleteByName("B"), 1);
    ASSERT_EQ(ws().deleteList().DeleteByName("D"), 1);
    std::string seen;
    for (int ok = ws().deleteList().FindFirst(); ok; ok = ws().deleteList().FindNext()) {
        EXPECT_EQ(ws().deleteList().AtEnd(), 0);
        seen += char(ws().deleteList().CurrentData()[0]);
    }
    EXPECT_EQ(seen, "AC");
    EXPECT_EQ(ws().deleteList().AtEnd(), 1);
}

TEST_F(Database, VerifyRecordOutcomes) {
    ASSERT_EQ(ws().config().PutText("signed", 1003), 1);
    std::uint32_t offset = 0;
    ASSERT_EQ(ws().config().FindByNumber(1003, offset), 1);
    Bytes slot(8192);
    tdKVXDBIO rq;
    rq.buffer = slot.data();
    rq.length = 8192;
    rq.offset = offset;
    ASSERT_EQ(ws().config().ReadRecordAt(rq), 1);
    tdKVXVALIDATE status{};
    EXPECT_EQ(ws().config().VerifyRecord(slot, 0, &status), 1);

    struct Case {
        const char* what;
        std::size_t at;
        std::size_t length;  // bytes changed from `at`
        std::uint8_t mask;   // each is XORed with it; 0: each is zeroed
        int code;
        int reason;
    };
    const std::size_t block = 12 + 16 + 321;
    const Case cases[] = {
        {"data changed", 28 + 60, 1, 0x20, kRsa, 540},
        {"signed prefix changed", 12, 1, 0x01, kRsa, 540},
        {"signature changed", block + 222 + 63, 1, 0x01, kRsa, 540},
        // Name and identifier both unknown (a known identifier finds its
        // user whatever the name says: users can be renamed).
        {"unknown signer", block + 1, 101, 0x01, kNotFound, 0},
        // A record that names no signer is refused: the system signs every
        // record it writes.
        {"no signer", block, 100, 0, kBadSignature, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = slot;
        for (std::size_t i = c.at; i < c.at + c.length; ++i)
            bad[i] = c.mask ? std::uint8_t(bad[i] ^ c.mask) : 0;
        status = {};
        EXPECT_EQ(ws().config().VerifyRecord(bad, 0, &status), 0);
        EXPECT_EQ(status.code, c.code);
        // A changed signature no longer unpads (524); a changed record
        // unpads to another digest (540). Either way: it does not verify.
        if (c.reason == 540)
            EXPECT_TRUE(status.reason == 540 || status.reason == 524) << status.reason;
        else
            EXPECT_EQ(status.reason, c.reason);
    }
}

TEST_F(Database, SigningWithoutACurrentUserIsRefused) {
    kernel().CurrentUser.Clear();
    EXPECT_EQ(thrown([&] { ws().config().PutText("x", 1001); }).first, kNoIandA);
    std::uint32_t offset = 0;
    EXPECT_EQ(ws().config().FindByNumber(1001, offset), 0);
}

TEST_F(Database, TextOfADeletedSignerNoLongerVerifies) {
    ws().addUser("carol", 2);
    ws().becomeUser("CAROL", 2);
    ASSERT_EQ(ws().config().PutText("by carol", 1004), 1);
    std::string text;
    EXPECT_EQ(ws().config().GetText(text, 1004), 1);
    ASSERT_EQ(ws().users().DeleteByName("CAROL"), 1);
    // The text is handed out, but its signature no longer checks.
    EXPECT_EQ(ws().config().GetText(text, 1004), 0);
    EXPECT_EQ(text, "by carol");
}

// The agent's threads share one database object.
TEST_F(Database, ThreadsShareOneObject) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 10; ++i) {
                const std::string name = "T" + std::to_string(t) + "-" + std::to_string(i);
                ws().history().Put(historyBlock(name, 1, 40 + std::uint32_t(i)));
                std::uint32_t offset = 0;
                EXPECT_EQ(ws().history().FindById(idOf(name).data(), offset), 1);
            }
        });
    }
    for (auto& t : threads) t.join();
    std::uint16_t count = 0;
    tdKVXVALIDATE status{};
    ASSERT_EQ(ws().history().CountLive(count, &status), 1);
    EXPECT_EQ(count, 40);
}

// Two objects of one file in one process keep apart as two processes do.
TEST_F(Database, TwoObjectsOfOneFile) {
    TestWorkstation other(false);
    other.becomeUser("KVX_KERNEL");
    std::thread a([&] {
        for (int i = 0; i < 15; ++i) ws().history().Put(historyBlock("A" + std::to_string(i), 1, 100));
    });
    std::thread b([&] {
        for (int i = 0; i < 15; ++i) other.history().Put(historyBlock("B" + std::to_string(i), 1, 120));
    });
    a.join();
    b.join();
    std::uint16_t count = 0;
    tdKVXVALIDATE status{};
    ASSERT_EQ(ws().history().CountLive(count, &status), 1);
    EXPECT_EQ(count, 30);
}

}  // namespace
}  // namespace osv::kvx::testing
