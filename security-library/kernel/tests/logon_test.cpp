// The password logon (KVXUserAuthenticate), the start-up logon of a later
// process, KVXUserValidate and the loaders of the internal users.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/win/clock.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/core/status.h"
#include "security-library/kernel/database_lock.h"
#include "security-library/kernel/key_areas.h"
#include "security-library/kernel/logon.h"
#include "security-library/kernel/password_digest.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/kernel/tests/support/logon_workstation.h"

namespace osv::kvx::testing {
namespace {

using namespace std::chrono_literals;

std::pair<int, int> codeOf(const tdKVXVALIDATE& status) {
    return {status.code, status.reason};
}

// The shared block as another process sees it.
std::string sharedUserName() {
    auto block = SharedUserBlock::openOrCreate();
    std::string name;
    SecureArray<16> digest;
    return block->readUser(name, digest) ? name : std::string();
}

CKVXPASSHASH digestOf(std::string_view password, bool caseSensitive) {
    CKVXUSER user;
    user.CaseSensitive.Set(caseSensitive ? 1 : 0);
    CKVXPASSWORD p;
    p.Set(password);
    CKVXPASSHASH digest;
    PasswordDigest(p, user, digest);
    return digest;
}

class LogonTest : public ::testing::Test {
  protected:
    LogonWorkstation& ws() { return *ws_; }
    CKVXKernel& kernel() { return ws_->kernel(); }

    osv::testing::TempRoot root_;
    std::unique_ptr<LogonWorkstation> ws_ = std::make_unique<LogonWorkstation>();
};

TEST_F(LogonTest, APasswordLogonMakesTheUserCurrentAndNamesItForLaterProcesses) {
    ws().addUser({.name = "alice", .password = "Secret-1"});
    const auto [result, status] = ws().logOn("Alice", "Secret-1");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(codeOf(status), std::make_pair(0, 0));
    EXPECT_EQ(kernel().CurrentUser.Name.Get(), "ALICE");
    EXPECT_EQ(kernel().LoggedOn, 1);
    EXPECT_EQ(kernel().OwnLogon, 1);
    EXPECT_FALSE(kernel().CurrentUser.PrivateKey.IsEmpty());
    EXPECT_TRUE(kernel().CurrentUser.PrivateKeyObject);
    // The workstation key came back out of the user's area.
    EXPECT_FALSE(kernel().WorkstationKey.IsZero());
    // A secondary user holds no kernel private key.
    EXPECT_TRUE(kernel().KernelUser.PrivateKey.IsEmpty());
    EXPECT_EQ(kernel().OtpUserLoaded, 1);
    EXPECT_EQ(kernel().ConsoleUserLoaded, 1);

    auto block = SharedUserBlock::openOrCreate();
    std::string name;
    SecureArray<16> digest;
    ASSERT_TRUE(block->readUser(name, digest));
    EXPECT_EQ(name, "ALICE");
    EXPECT_TRUE(SameDigest(digest->data(), digestOf("Secret-1", false)->data()));
    std::string last;
    kernel().ConfigDb->GetText(last, 1007);
    EXPECT_EQ(last, "ALICE");
}

TEST_F(LogonTest, FailuresReachTheCallerAsCode9WithTheInnerReason) {
    ws().addUser({.name = "bob", .password = "Right-1"});
    ws().addUser({.name = "off", .password = "Right-1", .disabled = true});

    // Unknown user: no mini record.
    auto [result, status] = ws().logOn("nobody", "Right-1");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(codeOf(status), std::make_pair(9, 0));

    // A wrong password unseals garbage, which does not decode as a private
    // key: the toolkit's error number comes along.
    std::tie(result, status) = ws().logOn("bob", "Wrong-1");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(status.code, 9);
    EXPECT_GE(status.reason, 512);
    EXPECT_LE(status.reason, 545);
    EXPECT_EQ(kernel().LoggedOn, 0);

    std::tie(result, status) = ws().logOn("off", "Right-1");
    EXPECT_EQ(codeOf(status), std::make_pair(9, 0));

    // A password field without a terminator is no password.
    tdKVXLOGON request{};
    std::copy_n("BOB", 3, request.name);
    std::fill(std::begin(request.password), std::end(request.password), 'x');
    tdKVXVALIDATE s{};
    EXPECT_EQ(KVXUserAuthenticate(&request, &s), 0);
    EXPECT_EQ(codeOf(s), std::make_pair(9, 78));

    // Nobody was logged on and nobody named in the meantime.
    EXPECT_EQ(sharedUserName(), "");
    std::tie(result, status) = ws().logOn("bob", "Right-1");
    EXPECT_EQ(result, 1);
}

TEST_F(LogonTest, AnEmptyAreaIsCode26InsideAndReachesTheCallerAs9) {
    CKVXUSER user = ws().addUser({.name = "carol", .password = "Pass-1"});
    user.SecondKeyUnderPassword.Free();
    kernel().MiniDb->PutMini(user);
    const auto [result, status] = ws().logOn("carol", "Pass-1");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(codeOf(status), std::make_pair(9, 0));
    // Inside it is 26: the unsealing says so itself.
    CKVXUSER probe = storedUser(kernel(), "carol");
    tdKVXVALIDATE read{};
    ASSERT_TRUE(kernel().MiniDb->GetMini(probe, &read, 1));
    probe.PasswordDigest = digestOf("Pass-1", false);
    EXPECT_EQ(thrown([&] { UnsealByPassword(kernel(), probe); }), std::make_pair(26, 0));
}

TEST_F(LogonTest, ASecondLogonInTheSameProcessIsRefusedForAnyUser) {
    ws().addUser({.name = "dave", .password = "Pass-1"});
    ws().addUser({.name = "erin", .password = "Pass-2"});
    ASSERT_EQ(ws().logOn("dave", "Pass-1").first, 1);
    for (const auto& [name, password] : {std::pair{"dave", "Pass-1"}, std::pair{"erin", "Pass-2"}}) {
        const auto [result, status] = ws().logOn(name, password);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(codeOf(status), std::make_pair(9, 0));
    }
    EXPECT_EQ(kernel().CurrentUser.Name.Get(), "DAVE");
}

TEST_F(LogonTest, SuperAndPrimaryUsersUnsealTheKernelPrivateKey) {
    ws().addUser({.name = "root", .password = "Pass-1", .userClass = 4001});
    ASSERT_EQ(ws().logOn("root", "Pass-1").first, 1);
    ASSERT_FALSE(kernel().KernelUser.PrivateKey.IsEmpty());
    const Bytes kernelKey(kernel().KernelUser.PrivateKey.GetBytes().GetPointer(),
                          kernel().KernelUser.PrivateKey.GetBytes().GetPointer() +
                              kernel().KernelUser.PrivateKey.GetBytes().GetLength());
    EXPECT_EQ(kernelKey, userKeys(kKernelKeys).privateDer);
}

}  // namespace
}  // namespace osv::kvx::testing
