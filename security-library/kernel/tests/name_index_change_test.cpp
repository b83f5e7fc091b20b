// A write publishes the index in force plus its own change, never a walk of
// the file: the result must be the very bytes a build from the file gives.
// Lookups go through a per-process table over the index in force.
#include <functional>
#include <vector>

#include "platform/win/shared_memory.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"

namespace osv::kvx::testing {
namespace {

class IndexChange : public KernelTest {
  protected:
    CKVXDatabase& db(SharedIndex which) {
        return which == SharedIndex::User ? static_cast<CKVXDatabase&>(ws().users())
                                          : static_cast<CKVXDatabase&>(ws().mini());
    }
    // The bytes of the published index, from its entry count on (the view
    // count in front is whoever maps it at the moment).
    Bytes publishedBytes(SharedIndex which) {
        auto mapping = win::SharedMemory::openExisting(kernel().SharedBlockMapping->indexName(which));
        if (!mapping) return {};
        const auto* p = reinterpret_cast<const std::uint8_t*>(mapping->data());
        return Bytes(p + 4, p + mapping->size());
    }
    // The index built from the file: the published name is pointed at a
    // mapping nobody holds, so the next lookup rebuilds it.
    Bytes builtFromFile(SharedIndex which) {
        kernel().SharedBlockMapping->setIndexName(
            which, which == SharedIndex::User ? "KVX77777.USR" : "KVX77777.MIN");
        std::uint32_t offset = 0;
        db(which).FindByName("NOBODY", offset);
        return publishedBytes(which);
    }
    std::uint32_t offsetOf(std::string_view name, SharedIndex which = SharedIndex::User) {
        std::uint32_t offset = 0;
        EXPECT_EQ(db(which).FindByName(name, offset), 1) << name;
        return offset;
    }
    void deleteUser(std::string_view name, SharedIndex which = SharedIndex::User) {
        tdKVXDBIO rq;
        rq.offset = offsetOf(name, which);
        ASSERT_EQ(db(which).DeleteRecordAt(rq), 1) << name;
    }
    void replaceUser(std::string_view name, std::string_view newName, std::size_t extra) {
        const std::uint32_t at = offsetOf(name);
        ws().users().buildRecord(userRecordData(newName, 4003, userKeys(2).publicDer, extra));
        win::storeU32(ws().users().RecordBuffer() + kPositionOffset, at);
        ASSERT_EQ(ws().users().ReplaceRecord(ws().users().RecordBuffer()), 1);
    }
};

// Every kind of write, each checked against a build from the file.
TEST_F(IndexChange, EachWriteGivesTheIndexAFileBuildGives) {
    struct Step {
        const char* what;
        std::function<void()> run;
        SharedIndex which = SharedIndex::User;
    };
    const std::vector<Step> steps = {
        {"append", [this] { ws().addUser("alice", 1); }},
        {"append another", [this] { ws().addUser("bob", 2, 4003, 300); }},
        {"append a third", [this] { ws().addUser("carol", 3); }},
        {"delete in the middle", [this] { deleteUser("BOB"); }},
        {"add into the deleted slot", [this] { ws().addUser("dave", 1, 4003, 10); }},
        {"replace in place, renamed", [this] { replaceUser("ALICE", "ALINE", 0); }},
        {"replace that moves", [this] { replaceUser("DAVE", "DAVE", 2000); }},
        {"delete the first", [this] { deleteUser("KVX_KERNEL"); }},
        {"delete the last", [this] { deleteUser("DAVE"); }},
        {"mini append", [this] { ASSERT_EQ(ws().mini().putMiniRecord(miniRecordData("ERIN", 40)), 1); },
         SharedIndex::Mini},
        {"mini append another",
         [this] { ASSERT_EQ(ws().mini().putMiniRecord(miniRecordData("FRED", 10)), 1); }, SharedIndex::Mini},
        {"mini delete", [this] { deleteUser("ERIN", SharedIndex::Mini); }, SharedIndex::Mini},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const std::string before = kernel().SharedBlockMapping->indexName(step.which);
        step.run();
        ASSERT_NE(kernel().SharedBlockMapping->indexName(step.which), before) << "no new index";
        const Bytes changed = publishedBytes(step.which);
        ASSERT_FALSE(changed.empty());
        EXPECT_EQ(changed, builtFromFile(step.which));
    }
}

// The proof that an add reads no other record: a record changed behind the
// database's back keeps its old entry until the index is built again.
TEST_F(IndexChange, AddCarriesOtherEntriesOverWithoutReadingThem) {
    ws().addUser("alice", 1);
    const std::uint32_t alice = offsetOf("ALICE");
    patchFile(ws().users().FileName(), alice + kPrefixSize + kUserRecordNameAt, Bytes{'Q', 0});
    ws().addUser("bob", 2);
    std::uint32_t offset = 0;
    EXPECT_EQ(ws().users().FindByName("ALICE", offset), 1);
    EXPECT_EQ(ws().users().FindByName("Q", offset), 0);
    builtFromFile(SharedIndex::User);
    EXPECT_EQ(ws().users().FindByName("ALICE", offset), 0);
    EXPECT_EQ(ws().users().FindByName("Q", offset), 1);
    EXPECT_EQ(offset, alice);
}

// A published index this process cannot read whole is not trusted as a base:
// the change falls back to a build from the file.
TEST_F(IndexChange, DamagedIndexInForceFallsBackToTheFile) {
    ws().addUser("alice", 1);
    {
        auto mapping =
            win::SharedMemory::openExisting(kernel().SharedBlockMapping->indexName(SharedIndex::User));
        ASSERT_TRUE(mapping);
        // The entry count claims one more entry than the index holds.
        auto* p = reinterpret_cast<std::uint8_t*>(mapping->data());
        win::storeU32(p + 4, win::loadU32(p + 4) + 1);
    }
    ws().addUser("bob", 2);
    const Bytes changed = publishedBytes(SharedIndex::User);
    EXPECT_EQ(changed, builtFromFile(SharedIndex::User));
    EXPECT_EQ(numberAt(changed, 0, 4), 3u);
}

// Two live records of one name or one identifier: the lookup table keeps the
// first in slot order, as a scan does.
TEST_F(IndexChange, FirstMatchInSlotOrderIsKept) {
    struct Row {
        const char* what;
        const char* first;
        const char* second;
        bool sameId;
    };
    for (const Row& row :
         {Row{"same name", "TWIN", "TWIN", false}, Row{"same identifier", "SOLO", "OTHER", true}}) {
        SCOPED_TRACE(row.what);
        ws().addUser(row.first, 1);
        const std::uint32_t first = offsetOf(row.first);
        Bytes data = userRecordData(row.second, 4003, userKeys(2).publicDer);
        const auto secondId = idOf(row.sameId ? row.first : "SOMEONE ELSE");
        std::copy(secondId.begin(), secondId.end(), data.begin() + kUserRecordIdAt);
        ws().users().buildRecord(data);
        ASSERT_EQ(ws().users().AddRecord(ws().users().RecordBuffer()), 1);
        const auto id = idOf(row.first);
        std::uint32_t offset = 0;
        if (row.sameId) {
            ASSERT_EQ(ws().users().FindById(id.data(), offset), 1);
        } else {
            ASSERT_EQ(ws().users().FindByName(row.first, offset), 1);
        }
        EXPECT_EQ(offset, first);
        // With the first gone, the second is what a lookup finds.
        tdKVXDBIO rq;
        rq.offset = first;
        ASSERT_EQ(ws().users().DeleteRecordAt(rq), 1);
        if (row.sameId) {
            ASSERT_EQ(ws().users().FindById(id.data(), offset), 1);
        } else {
            ASSERT_EQ(ws().users().FindByName(row.first, offset), 1);
        }
        EXPECT_NE(offset, first);
    }
}

}  // namespace
}  // namespace osv::kvx::testing
