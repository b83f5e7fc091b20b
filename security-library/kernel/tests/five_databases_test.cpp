// The five databases' own operations, and the two sources of the kernel's
// crypto services that they give.
#include <sys/stat.h>

#include "platform/win/attributes.h"
#include "security-library/core/library_strings.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"

namespace osv::kvx::testing {
namespace {

// These tests call the database objects of the workstation that ws() gives and then check two
// things: what the call reports, and what is really in the file, read as raw bytes or changed
// behind the database's back. The user, configuration and history lookups share one convention: 1
// for found, 0 with a code such as kNotFound in the status block for not found. Tests about what
// outlasts a run call reopen() between writing and reading, and the last test closes and opens the
// whole set through the kernel.
class FiveDatabases : public KernelTest {};

TEST_F(FiveDatabases, NewMiniFileIsExactly63000Bytes) {
    const Bytes file = fileBytes(ws().mini().FileName());
    ASSERT_EQ(file.size(), 63000u);
    // 1918 is the size of the fixed block and so the place of the first record. The title starts
    // at 26 and zeros fill the rest of the block.
    EXPECT_EQ(numberAt(file, 0, 4), 1918u);
    EXPECT_EQ(numberAt(file, 4, 2), 3000u);
    EXPECT_EQ(numberAt(file, 10, 4), 0u);
    EXPECT_EQ(numberAt(file, 18, 4), 1918u);
    const std::string title = libraryStrings().load(1502);
    EXPECT_EQ(title, "Quenlark RKBEQN");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[26])), title);
    EXPECT_TRUE(std::all_of(file.begin() + 26 + title.size(), file.begin() + 1918,
                            [](std::uint8_t b) { return b == 0; }));
    // The room for records, 63000 - 1918 = 61082 bytes, is filled with 0xCD and not with zeros.
    EXPECT_TRUE(std::all_of(file.begin() + 1918, file.end(), [](std::uint8_t b) { return b == 0xCD; }));
}

TEST_F(FiveDatabases, RecordsGoOverTheMiniFiller) {
    ASSERT_EQ(ws().mini().putMiniRecord(miniRecordData("ALICE", 16)), 1);
    std::uint32_t offset = 0;
    ASSERT_EQ(ws().mini().FindByName("ALICE", offset), 1);
    // The first record starts right where the fixed block ends. It replaces filler instead of
    // being appended, which is why the file keeps its 63000 bytes.
    EXPECT_EQ(offset, 1918u);
    EXPECT_EQ(fileBytes(ws().mini().FileName()).size(), 63000u);
    SecureBytes data;
    tdKVXVALIDATE status{};
    ASSERT_EQ(ws().mini().getMiniRecord("ALICE", data, &status, 1), 1) << status.code;
    EXPECT_EQ(Bytes(data.begin(), data.end()), miniRecordData("ALICE", 16));
    EXPECT_EQ(ws().mini().getMiniRecord("BOB", data, &status, 1), 0);
    EXPECT_EQ(status.code, kNotFound);
}

TEST_F(FiveDatabases, ClosingPadsAShortMiniFile) {
    const std::string path = ws().mini().FileName();
    // The file is cut from outside while the database is open, so Close has to measure the file
    // and add the 58000 bytes that are gone.
    ASSERT_EQ(::truncate(path.c_str(), 5000), 0);
    ws().mini().Close(nullptr);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 63000);
}

TEST_F(FiveDatabases, LastUserAndLogonTextsInTheMiniFixedBlock) {
    for (std::uint16_t n = 1001; n <= 1006; ++n)
        ASSERT_EQ(ws().config().PutText("line " + std::to_string(n), n), 1);
    ASSERT_EQ(ws().mini().SetLastUser("bob"), 1);
    std::string text;
    ASSERT_EQ(ws().config().GetText(text, 1007), 1);
    EXPECT_EQ(text, "bob");
    // Each text has a slot of 256 bytes in the fixed block, at 26 + 256 * (n - 1000): text 1001 is
    // at 282 and text 1006 at 1562. The title takes the slot at 26.
    const Bytes file = fileBytes(ws().mini().FileName());
    for (std::uint16_t n = 1001; n <= 1006; ++n)
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[26 + 256 * (n - 1000)])),
                  "line " + std::to_string(n));
    // The last user has the slot of number 1007, at 26 + 1792 = 1818. Here the name is in upper
    // case, while the configuration text 1007 keeps it as given.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[26 + 1792])), "BOB");
    EXPECT_EQ(numberAt(file, 10, 4), 0u);  // the header is kept as it was
}

