// KVXUserSetKeys with a fake key provider, and the loaders of the internal
// users.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win/byte_order.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/logon.h"
#include "security-library/kernel/plugins.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/kernel/tests/support/logon_workstation.h"

namespace osv::kvx::testing {
namespace {

// A provider that answers with keys of chosen lengths (bytes 0xA1.. and
// 0xB1..), or fails with a chosen result.
class FakeProvider : public KeyProviderInterface {
  public:
    std::shared_ptr<KeyProviderInterface> ProviderInterface() override { return nullptr; }
    std::int32_t GetUserKeys(const std::uint8_t* data, std::uint8_t* block, std::uint32_t length) override {
        // Recorded before the result is looked at, so a test can see what the provider was asked
        // even when it is told to fail.
        seen.assign(data, data + length);
        // A negative result is a failure and leaves the block unwritten. Zero and above count as
        // success.
        if (result < 0) return result;
        // The block starts with the two key lengths as 16-bit words, and the keys follow at fixed
        // places. The lengths are written as chosen, even impossible ones, because checking them
        // is the caller's task.
        win::storeU16(block, first);
        win::storeU16(block + 2, second);
        std::memset(block + kFirstKeyAt, 0xA1, first);
        // The fill is cut off at the end of the block while the length word still says what was
        // asked for. With 0xFFFF the caller sees the oversized length, and the fake itself does
        // not write past the block.
        std::memset(block + kSecondKeyAt, 0xB1, std::min<std::size_t>(second, kKeyBlockSize - kSecondKeyAt));
        return result;
    }
    std::int32_t result = 0;
    std::uint16_t first = 0;
    std::uint16_t second = 0;
    Bytes seen;
};

// Registration is global, so the destructor puts back an empty factory; otherwise a later test
// would call a lambda whose captured locals are gone. For the same reason a scope must be declared
// after everything its factory captures.
class ProviderScope {
  public:
    explicit ProviderScope(KeyProviderFactory factory) { registerKeyProvider(std::move(factory)); }
    ~ProviderScope() { registerKeyProvider({}); }
};

class UserKeysTest : public ::testing::Test {
  protected:
    // Vera is stored twice: first as a plain user, then again with provider data, because
    // storedUser gives a separate copy that has to be put back. The request record is built from
    // the first object; it carries the same name and identifier, and provider data has no place in
    // it.
    void SetUp() override {
        user_ = ws_.addUser({.name = "vera", .password = "Pass-1"});
        CKVXUSER withProvider = storedUser(ws_.kernel(), "vera");
        withProvider.KeyProvider.ClassId().fill(0x7C);
        const std::uint8_t data[] = {9, 8, 7};
        withProvider.KeyProvider.Data().Set(data, sizeof data);
        ws_.kernel().UserDb->PutUser(withProvider);
        user_.UserToPublic(record_);
    }

    // KVXUserSetKeys into a record full of 0xEE; the status.
    std::pair<int, int> setKeys(int& result) {
        // Any byte that still reads 0xEE after the call was not written by it. This is how the
        // tests tell an untouched field from one set to zero.
        std::memset(&keys_, 0xEE, sizeof keys_);
        tdKVXVALIDATE status{};
        result = KVXUserSetKeys(&record_, &keys_, &status);
        return codeOf(status);
    }
    const std::uint8_t* keyBytes() const { return reinterpret_cast<const std::uint8_t*>(&keys_); }
    // Nothing but the size word written.
    bool onlySizeWritten() const {
        // The record is 528 bytes long and starts with its own size as a 16-bit word, so the bytes
        // from 2 to 527 must all still hold the fill.
        const std::uint8_t* k = keyBytes();
        return win::loadU16(k) == 528 &&
               std::all_of(k + 2, k + 528, [](std::uint8_t b) { return b == 0xEE; });
    }

