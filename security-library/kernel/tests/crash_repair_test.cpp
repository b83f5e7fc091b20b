// What a writer that died leaves behind is put right by the next holder of
// the lock; a whole-file rewrite replaces the file in one step and every
// holder moves to the new file.
#include <filesystem>

#include "platform/win/files.h"
#include "platform/win/shared_memory.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"

namespace osv::kvx::testing {
namespace {

class CrashRepair : public KernelTest {
  protected:
    std::optional<std::uint32_t> version(CKVXDBHistory& db, std::string_view name) {
        std::array<std::uint8_t, kHistoryBlockRoom> block{};
        const auto id = idOf(name);
        std::copy(id.begin(), id.end(), block.begin());
        tdKVXVALIDATE status{};
        if (!db.Get(block, &status, 1)) return std::nullopt;
        return historyVersion(block);
    }
    // The record of a new version of A as a replace in place writes it over
    // A's slot.
    Bytes replacementOfA(std::uint32_t slotA) {
        const Bytes file = fileBytes(ws().history().FileName());
        ws().history().buildRecord(historyBlock("A", 2, 250));
        const std::uint32_t used = win::loadU32(ws().history().RecordBuffer() + 4);
        Bytes record(ws().history().RecordBuffer(), ws().history().RecordBuffer() + used);
        win::storeU32(record.data(), win::loadU32(&file[slotA]));  // the slot keeps its size
        return record;
    }
};

TEST_F(CrashRepair, PendingWriteIsDoneAgainByTheNextHolder) {
    ASSERT_EQ(ws().history().Put(historyBlock("A", 1, 300)), 1);
    ASSERT_EQ(ws().history().Put(historyBlock("B", 1, 300)), 1);
    std::uint32_t slotA = 0;
    ASSERT_EQ(ws().history().FindById(idOf("A").data(), slotA), 1);
    const Bytes record = replacementOfA(slotA);

    // A writer stored its pending write, wrote half of it and died.
    const std::string path = ws().history().FileName();
    {
        DatabaseLockFile lock;
        lock.open(path);
        lock.lockExclusive();
        const DatabaseLockFile::Write w[] = {{slotA, record}};
        lock.recordPendingWrites(w);
        lock.setWriterActive(true);
        patchFile(path, slotA, Bytes(record.begin(), record.begin() + 100));
    }
    EXPECT_EQ(version(ws().history(), "A"), 2u);
    EXPECT_EQ(version(ws().history(), "B"), 1u);
    // Done once: the next writer finds nothing pending.
    ASSERT_EQ(ws().history().Put(historyBlock("B", 2, 300)), 1);
    EXPECT_EQ(version(ws().history(), "A"), 2u);
}

TEST_F(CrashRepair, PendingEntryCutShortIsDropped) {
    ASSERT_EQ(ws().history().Put(historyBlock("A", 1, 300)), 1);
    std::uint32_t slotA = 0;
    ASSERT_EQ(ws().history().FindById(idOf("A").data(), slotA), 1);
    const Bytes record = replacementOfA(slotA);
    const std::string path = ws().history().FileName();
    {
        DatabaseLockFile lock;
        lock.open(path);
        lock.lockExclusive();
        const DatabaseLockFile::Write w[] = {{slotA, record}};
        lock.recordPendingWrites(w);
        lock.setWriterActive(true);
    }
    // The entry names more bytes than it holds.
    const std::string lockPath = DatabaseLockFile::pathFor(path);
    ASSERT_EQ(::truncate(lockPath.c_str(), 12 + 8 + 50), 0);
    const Bytes before = fileBytes(path);
    EXPECT_EQ(version(ws().history(), "A"), 1u);
    EXPECT_EQ(fileBytes(path), before);
}

// A writer that changed the user file and died before publishing the new
// index: the index another process still holds lacks the change until the
// next holder of the lock rebuilds it.
TEST_F(CrashRepair, IndexIsRebuiltAfterADeadWriter) {
    std::uint32_t offset = 0;
    ASSERT_EQ(ws().users().FindByName("KVX_KERNEL", offset), 1);  // holds the index in force
    const std::string stale = kernel().SharedBlockMapping->indexName(SharedIndex::User);
    {
        TestWorkstation other(false);
        other.becomeUser("KVX_KERNEL");
        other.addUser("eve", 1);
    }
    kernel().SharedBlockMapping->setIndexName(SharedIndex::User, stale);
    {
        DatabaseLockFile lock;
        lock.open(ws().users().FileName());
        lock.setWriterActive(true);
    }
    EXPECT_EQ(ws().users().FindByName("EVE", offset), 1);
    EXPECT_NE(kernel().SharedBlockMapping->indexName(SharedIndex::User), stale);
}

// ---- whole-file rewrite ------------------------------------------------------

// The file with only its live slots, each as large as its record.
Bytes compacted(const Bytes& file) {
    Bytes out(file.begin(), file.begin() + 26);
    std::uint32_t count = 0;
    std::size_t at = 26;
    for (std::uint32_t i = 0; i < win::loadU32(&file[10]); ++i) {
        const std::uint32_t allocated = win::loadU32(&file[at]);
        const std::uint32_t used = win::loadU32(&file[at + 4]);
        if (win::loadU16(&file[at + 26]) == 1) {
            const std::size_t slot = out.size();
            out.insert(out.end(), file.begin() + std::ptrdiff_t(at),
                       file.begin() + std::ptrdiff_t(at + used));
            win::storeU32(&out[slot], used);
            ++count;
        }
        at += allocated;
    }
    win::storeU32(&out[10], count);
    return out;
}

TEST_F(CrashRepair, WholeFileRewriteReachesEveryHolder) {
    TestWorkstation other(false);
    other.becomeUser("KVX_KERNEL");
    ASSERT_EQ(ws().history().Put(historyBlock("X", 1, 500)), 1);
    ASSERT_EQ(ws().history().Put(historyBlock("Y", 1, 300)), 1);
    ASSERT_EQ(ws().history().DeleteById(idOf("X").data()), 1);
    EXPECT_EQ(version(other.history(), "Y"), 1u);

    const std::string path = ws().history().FileName();
    const Bytes image = compacted(fileBytes(path));
    tdKVXVALIDATE status{};
    ASSERT_EQ(ws().history().ReplaceFile(image, &status), 1) << status.code;
    EXPECT_EQ(fileBytes(path), image);

    // The other holder reads the new file and appends to it.
    std::uint32_t offset = 0;
    ASSERT_EQ(other.history().FindById(idOf("Y").data(), offset), 1);
    EXPECT_EQ(offset, 26u);
    ASSERT_EQ(other.history().Put(historyBlock("Z", 1, 100)), 1);
    EXPECT_EQ(version(ws().history(), "Z"), 1u);
    EXPECT_EQ(version(ws().history(), "Y"), 1u);
    std::uint16_t count = 0;
    ASSERT_EQ(ws().history().CountLive(count, &status), 1);
    EXPECT_EQ(count, 2);

    // Nothing of the new copy is left beside it.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".writing."), std::string::npos) << entry.path();
}

TEST_F(CrashRepair, RewriteWithAForeignImageIsRefused) {
    ASSERT_EQ(ws().history().Put(historyBlock("Y", 1, 300)), 1);
    const std::string path = ws().history().FileName();
    const Bytes before = fileBytes(path);
    Bytes image = before;
    win::storeU16(&image[4], 1234);
    tdKVXVALIDATE status{};
    EXPECT_EQ(ws().history().ReplaceFile(image, &status), 0);
    EXPECT_EQ(status.code, kBadArea);
    EXPECT_EQ(fileBytes(path), before);
}

TEST(DurableReplace, FailureLeavesTheOldFile) {
    osv::testing::TempRoot root;
    const std::string path = (root.dir() / "file").string();
    const Bytes first{1, 2, 3};
    win::replaceFileDurably(path, first);
    EXPECT_EQ(fileBytes(path), first);
    const Bytes second{4, 5};
    win::replaceFileDurably(path, second);
    EXPECT_EQ(fileBytes(path), second);
    EXPECT_THROW(win::replaceFileDurably((root.dir() / "missing" / "file").string(), first),
                 win::FileException);
    EXPECT_EQ(fileBytes(path), second);
}

}  // namespace
}  // namespace osv::kvx::testing