TEST_F(FiveDatabases, ConfigurationRecordsByNumber) {
    std::array<std::uint8_t, kConfigRecordSize> record{};
    record[0] = 0x11;
    record[320] = 0x22;
    // The record's number takes bytes 319 and 320, so it is stored after the other bytes are set.
    // GetRecord finds the record by this number.
    win::storeU16(record.data() + 319, 1);
    ASSERT_EQ(ws().config().PutRecord(record), 1);
    std::array<std::uint8_t, kConfigRecordSize> back{};
    tdKVXVALIDATE status{};
    ASSERT_EQ(ws().config().GetRecord(1, back, &status, 1), 1);
    EXPECT_EQ(back, record);
    EXPECT_EQ(ws().config().GetRecord(2, back, &status, 1), 0);
    EXPECT_EQ(status.code, kNotFound);
    // The old content shows that a failed GetText empties the string and does not leave it alone.
    std::string text = "leftover";
    EXPECT_EQ(ws().config().GetText(text, 1005), 0);
    EXPECT_EQ(text, "");
    // A text of 254 bytes is kept whole; a longer one is cut there.
    ASSERT_EQ(ws().config().PutText(std::string(300, 't'), 1005), 1);
    ASSERT_EQ(ws().config().GetText(text, 1005), 1);
    EXPECT_EQ(text, std::string(254, 't'));
}

// The seed of record 2000 is kept between runs and read back at the next
// start; only the bytes before the first zero survive, as the field is text.
TEST_F(FiveDatabases, SeedRecordKeptForTheNextStart) {
    // The seed lands at offset 58 of the record. With the zero at index 3, the bytes 9, 8, 7 come
    // back at 58 to 60, and offset 62, where the 6 would be, reads 0.
    const std::uint8_t seed[] = {9, 8, 7, 0, 6, 5};
    ConfigSeedStore store(kernel());
    store.WriteSeedRecord(seed, sizeof seed);
    reopen();
    ConfigSeedStore next(kernel());
    const auto seedRecord = next.ReadSeedRecord();
    const auto& record = *seedRecord;
    EXPECT_EQ(record[58], 9);
    EXPECT_EQ(record[60], 7);
    EXPECT_EQ(record[61], 0);
    EXPECT_EQ(record[62], 0);
    EXPECT_EQ(win::loadU16(record.data() + 319), 2000);
    std::uint32_t offset = 0;
    EXPECT_EQ(ws().config().FindByNumber(2000, offset), 1);

    // The kernel's own save writes record 2000 through the same store.
    kernel().SaveRandomSeed();
    std::array<std::uint8_t, kConfigRecordSize> saved{};
    tdKVXVALIDATE status{};
    ASSERT_EQ(ws().config().GetRecord(2000, saved, &status, 1), 1);
    EXPECT_EQ(win::loadU16(saved.data() + 319), 2000);
}

// A missing record is no error for the store: the caller gets a record with the number 2000 and an
// empty seed, and SeedRandom still succeeds.
TEST_F(FiveDatabases, MissingSeedRecordGivesARecordOfItsNumber) {
    ConfigSeedStore store(kernel());
    const auto seedRecord = store.ReadSeedRecord();
    const auto& record = *seedRecord;
    EXPECT_EQ(win::loadU16(record.data() + 319), 2000);
    EXPECT_EQ(record[58], 0);
    EXPECT_EQ(kernel().SeedRandom(), 1);
}

TEST_F(FiveDatabases, HistoryBlockReadBackAsStored) {
    const Bytes block = historyBlock("ALICE", 4, 777);
    ASSERT_EQ(ws().history().Put(block), 1);
    std::array<std::uint8_t, kHistoryBlockRoom> back{};
    const auto id = idOf("ALICE");
    // The buffer works both ways: Get takes the identifier to look for from its first bytes, then
    // writes the block found over it, followed by the signature block. It therefore needs more
    // room than the block alone.
    std::copy(id.begin(), id.end(), back.begin());
    tdKVXVALIDATE status{};
    ASSERT_EQ(ws().history().Get(back, &status, 1), 1) << status.code;
    EXPECT_TRUE(std::equal(block.begin(), block.end(), back.begin()));
    // What follows the block is its signature block.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&back[block.size()])), "KVX_KERNEL");

    // Only the identifier is replaced and the rest of ALICE's block stays in the buffer, so the
    // lookup must go by the identifier alone.
    const auto other = idOf("NOBODY");
    std::copy(other.begin(), other.end(), back.begin());
    EXPECT_EQ(ws().history().Get(back, &status, 1), 0);
    EXPECT_EQ(status.code, kNotFound);

    Bytes bad = block;
    win::storeU32(bad.data() + 22, 8000);  // longer than the bytes given
    EXPECT_EQ(thrown([&] { ws().history().Put(bad); }).first, kBadArea);
    // The length field itself fills bytes 22 to 25, so a block of 25 bytes would end inside it.
    // Put refuses this just as it refuses a length beyond the bytes given.
    win::storeU32(bad.data() + 22, 25);
    EXPECT_EQ(thrown([&] { ws().history().Put(bad); }).first, kBadArea);
}

