// The deleted-identifier list: loaded from the delete-list database, sorted,
// searched by halving; checked against std::set.
#include <atomic>
#include <random>
#include <set>
#include <thread>

#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/kernel/user_records.h"

namespace osv::kvx::testing {
namespace {

using Id = std::array<std::uint8_t, 20>;

// The tests fill the database behind ws().deleteList() and then ask the list held by the kernel.
// What is written to the database directly reaches the list at the next Load; list().Add shows in
// lookups at once.
class DeletedList : public KernelTest {
  protected:
    CKVXDELETELIST& list() { return kernel().DeletedList; }

    // A local user with this identifier.
    static CKVXUSER userWith(const Id& id, std::uint16_t origin = 3501) {
        // The name comes from the first and last identifier bytes, so idFrom(5, 1) gives "U5-1"
        // and idFrom(5, 2) gives "U5-2". Identifiers that differ elsewhere would share a name.
        CKVXUSER u;
        u.Name.Set("U" + std::to_string(id[0]) + "-" + std::to_string(id[19]));
        u.Id.Set20(id.data());
        u.Origin.Set(origin);
        return u;
    }

    // Adds a record with these data bytes behind Put's back (no lookup by
    // identifier, so the same one can be there twice).
    void addRaw(const Bytes& data) {
        // buildRecord has to come first: it fills the RecordBuffer that AddRecord then writes. A
        // failed ASSERT here ends this helper, not the test that called it.
        ws().deleteList().buildRecord(data);
        ASSERT_EQ(ws().deleteList().AddRecord(ws().deleteList().RecordBuffer()), 1);
    }
    // The identifier takes data bytes 100 to 119, so size must be at least 120. Any size other
    // than the default 136 makes a record the list will not load.
    static Bytes dataWith(const Id& id, std::size_t size = 136) {
        Bytes d(size, 0);
        d[0] = 'X';
        std::copy(id.begin(), id.end(), d.begin() + 100);
        return d;
    }
};

Id idFrom(std::uint8_t first, std::uint8_t last = 0) {
    Id id{};
    id[0] = first;
    id[19] = last;
    return id;
}

TEST_F(DeletedList, EmptyDatabaseGivesAnEmptyList) {
    list().Load();
    EXPECT_EQ(list().Count(), 0);
    // Asking for the all-zero identifier would expose a search that took a zero-filled entry for a
    // match.
    EXPECT_EQ(list().IsDeleted(idFrom(0).data()), 0);
    EXPECT_EQ(list().IsDeleted(idFrom(7).data()), 0);
    // A closed database too.
    ws().deleteList().Close(nullptr);
    // Loading from a closed database is not an error for the caller; it leaves the list empty.
    list().Load();
    EXPECT_EQ(list().Count(), 0);
}

TEST_F(DeletedList, IdentifiersDifferingInTheirLastBytes) {
    // a and b agree in their first nineteen bytes, so a comparison that stopped after sixteen
    // would report b as deleted here.
    const Id a = idFrom(5, 1), b = idFrom(5, 2);
    ASSERT_EQ(list().Add(userWith(a)), 1);
    EXPECT_EQ(list().IsDeleted(a.data()), 1);
    EXPECT_EQ(list().IsDeleted(b.data()), 0);
    ASSERT_EQ(list().Add(userWith(b)), 1);
    EXPECT_EQ(list().Count(), 2);
    EXPECT_EQ(list().IsDeleted(b.data()), 1);
    Id c = a;
    c[16] = 1;  // the first of the four further bytes
    EXPECT_EQ(list().IsDeleted(c.data()), 0);
}

TEST_F(DeletedList, LocalUsersOnly) {
    const Id local = idFrom(1), imported = idFrom(2);
    // Add reports success for an origin of 3502 although the list does not take the user in; the
    // final count of 1 is the local user alone.
    ASSERT_EQ(list().Add(userWith(imported, 3502)), 1);
    EXPECT_EQ(list().IsDeleted(imported.data()), 0);
    ASSERT_EQ(list().Add(userWith(local)), 1);
    EXPECT_EQ(list().IsDeleted(local.data()), 1);
    EXPECT_EQ(list().Count(), 1);
}

TEST_F(DeletedList, DuplicatesGiveTwoEqualEntries) {
    const Id d = idFrom(9, 9);
    addRaw(dataWith(d));
    addRaw(dataWith(d));
    addRaw(dataWith(idFrom(3)));
    // Load does not merge equal identifiers: three records give three entries, and the search must
    // cope with two equal neighbours.
    list().Load();
    EXPECT_EQ(list().Count(), 3);
    EXPECT_EQ(list().IsDeleted(d.data()), 1);
    EXPECT_EQ(list().IsDeleted(idFrom(3).data()), 1);
}

TEST_F(DeletedList, ARecordThatDoesNotReadEndsTheLoad) {
    // Identifiers in descending order, so that what is kept must be sorted.
    addRaw(dataWith(idFrom(0xF0)));
    addRaw(dataWith(idFrom(0xE0)));
    // 140 data bytes instead of 136. The load stops here rather than skipping the record, so 0x10
    // behind it is not found although its own record is sound, and the two before it stay usable.
    addRaw(dataWith(idFrom(0xD0), 140));  // a record of the wrong length
    addRaw(dataWith(idFrom(0x10)));
    list().Load();
    EXPECT_EQ(list().Count(), 2);
    EXPECT_EQ(list().IsDeleted(idFrom(0xF0).data()), 1);
    EXPECT_EQ(list().IsDeleted(idFrom(0xE0).data()), 1);
    EXPECT_EQ(list().IsDeleted(idFrom(0xD0).data()), 0);
    EXPECT_EQ(list().IsDeleted(idFrom(0x10).data()), 0);
}

TEST_F(DeletedList, ADamagedSlotMidFileEndsTheLoad) {
    addRaw(dataWith(idFrom(0xF0)));
    addRaw(dataWith(idFrom(0x20)));
    addRaw(dataWith(idFrom(0x30)));
    // The second slot's data offset, behind the database's back.
    std::uint32_t second = 0;
    // second receives the file position of the slot for 0x20, which the patch below needs.
    ASSERT_TRUE(ws().deleteList().FindById(idFrom(0x20).data(), second));
    // With its data offset overwritten by 17 the slot no longer reads. Neither 0x20 nor the intact
    // 0x30 after it is loaded, which leaves a count of 1.
    patchFile(ws().deleteList().FileName(), second + 18, u32(17));
    list().Load();
    EXPECT_EQ(list().Count(), 1);
    EXPECT_EQ(list().IsDeleted(idFrom(0xF0).data()), 1);
    EXPECT_EQ(list().IsDeleted(idFrom(0x30).data()), 0);
}

// The file holds `ids` in this order: one signed record, copied with each
// identifier in its place (the list does not check signatures).
void writeDeleteList(CKVXDBDeleteList& db, const std::vector<Id>& ids) {
    Bytes data(136, 0);
    db.buildRecord(data);
    // The slot's length is read from its own header, so exactly the used part of the buffer is
    // copied and nothing left over behind it.
    const std::size_t used = numberAt(Bytes(db.RecordBuffer(), db.RecordBuffer() + 8), 4, 4);
    const Bytes slot(db.RecordBuffer(), db.RecordBuffer() + used);
    KVXDBHeader header = newHeader(0);
    // The count in the header must match the number of slots appended below.
    header.slotCount = static_cast<std::uint32_t>(ids.size());
    Bytes image(kHeaderSize);
    encodeHeader(header, image.data());
    image.reserve(kHeaderSize + ids.size() * used);
    for (const Id& id : ids) {
        // Taken before the insert, so it is the start of the new slot. The data begins 28 bytes
        // into the slot and the identifier 100 bytes into the data: for the first one that is
        // kHeaderSize + 128.
        const std::size_t at = image.size();
        image.insert(image.end(), slot.begin(), slot.end());
        std::copy(id.begin(), id.end(), image.begin() + at + 28 + 100);
    }
    tdKVXVALIDATE status{};
    ASSERT_EQ(db.ReplaceFile(image, &status), 1) << status.code;
}

TEST_F(DeletedList, TenThousandRandomIdentifiersAgainstStdSet) {
    // The fixed seed gives the same identifiers and probes on every run, so a failure can be
    // repeated.
    std::mt19937 rng(20);
    std::vector<Id> ids(10000);
    std::set<Id> reference;
    for (Id& id : ids) {
        for (auto& b : id) b = std::uint8_t(rng());
        // Some share their first sixteen bytes with an earlier one.
        if (reference.size() > 10 && rng() % 8 == 0) {
            auto it = reference.begin();
            std::advance(it, rng() % 10);
            std::copy_n(it->begin(), 16, id.begin());
        }
        reference.insert(id);
    }
    writeDeleteList(ws().deleteList(), ids);
    list().Load();
    EXPECT_EQ(list().Count(), 10000);
    for (const Id& id : ids) ASSERT_EQ(list().IsDeleted(id.data()), 1);
    int checked = 0;
    for (int i = 0; i < 20000; ++i) {
        Id probe = ids[rng() % ids.size()];
        // The XOR value lies between 1 and 255, never 0, so exactly one byte changes. The result
        // could still be another listed identifier, which is why the set decides what to expect.
        probe[rng() % 20] ^= std::uint8_t(1 + rng() % 255);
        ASSERT_EQ(list().IsDeleted(probe.data()), reference.count(probe) ? 1 : 0);
        ++checked;
    }
    for (int i = 0; i < 1000; ++i) {
        Id probe;
        for (auto& b : probe) b = std::uint8_t(rng());
        ASSERT_EQ(list().IsDeleted(probe.data()), reference.count(probe) ? 1 : 0);
    }
    EXPECT_EQ(checked, 20000);
}

TEST_F(DeletedList, LookupsWhileTheListIsReloaded) {
    std::vector<Id> ids;
    // The first bytes run from 0 to 49, so the entries are distinct and 200 is certain to be
    // absent. The last byte wraps: i = 40 gives 280, stored as 24.
    for (int i = 0; i < 50; ++i) ids.push_back(idFrom(std::uint8_t(i), std::uint8_t(i * 7)));
    writeDeleteList(ws().deleteList(), ids);
    list().Load();
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            // The file does not change, so the right answers are the same before, during and after
            // a reload. A reader that saw an emptied or half-sorted list would count a wrong
            // answer.
            while (!stop) {
                if (list().IsDeleted(ids[(t * 13) % ids.size()].data()) != 1) ++wrong;
                if (list().IsDeleted(idFrom(200).data()) != 0) ++wrong;
            }
        });
    for (int i = 0; i < 20; ++i) list().Load();
    stop = true;
    // The joins come before wrong is read, so the total is final, and before the locals the
    // threads refer to go away.
    for (auto& r : readers) r.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace osv::kvx::testing