    osv::testing::TempRoot root_;
    LogonWorkstation ws_;
    CKVXUSER user_;
    tdKVXUSER record_{};
    tdKVXUSERKEYS keys_{};
};

TEST_F(UserKeysTest, HandsOutThePublicKeyAndTheProvidersKeys) {
    auto provider = std::make_shared<FakeProvider>();
    // One key shorter than its field and one that fills it. Both fields take 128 bytes: the first
    // runs from 8 to 135, the second from 136 to 263, right up to the public key at 264.
    provider->first = 20;
    provider->second = 128;
    std::array<std::uint8_t, 16> askedFor{};
    // The class identifier is copied out so the test can check that the factory was asked for the
    // provider named in Vera's stored record.
    ProviderScope scope([&](const std::array<std::uint8_t, 16>& classId) {
        askedFor = classId;
        return provider;
    });
    ASSERT_EQ(ws_.logOn("vera", "Pass-1").first, 1);
    int result = 0;
    EXPECT_EQ(setKeys(result), std::make_pair(0, 0));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(askedFor[0], 0x7C);
    EXPECT_EQ(provider->seen, (Bytes{9, 8, 7}));

    const std::uint8_t* k = keyBytes();
    // Vera was added without a choice of key pair and so has pair 1. A test that needs another key
    // names it, as the one with Walt does.
    const Bytes& publicKey = userKeys(1).publicDer;
    EXPECT_EQ(win::loadU16(k), 528);
    EXPECT_EQ(win::loadU16(k + 2), publicKey.size());
    EXPECT_EQ(Bytes(k + 264, k + 264 + publicKey.size()), publicKey);
    EXPECT_EQ(win::loadU16(k + 4), 20);
    EXPECT_EQ(win::loadU16(k + 6), 128);
    EXPECT_EQ(k[8], 0xA1);
    EXPECT_EQ(k[8 + 19], 0xA1);
    EXPECT_EQ(k[8 + 20], 0xEE);  // beyond the first key: untouched
    EXPECT_EQ(k[136], 0xB1);
    // Byte 263, the last before the public key. A 128-byte key arrives whole and does not spill
    // into the next field.
    EXPECT_EQ(k[136 + 127], 0xB1);
}

TEST_F(UserKeysTest, RefusalsLeaveOnlyTheSizeWord) {
    auto provider = std::make_shared<FakeProvider>();
    // Captured by reference, so each row can swap the provider, or take it away with null, without
    // registering a new factory.
    std::shared_ptr<KeyProviderInterface> offered = provider;
    ProviderScope scope([&](const std::array<std::uint8_t, 16>&) { return offered; });
    int result = 0;

    // Nobody logged on.
    EXPECT_EQ(setKeys(result), std::make_pair(19, 0));
    EXPECT_EQ(result, 0);
    // The refusal without a logon has to be tested before this line. From here on Vera stays
    // logged on, so the later refusals have other causes.
    ASSERT_EQ(ws_.logOn("vera", "Pass-1").first, 1);

    struct Row {
        const char* what;
        bool available;
        std::int32_t result;
        std::uint16_t first, second;
        std::pair<int, int> status;
    };
    // The second status number is the low 16 bits of the provider's failure: 0x80070057 gives
    // 0x0057. A missing provider has no such result and gives 0. The length rows try 129, one more
    // than the field holds, and the largest value a 16-bit length can have.
    const Row rows[] = {
        {"no provider", false, 0, 16, 16, {1, 0}},
        {"the provider fails", true, static_cast<std::int32_t>(0x80070057u), 16, 16, {1, 0x0057}},
        {"not implemented", true, KeyProviderInterface::kNotImplemented, 16, 16, {1, 0x4001}},
        {"first key too long", true, 0, 129, 16, {7, 0}},
        {"second key too long", true, 0, 16, 0xFFFF, {7, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        offered = row.available ? provider : nullptr;
        provider->result = row.result;
        provider->first = row.first;
        provider->second = row.second;
        EXPECT_EQ(setKeys(result), row.status);
        EXPECT_EQ(result, 0);
        // In the last row the first key is a valid 16 bytes, yet it is not in the record either.
        // Both lengths are therefore checked before anything is copied.
        EXPECT_TRUE(onlySizeWritten());
    }

    // A public key wider than its 264-byte field.
    ws_.addUser({.name = "xena", .password = "Pass-1", .keyPair = generateKeyPair(2048)});
    storedUser(ws_.kernel(), "xena").UserToPublic(record_);
    // Back to a provider that works with short keys, so that only the public key can cause the
    // refusal.
    provider->first = provider->second = 16;
    provider->result = 0;
    EXPECT_EQ(setKeys(result), std::make_pair(7, 0));
    EXPECT_TRUE(onlySizeWritten());
}

TEST_F(UserKeysTest, AUserWithoutProviderDataNeedsNoProvider) {
    // Key pair 2 differs from Vera's pair 1. Since Vera is the one logged on, the check below
    // shows that the key comes from the user named in the request and not from the logon.
    ws_.addUser({.name = "walt", .password = "Pass-1", .keys = 2});
    storedUser(ws_.kernel(), "walt").UserToPublic(record_);
    ASSERT_EQ(ws_.logOn("vera", "Pass-1").first, 1);
    int result = 0;
    EXPECT_EQ(setKeys(result), std::make_pair(0, 0));
    EXPECT_EQ(result, 1);
    const std::uint8_t* k = keyBytes();
    EXPECT_EQ(win::loadU16(k + 2), userKeys(2).publicDer.size());
    // A caller who wants to read "no provider keys" from these lengths must clear the record
    // before the call, since the old content stays.
    EXPECT_EQ(win::loadU16(k + 4), 0xEEEE);  // no provider: its fields untouched
}

// ---- the internal users ------------------------------------------------------------------------

TEST(InternalUsers, LoadersReadTheirUserOrLeaveTheMemberAndClearTheFlag) {
    osv::testing::TempRoot root;
    // One internal user present and one absent, so both outcomes of a loader can be seen on the
    // same workstation.
    LogonWorkstation ws(LogonWorkstation::Options{.holder = false, .console = true});
    CKVXKernel& k = ws.kernel();

    LoadConsoleUser(k);
    EXPECT_EQ(k.ConsoleUserLoaded, 1);
    EXPECT_EQ(k.ConsoleUser.Name.Get(), "KVX_CONSOLE");
    EXPECT_EQ(k.ConsoleUser.Id, CKVXUUID(consoleUserIdentifier()));
    EXPECT_TRUE(k.ConsoleUser.PublicKeyObject);

    // No holder on this workstation.
    k.OtpUserLoaded = 1;
    LoadOtpUser(k);
    EXPECT_EQ(k.OtpUserLoaded, 0);
    EXPECT_TRUE(k.OtpUser.Name.IsEmpty());

    // The kernel user is read again, without its private key.
    ASSERT_FALSE(k.KernelUser.PrivateKey.IsEmpty());
    LoadKernelUser(k);
    EXPECT_EQ(k.KernelUser.Name.Get(), "KVX_KERNEL");
    EXPECT_TRUE(k.KernelUser.PrivateKey.IsEmpty());
    EXPECT_TRUE(k.KernelUser.PublicKeyObject);

    // A record whose signature does not check is not taken; the member
    // stays as it was.
    const std::string path = k.UserDb->FileName();
    Bytes file = fileBytes(path);
    const std::string name = "KVX_CONSOLE";
    auto at = std::search(file.begin(), file.end(), name.begin(), name.end());
    ASSERT_NE(at, file.end());
    // The record's data begins with the name, so the place where the name is found is byte 0 of
    // the data, and byte 150 lies within the description at 100 to 199.
    const std::size_t offset = static_cast<std::size_t>(at - file.begin()) + 150;  // inside the description
    patchFile(path, offset, Bytes{0x58});
    // A mark set in memory only. If the loader filled the member before checking the signature,
    // the mark would be overwritten.
    k.ConsoleUser.Description.Set("as it was");
    LoadConsoleUser(k);
    // After a failed load the member still holds the earlier user, so code that needs to know
    // whether the load worked must ask the flag and not the member.
    EXPECT_EQ(k.ConsoleUserLoaded, 0);
    EXPECT_EQ(k.ConsoleUser.Description.Get(), "as it was");

    // Without the user database nothing is read and nothing thrown.
    k.UserDb.reset();
    LoadKernelUser(k);
    LoadOtpUser(k);
    // The name is left from the load further up, so the failed call did not clear the member.
    EXPECT_EQ(k.KernelUser.Name.Get(), "KVX_KERNEL");
}

}  // namespace
}  // namespace osv::kvx::testing