TEST_F(FiveDatabases, DeleteListKeepsOnlyLocalUsers) {
    Bytes record(136, 0);
    record[0] = 'E';
    const auto id = idOf("E");
    std::copy(id.begin(), id.end(), record.begin() + 100);
    // Put also returns 1 for a record it does not keep, so only the count tells the two cases
    // apart: 3502 leaves it at 0, 3501 brings it to 1.
    EXPECT_EQ(ws().deleteList().Put(3502, record), 1);
    // Starts at a wrong value, so that the 0 checked below must have been written by CountLive.
    std::uint16_t count = 9;
    tdKVXVALIDATE status{};
    ASSERT_EQ(ws().deleteList().CountLive(count, &status), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ws().deleteList().Put(3501, record), 1);
    EXPECT_EQ(ws().deleteList().Put(3501, record), 1);  // the same identifier: replaced
    ASSERT_EQ(ws().deleteList().CountLive(count, &status), 1);
    EXPECT_EQ(count, 1);
    std::uint32_t offset = 0;
    EXPECT_EQ(ws().deleteList().FindByName("E", offset), 1);
}

TEST_F(FiveDatabases, UserRecordsByNameOrIdentifier) {
    ws().addUser("alice", 1, 4003, 100);
    SecureBytes byName, byId;
    tdKVXVALIDATE status{};
    ASSERT_EQ(ws().users().GetUserRecord("ALICE", nullptr, byName, &status, 1), 1) << status.code;
    const auto id = idOf("ALICE");
    // An empty name with an identifier searches by identifier; a name with a null identifier
    // searches by name. Both must give the same record.
    ASSERT_EQ(ws().users().GetUserRecord("", id.data(), byId, &status, 1), 1) << status.code;
    EXPECT_EQ(byName, byId);
    EXPECT_EQ(Bytes(byName.begin(), byName.end()), userRecordData("ALICE", 4003, userKeys(1).publicDer, 100));
    EXPECT_EQ(ws().users().GetUserRecord("NOBODY", nullptr, byId, &status, 1), 0);
    EXPECT_EQ(status.code, kNotFound);

    // A record changed behind the database's back reads only unverified.
    std::uint32_t offset = 0;
    ASSERT_EQ(ws().users().FindByName("ALICE", offset), 1);
    patchFile(ws().users().FileName(), offset + 28 + 400, Bytes{0x01});
    status = {};
    EXPECT_EQ(ws().users().GetUserRecord("ALICE", nullptr, byName, &status, 1), 0);
    EXPECT_EQ(status.code, kBadSignature);
    // The last argument decides whether the signature is checked: with 1 the changed record is
    // refused with kBadSignature, with 0 the same record is handed out.
    EXPECT_EQ(ws().users().GetUserRecord("ALICE", nullptr, byName, &status, 0), 1);
}

TEST_F(FiveDatabases, SuperAndPrimaryUsers) {
    SecureBytes data;
    EXPECT_EQ(ws().users().FindSuperUser(data), 0);
    // The class decides who is found: 4001 makes the super user and 4002 the primary user. The
    // record data begins with the name in upper case.
    ws().addUser("root", 1, 4001);
    ws().addUser("prime", 2, 4002);
    ASSERT_EQ(ws().users().FindSuperUser(data), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data())), "ROOT");
    ASSERT_EQ(ws().users().FindPrimaryUser(data), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data())), "PRIME");
    ASSERT_EQ(ws().users().DeleteByName("ROOT"), 1);
    // With the only 4001 record deleted the search finds nothing again, so a deleted record must
    // not count.
    EXPECT_EQ(ws().users().FindSuperUser(data), 0);
}

// The kernel's public-key service reads the user index.
TEST_F(FiveDatabases, PublicKeysComeFromTheUserIndex) {
    ws().addUser("alice", 1);
    std::uint8_t der[600];
    // Goes in as the size of the buffer and comes back as the length of the key, so it has to be
    // set again before the next call.
    std::uint16_t room = sizeof der;
    kernel().GetPublicBER("ALICE", der, room);
    EXPECT_EQ(Bytes(der, der + room), userKeys(1).publicDer);
    room = sizeof der;
    EXPECT_EQ(thrown([&] { kernel().GetPublicBER("NOBODY", der, room); }).first, kNotFound);
}

TEST_F(FiveDatabases, OpenDatabasesStopsAtTheFirstFailure) {
    const std::string config = ws().config().FileName();
    reopen();
    kernel().CloseDatabases();
    win::setFileAttributes(config, 0);
    ASSERT_EQ(::unlink(config.c_str()), 0);
    tdKVXVALIDATE status{};
    EXPECT_EQ(kernel().OpenDatabases(&status), 0);
    EXPECT_EQ(status.code, kNotOpen);
    // The databases open in the order users, mini, configuration, history, delete list. A missing
    // configuration file is not created anew: the two before it stay open and the two after it are
    // not opened.
    EXPECT_EQ(ws().users().IsOpen(), 1);
    EXPECT_EQ(ws().mini().IsOpen(), 1);
    EXPECT_EQ(ws().config().IsOpen(), 0);
    EXPECT_EQ(ws().history().IsOpen(), 0);
    EXPECT_EQ(ws().deleteList().IsOpen(), 0);
}

}  // namespace
}  // namespace osv::kvx::testing
