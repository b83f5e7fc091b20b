// The shared block "KVXMAP.001": who is logged on and which indexes are in
// force, read by every process as one consistent change.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/win/shared_memory.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"

namespace osv::kvx::testing {
namespace {

class SharedBlock : public ::testing::Test {
  protected:
    osv::testing::TempRoot root_;
};

TEST_F(SharedBlock, NewBlockNamesTheFirstIndexesAndNobody) {
    auto block = SharedUserBlock::openOrCreate();
    EXPECT_TRUE(block->created());
    auto raw = win::SharedMemory::openExisting(kSharedBlockName);
    ASSERT_TRUE(raw);
    ASSERT_EQ(raw->size(), kSharedBlockMappingSize);
    Bytes bytes(reinterpret_cast<const std::uint8_t*>(raw->data()),
                reinterpret_cast<const std::uint8_t*>(raw->data()) + kSharedBlockSize);
    Bytes expected(kSharedBlockSize, 0);
    const std::string usr = "KVX00000.USR", min = "KVX00000.MIN";
    std::copy(usr.begin(), usr.end(), expected.begin() + 116);
    std::copy(min.begin(), min.end(), expected.begin() + 129);
    EXPECT_EQ(bytes, expected);

    std::string name = "unchanged";
    SecureArray<16> digest;
    EXPECT_FALSE(block->readUser(name, digest));
    EXPECT_EQ(name, "unchanged");

    // A later opener keeps what the block holds.
    block->setIndexName(SharedIndex::Mini, "KVX00007.MIN");
    auto second = SharedUserBlock::openOrCreate();
    EXPECT_FALSE(second->created());
    EXPECT_EQ(second->indexName(SharedIndex::Mini), "KVX00007.MIN");
    EXPECT_EQ(second->indexName(SharedIndex::User), "KVX00000.USR");
}

TEST_F(SharedBlock, UserNameOfExactlyOneHundredBytes) {
    auto block = SharedUserBlock::openOrCreate();
    const std::string name(100, 'N');
    std::uint8_t digest[16];
    for (int i = 0; i < 16; ++i) digest[i] = std::uint8_t(0xA0 + i);
    block->writeUser(name, digest);
    std::string read;
    SecureArray<16> back;
    ASSERT_TRUE(block->readUser(read, back));
    EXPECT_EQ(read, name);
    EXPECT_TRUE(std::equal(back->begin(), back->end(), digest));
    // The index names right after the name field are untouched.
    EXPECT_EQ(block->indexName(SharedIndex::User), "KVX00000.USR");
}

TEST_F(SharedBlock, KernelReadsAndWritesTheSharedUser) {
    CKVXKernel writer;
    writer.OpenSharedBlock();
    writer.CurrentUser.Name.Set("alice");
    for (int i = 0; i < 16; ++i) (*writer.CurrentUser.PasswordDigest)[i] = std::uint8_t(i);
    EXPECT_EQ(writer.WriteSharedUser(writer.CurrentUser), 1);

    CKVXKernel reader;
    reader.OpenSharedBlock();
    CKVXUSER user;
    ASSERT_EQ(reader.ReadSharedUser(user), 1);
    EXPECT_EQ(user.Name.Get(), "ALICE");
    EXPECT_EQ(*user.PasswordDigest, *writer.CurrentUser.PasswordDigest);

    // A password change: the block carries the new digest.
    (*writer.CurrentUser.PasswordDigest)[0] = 0xFF;
    writer.WriteSharedUser(writer.CurrentUser);
    ASSERT_EQ(reader.ReadSharedUser(user), 1);
    EXPECT_EQ((*user.PasswordDigest)[0], 0xFF);
}

TEST_F(SharedBlock, WithoutTheBlock) {
    CKVXKernel k;
    CKVXUSER user;
    user.Name.Set("untouched");
    EXPECT_EQ(k.ReadSharedUser(user), 0);
    EXPECT_EQ(user.Name.Get(), "UNTOUCHED");
    EXPECT_EQ(k.WriteSharedUser(user), 1);
    EXPECT_EQ(thrown([&] { k.MapSharedBlock(); }), std::make_pair(int(kBadArea), 0));
    // The user database cannot publish its index without it.
    k.SetProduct((root_.dir() / "product/").string());
    k.ReadDirectories();
    k.CreateDatabaseObjects();
    tdKVXVALIDATE status{};
    EXPECT_EQ(k.UserDb->Create(&status), 0);
    EXPECT_EQ(status.code, kBadArea);
    EXPECT_EQ(k.ConfigDb->Create(&status), 1);
}

// A reader never sees one change's name with another change's digest, even
// while a writer changes the pair as fast as it can.
TEST_F(SharedBlock, ReaderNeverSeesHalfAChange) {
    auto writerBlock = SharedUserBlock::openOrCreate();
    auto readerBlock = SharedUserBlock::openOrCreate();  // a mapping of its own, as another process has
    std::atomic<bool> stop{false};
    std::atomic<std::uint32_t> writes{0};
    std::thread writer([&] {
        std::uint8_t digest[16];
        for (std::uint32_t k = 0; !stop; k = ++writes) {
            const std::uint8_t v = std::uint8_t(k % 251);
            std::fill(std::begin(digest), std::end(digest), v);
            writerBlock->writeUser("USER" + std::to_string(v) + std::string(50 + v % 40, 'x'), digest);
        }
    });
    int checked = 0;
    std::string torn;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((checked < 20000 || writes < 1000) && torn.empty() &&
           std::chrono::steady_clock::now() < deadline) {
        std::string name;
        SecureArray<16> digest;
        if (!readerBlock->readUser(name, digest)) continue;
        const int v = std::stoi(name.substr(4));
        bool whole = name.size() == 4 + std::to_string(v).size() + 50 + v % 40;
        for (std::uint8_t b : *digest) whole = whole && b == v;
        if (!whole) torn = name;
        ++checked;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(torn, "");
    EXPECT_GE(checked, 20000);
    EXPECT_GE(writes, 1000u);
}

// A writer that died half way through a change holds nobody up for long.
TEST_F(SharedBlock, AbandonedChangeIsTakenOver) {
    auto block = SharedUserBlock::openOrCreate();
    std::uint8_t digest[16] = {1};
    block->writeUser("BEFORE", digest);
    auto raw = win::SharedMemory::openExisting(kSharedBlockName);
    ASSERT_TRUE(raw);
    auto* sequence = reinterpret_cast<std::uint8_t*>(raw->data()) + kSharedBlockSequenceOffset;
    win::storeU32(sequence, win::loadU32(sequence) + 1);  // odd: a change under way, forever

    const auto start = std::chrono::steady_clock::now();
    std::string name;
    SecureArray<16> back;
    ASSERT_TRUE(block->readUser(name, back));
    EXPECT_EQ(name, "BEFORE");
    block->writeUser("AFTER", digest);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(win::loadU32(sequence) % 2, 0u);
    ASSERT_TRUE(block->readUser(name, back));
    EXPECT_EQ(name, "AFTER");
}

// A writer killed between its two stores leaves the word odd. The first
// reader after it waits its second and ends the change; nobody after that
// waits again.
TEST_F(SharedBlock, AWriterKilledHalfWayCostsOneSecondOnce) {
    auto block = SharedUserBlock::openOrCreate();
    std::uint8_t digest[16] = {7};
    block->writeUser("BEFORE", digest);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The writer's first store, then its death.
        auto raw = win::SharedMemory::openExisting(kSharedBlockName);
        if (!raw) ::_exit(1);
        auto* sequence = reinterpret_cast<std::uint8_t*>(raw->data()) + kSharedBlockSequenceOffset;
        std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(sequence)).fetch_add(1);
        ::kill(::getpid(), SIGKILL);
        ::_exit(2);
    }
    int wstatus = 0;
    ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL);

    auto reader = SharedUserBlock::openOrCreate();  // another process's mapping
    auto start = std::chrono::steady_clock::now();
    std::string name;
    SecureArray<16> back;
    ASSERT_TRUE(reader->readUser(name, back));
    EXPECT_EQ(name, "BEFORE");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));

    start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(block->readUser(name, back));
        ASSERT_TRUE(reader->readUser(name, back));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    block->writeUser("AFTER", digest);
    ASSERT_TRUE(reader->readUser(name, back));
    EXPECT_EQ(name, "AFTER");
}

}  // namespace
}  // namespace osv::kvx::testing
