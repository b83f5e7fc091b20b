// The password logon (KVXUserAuthenticate), the start-up logon of a later
// process, KVXUserValidate and the loaders of the internal users.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/win/clock.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/core/status.h"
#include "security-library/kernel/database_lock.h"
#include "security-library/kernel/key_areas.h"
#include "security-library/kernel/logon.h"
#include "security-library/kernel/otp.h"
#include "security-library/kernel/password_digest.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/kernel/tests/support/logon_workstation.h"

namespace osv::kvx::testing {
namespace {

using namespace std::chrono_literals;

// The shared block as another process sees it.
std::string sharedUserName() {
    // Opens the block itself instead of using the kernel's mapping, so it sees only what has
    // really been published. The digest is dropped, and an empty string means that readUser found
    // nobody named.
    auto block = SharedUserBlock::openOrCreate();
    std::string name;
    SecureArray<16> digest;
    return block->readUser(name, digest) ? name : std::string();
}

// The user object carries nothing but the case flag, so comparing this digest with one the logon
// published works only while password and flag alone decide the digest.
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

    // Declared before ws_, so the temporary root is set up before the workstation is built and is
    // removed only after the workstation has been destroyed.
    osv::testing::TempRoot root_;
    std::unique_ptr<LogonWorkstation> ws_ = std::make_unique<LogonWorkstation>();
};

TEST_F(LogonTest, APasswordLogonMakesTheUserCurrentAndNamesItForLaterProcesses) {
    ws().addUser({.name = "alice", .password = "Secret-1"});
    // The name is typed in another case than it was added in. Both forms lead to the same record,
    // and the kernel, the shared block and the configuration then hold it as ALICE.
    const auto [result, status] = ws().logOn("Alice", "Secret-1");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(codeOf(status), std::make_pair(0, 0));
    EXPECT_EQ(kernel().CurrentUser.Name.Get(), "ALICE");
    EXPECT_EQ(kernel().LoggedOn, 1);
    // Set only where the logon was made with the password. A process that takes the user over has
    // LoggedOn 1 but keeps this at 0.
    EXPECT_EQ(kernel().AuthenticatedHere, 1);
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
    // The published digest must equal the one the password gives, because a later process has no
    // password and unseals the user's keys with this value alone.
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
    // KVXUserAuthenticate replaces the inner code by 9 but lets the reason through. The same
    // failure shows as code 3 with the same range of reasons in StartupLogon and KVXUserValidate.
    // The reason is tested as a range because it depends on where decoding the garbage stops.
    EXPECT_EQ(status.code, 9);
    EXPECT_GE(status.reason, 512);
    EXPECT_LE(status.reason, 545);
    EXPECT_EQ(kernel().LoggedOn, 0);

    std::tie(result, status) = ws().logOn("off", "Right-1");
    // The same pair as for an unknown name, so the caller cannot tell a disabled user from a
    // missing one.
    EXPECT_EQ(codeOf(status), std::make_pair(9, 0));

    // A password field without a terminator is no password.
    tdKVXLOGON request{};
    std::copy_n("BOB", 3, request.name);
    // The request was zeroed, so the three letters of the name are followed by a terminator.
    // Filling the whole password array leaves it without one.
    std::fill(std::begin(request.password), std::end(request.password), 'x');
    tdKVXVALIDATE s{};
    EXPECT_EQ(KVXUserAuthenticate(&request, &s), 0);
    EXPECT_EQ(codeOf(s), std::make_pair(9, 78));

    // Nobody was logged on and nobody named in the meantime.
    EXPECT_EQ(sharedUserName(), "");
    // A failed attempt that had left somebody logged on would make this one end with 9/20 instead
    // of success.
    std::tie(result, status) = ws().logOn("bob", "Right-1");
    EXPECT_EQ(result, 1);
}

TEST_F(LogonTest, AnEmptyAreaIsCode26InsideAndReachesTheCallerAs9) {
    CKVXUSER user = ws().addUser({.name = "carol", .password = "Pass-1"});
    user.SecondKeyUnderPassword.Free();
    // Writes the emptied area over the mini record that addUser stored. The logon unseals from
    // that record, so changing the local object alone would have no effect.
    kernel().MiniDb->PutMini(user);
    const auto [result, status] = ws().logOn("carol", "Pass-1");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(codeOf(status), std::make_pair(9, 0));
    // Inside it is 26: the unsealing says so itself.
    CKVXUSER probe = storedUser(kernel(), "carol");
    tdKVXVALIDATE read{};
    ASSERT_TRUE(kernel().MiniDb->GetMini(probe, &read, 1));
    // The mini record supplies the sealed areas and the digest comes from the typed password, so
    // it is put in by hand before unsealing. With the right digest in place, the empty area is the
    // only thing left to fail.
    probe.PasswordDigest = digestOf("Pass-1", false);
    EXPECT_EQ(thrown([&] { UnsealByPassword(kernel(), probe); }), std::make_pair(26, 0));
}

TEST_F(LogonTest, ASecondLogonInTheSameProcessIsRefusedForAnyUser) {
    ws().addUser({.name = "dave", .password = "Pass-1"});
    ws().addUser({.name = "erin", .password = "Pass-2"});
    ASSERT_EQ(ws().logOn("dave", "Pass-1").first, 1);
    // Both passwords are right, so reason 20 can only come from the check for a user already
    // logged on. Dave himself is refused just like Erin.
    for (const auto& [name, password] : {std::pair{"dave", "Pass-1"}, std::pair{"erin", "Pass-2"}}) {
        const auto [result, status] = ws().logOn(name, password);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(codeOf(status), std::make_pair(9, 20));
    }
    EXPECT_EQ(kernel().CurrentUser.Name.Get(), "DAVE");
}

TEST_F(LogonTest, SuperAndPrimaryUsersUnsealTheKernelPrivateKey) {
    ws().addUser({.name = "root", .password = "Pass-1", .userClass = 4001});
    ASSERT_EQ(ws().logOn("root", "Pass-1").first, 1);
    ASSERT_FALSE(kernel().KernelUser.PrivateKey.IsEmpty());
    // Copied out by pointer and length into a plain byte vector, so that the comparison below
    // covers the content and the length of the key.
    const Bytes kernelKey(kernel().KernelUser.PrivateKey.GetBytes().GetPointer(),
                          kernel().KernelUser.PrivateKey.GetBytes().GetPointer() +
                              kernel().KernelUser.PrivateKey.GetBytes().GetLength());
    EXPECT_EQ(kernelKey, userKeys(kKernelKeys).privateDer);
}

// ---- the start-up logon of a later process ----------------------------------------------

TEST_F(LogonTest, ALaterProcessTakesTheUserOverByNameAndDigest) {
    ws().addUser({.name = "frank", .password = "Pass-1", .userClass = 4002});
    ASSERT_EQ(ws().logOn("frank", "Pass-1").first, 1);
    // Taken after the password logon, which stamps the last logon, and before the takeover, so a
    // difference later on could only come from StartupLogon.
    const CKVXUSER stored = storedUser(kernel(), "frank");

    // The kernel starts again with nobody logged on while the shared block still names FRANK with
    // his digest. That entry is all StartupLogon has to work from.
    ws().newProcess();
    EXPECT_EQ(kernel().LoggedOn, 0);
    tdKVXVALIDATE status{};
    EXPECT_EQ(StartupLogon(kernel(), &status), 1);
    EXPECT_EQ(codeOf(status), std::make_pair(0, 0)) << status.code << "/" << status.reason;
    EXPECT_EQ(kernel().CurrentUser.Name.Get(), "FRANK");
    EXPECT_EQ(kernel().LoggedOn, 1);
    // Taken over, not made here: this process does not end the session.
    EXPECT_EQ(kernel().AuthenticatedHere, 0);
    EXPECT_FALSE(kernel().CurrentUser.PrivateKey.IsEmpty());
    EXPECT_FALSE(kernel().KernelUser.PrivateKey.IsEmpty());  // a primary user
    EXPECT_FALSE(kernel().WorkstationKey.IsZero());
    EXPECT_EQ(kernel().OtpUserLoaded, 1);

    // Nothing was stored: no ageing, no last logon.
    const CKVXUSER after = storedUser(kernel(), "frank");
    EXPECT_EQ(after.LastLogonDate.Time(), stored.LastLogonDate.Time());

    // And it cannot log on again itself.
    const auto [result, again] = ws().logOn("frank", "Pass-1");
    EXPECT_EQ(result, 0);
    // Being logged on is what counts here, not how it came about: a user taken over blocks a
    // further logon with reason 20 just as one who typed the password does.
    EXPECT_EQ(codeOf(again), std::make_pair(9, 20));
}

TEST_F(LogonTest, AStartupLogonThatCannotUnsealReportsAndLogsNobodyOn) {
    ws().addUser({.name = "gina", .password = "Pass-1"});
    // Nobody named: nothing happens, the status stays as it was.
    ws().newProcess();
    tdKVXVALIDATE status{};
    // A marker value. Finding 77 afterwards shows that StartupLogon leaves the status alone when
    // nobody is named, so callers must go by the return value and not expect a cleared status.
    status.code = 77;
    EXPECT_EQ(StartupLogon(kernel(), &status), 0);
    EXPECT_EQ(status.code, 77);

    // A digest that does not unseal.
    kernel().MapSharedBlock().writeUser("GINA", digestOf("Wrong-1", false)->data());
    status = {};
    EXPECT_EQ(StartupLogon(kernel(), &status), 0);
    // The code of the unsealing arrives unchanged here, whereas the password logon would turn it
    // into 9.
    EXPECT_EQ(status.code, 3);
    EXPECT_GE(status.reason, 512);
    EXPECT_EQ(kernel().LoggedOn, 0);
    // A failed takeover must not leave the name it read from the block behind in CurrentUser.
    EXPECT_TRUE(kernel().CurrentUser.Name.IsEmpty());

    // A name the user-name check refuses.
    kernel().MapSharedBlock().writeUser(std::string(100, 'x'), digestOf("Pass-1", false)->data());
    EXPECT_EQ(StartupLogon(kernel(), &status), 0);
    EXPECT_EQ(kernel().LoggedOn, 0);

    // The right digest, through the form the library's start runs.
    kernel().MapSharedBlock().writeUser("GINA", digestOf("Pass-1", false)->data());
    // The leading colons pick the function at global scope, which takes no status. It succeeds
    // after the two refusals above, so those left nothing in the kernel that blocks a later
    // attempt.
    EXPECT_EQ(::StartupLogon(kernel()), 1);
    EXPECT_EQ(kernel().CurrentUser.Name.Get(), "GINA");
    EXPECT_EQ(kernel().LoggedOn, 1);
}

// The logon names its user in the shared block only once the user's records
// are stored: a process started while the logon waits for the user database
// must not take over a logon that may still fail.
TEST_F(LogonTest, TheSharedBlockNamesTheUserOnlyAfterItsRecordsAreStored) {
    ws().addUser({.name = "hank", .password = "Pass-1"});
    DatabaseLockFile reader;
    reader.open(kernel().UserDb->FileName());
    reader.lockShared();  // readers pass, the logon's store waits
    // Neither 0 nor 1, the two results a logon returns, so -1 means that the thread has not
    // finished. It is atomic because both threads use it.
    std::atomic<int> result{-1};
    std::thread logon([&] { result = ws().logOn("hank", "Pass-1").first; });
    // Time for the logon to reach its store and wait there. A slow machine cannot make the test
    // fail, since both expectations below also hold while the logon is still on its way.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(result.load(), -1);
    EXPECT_EQ(sharedUserName(), "");
    // Must come before the join: the logon waits for this lock, and joining first would wait for
    // ever.
    reader.unlock();
    logon.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(sharedUserName(), "HANK");
}

// ---- KVXUserValidate -------------------------------------------------------------------------

TEST_F(LogonTest, ValidateUnsealsWithThePasswordTypedAgain) {
    char password[] = "Pass-1";
    char wrong[] = "Pass-2";
    ws().addUser({.name = "ivy", .password = "Pass-1", .userClass = 4001});
    ws().newProcess();
    tdKVXVALIDATE status{};
    EXPECT_EQ(KVXUserValidate(password, &status), 0);
    EXPECT_EQ(codeOf(status), std::make_pair(19, 0));  // nobody current

    ASSERT_EQ(ws().logOn("ivy", "Pass-1").first, 1);

    status = {};
    EXPECT_EQ(KVXUserValidate(password, &status), 1);
    EXPECT_EQ(kernel().CurrentUser.Name.Get(), "IVY");
    EXPECT_FALSE(kernel().KernelUser.PrivateKey.IsEmpty());

    // Not mapped to 9: the unsealing's own failure.
    EXPECT_EQ(KVXUserValidate(wrong, &status), 0);
    // The code stays 3 here, while the same wrong password at a logon gives 9. A failed validation
    // also leaves the current user logged on, as the name check below shows.
    EXPECT_EQ(status.code, 3);
    EXPECT_GE(status.reason, 512);
    EXPECT_EQ(kernel().CurrentUser.Name.Get(), "IVY");

    // Without the mini record: 9.
    kernel().MiniDb->DeleteByName("IVY");
    EXPECT_EQ(KVXUserValidate(password, &status), 0);
    EXPECT_EQ(codeOf(status), std::make_pair(9, 0));
}

// ---- the one-time-password response --------------------------------------------------------

class ResponseReadScope {
  public:
    explicit ResponseReadScope(OtpResponseRead read) { registerOtpResponseRead(std::move(read)); }
    // The registered read outlives a single test, so it has to be put back, or later logons would
    // call a lambda whose captured locals are gone. It restores the library's read, not whatever
    // was registered before, so these scopes do not nest.
    ~ResponseReadScope() { registerOtpResponseRead(libraryResponseRead()); }
};

TEST_F(LogonTest, AResponseLogonGoesToTheResponseReadAfterTheDisabledCheck) {
    ws().addUser({.name = "kim", .password = "Pass-1"});
    ws().addUser({.name = "lou", .password = "Pass-1", .disabled = true});

    // The library's own response read refuses what is too short to be a
    // response.
    auto [result, status] = ws().logOnWithResponse("kim", "ABCD EFGH");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(codeOf(status), std::make_pair(9, 0));

    // The lambda holds these variables by reference. They are declared before the scope, so the
    // scope is destroyed first and the lambda is no longer registered when they go.
    int calls = 0;
    std::string seenName, seenResponse;
    std::int16_t failWith = 0;
    ResponseReadScope scope([&](CKVXKernel& k, std::string_view name, std::string_view response) {
        ++calls;
        seenName = name;
        seenResponse = response;
        // Comes after the counting, so failed calls are included in calls. When it is 0, the two
        // lines below do what a successful read has to do: set the current user and mark the
        // kernel as logged on.
        if (failWith) raise(failWith);
        k.CurrentUser = storedUser(k, name);
        k.LoggedOn = 1;
    });

    // A disabled user never reaches it.
    std::tie(result, status) = ws().logOnWithResponse("lou", "ABCD EFGH");
    EXPECT_EQ(codeOf(status), std::make_pair(9, 0));
    EXPECT_EQ(calls, 0);

    // Its failures: 41 (too old) is kept, the rest become 9.
    failWith = kOtpTimeout;
    std::tie(result, status) = ws().logOnWithResponse("kim", "ABCD EFGH");
    EXPECT_EQ(codeOf(status), std::make_pair(41, 0));
    failWith = kNotFound;
    std::tie(result, status) = ws().logOnWithResponse("kim", "ABCD EFGH");
    EXPECT_EQ(codeOf(status), std::make_pair(9, 0));

    failWith = 0;
    std::tie(result, status) = ws().logOnWithResponse("kim", "ABCD EFGH");
    EXPECT_EQ(result, 0);
    // The result is 0 although Kim is logged on: 27 with 2007 asks for a new password, the same
    // pair a one-time or must-change password gives.
    EXPECT_EQ(codeOf(status), std::make_pair(27, 2007));
    // The name reaches the read folded to upper case, while the response arrives as typed, with
    // its blank.
    EXPECT_EQ(seenName, "KIM");
    EXPECT_EQ(seenResponse, "ABCD EFGH");
    EXPECT_EQ(kernel().CurrentUser.Name.Get(), "KIM");
    // Counts the timeout, the not-found and the successful attempt. The first try went to the
    // library's own read, and the disabled user was stopped before any read.
    EXPECT_EQ(calls, 3);
    // Nobody is named in the shared block by a response logon.
    EXPECT_EQ(kernel().AuthenticatedHere, 0);
    EXPECT_EQ(sharedUserName(), "");
}

// ---- ageing and the class rules ---------------------------------------------------------------

struct Outcome3 {
    int result;
    int code;
    int reason;
    bool disabledAfter;
    int countAfter;  // grace logons, or for the guest the guest logons left
};

struct AgeingCase {
    const char* what;
    UserToAdd user;
    int days;  // password age at the first logon
    std::vector<Outcome3> logons;
    // Adds a second user of class 4001 before the tested one. A primary user whose grace logons
    // run out is disabled only when such a user exists.
    bool withSuperUser = false;
};

class AgeingTest : public ::testing::TestWithParam<AgeingCase> {
  protected:
    osv::testing::TempRoot root_;
    osv::win::FakeClock clock_{osv::win::WallTime(std::chrono::seconds(1709294400))};  // 2024-03-01 12:00 UTC
    // The fake clock is in force before the workstation is built and until after it is destroyed,
    // so no date written by the test comes from the real clock.
    osv::win::ScopedClock scope_{clock_};
    LogonWorkstation ws_;
};

TEST_P(AgeingTest, LogonsInARow) {
    const AgeingCase& c = GetParam();
    CKVXKernel& k = ws_.kernel();
    // Minimum life 30 days, maximum 90.
    k.Config.MinLife.Set(30);
    k.Config.MaxLife.Set(90);
    // The limits are stored before any user is added. The password's age then starts at the fake
    // clock's present time and grows with the advance below.
    ws_.storeConfig();
    if (c.withSuperUser) ws_.addUser({.name = "super", .password = "Super-1", .userClass = 4001, .keys = 2});
    ws_.addUser(c.user);
    // The extra minute puts the age just past the full number of days: 91 days and a minute is
    // over the maximum of 90, and 40 days and a minute lies between the minimum of 30 and the
    // maximum.
    clock_.advance(std::chrono::hours(24 * c.days) + 1min);

    for (std::size_t i = 0; i < c.logons.size(); ++i) {
        SCOPED_TRACE("logon " + std::to_string(i + 1));
        const Outcome3& want = c.logons[i];
        // Without this the second round would end with 9/20, because a process accepts only one
        // logon. The stored counters and the disabled flag are kept, and the rows depend on them.
        ws_.forgetLogon();
        const auto [result, status] = ws_.logOn(c.user.name, c.user.password);
        EXPECT_EQ(result, want.result);
        EXPECT_EQ(codeOf(status), std::make_pair(want.code, want.reason));
        const CKVXUSER stored = storedUser(k, c.user.name);
        EXPECT_EQ(stored.Disabled.IsSet(), want.disabledAfter);
        // Guests of class 4004 use up guest logons, other classes grace logons. With 2 grace
        // logons at 91 days, the first logon leaves 1, the second leaves 0 and disables the user,
        // the third is refused. A guest with 1 left stays enabled when it drops to 0 and is
        // disabled by the logon after that.
        const int count = c.user.userClass == 4004 ? stored.GuestLogons.Get() : stored.Grace.Get();
        EXPECT_EQ(count, want.countAfter);
        // Code 27 comes with result 0, yet the user is logged on and must only change the
        // password. Callers therefore have to look at the code before treating 0 as a refusal.
        if (want.code == 0 || want.code == 27) {
            // Logged on either way, with the last logon stamped now.
            EXPECT_EQ(k.LoggedOn, 1);
            EXPECT_EQ(k.CurrentUser.Name.Get(), stored.Name.Get());
            // Exact equality works because the fake clock stands still between the logon and this
            // line.
            EXPECT_EQ(stored.LastLogonDate.Time(), CKVXDATE().Time());
        }
        // Gives each logon its own time, so a stamp left over from the round before would be
        // noticed. An hour is too little to carry these rows over a limit counted in days.
        clock_.advance(1h);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Logon, AgeingTest, ::testing::Values(
    AgeingCase{"young password", {.name = "s1", .password = "Pass-1"}, 10,
               {{1, 0, 0, false, 0}}},
    AgeingCase{"past minimum life", {.name = "s2", .password = "Pass-1"}, 40,
               {{0, 27, 2003, false, 0}}},
    AgeingCase{"grace logons run out", {.name = "s3", .password = "Pass-1", .grace = 2}, 91,
               {{0, 27, 2003, false, 1}, {0, 27, 2008, true, 0}, {0, 9, 0, true, 0}}},
    AgeingCase{"super user never ages", {.name = "su", .password = "Pass-1", .userClass = 4001}, 91,
               {{1, 0, 0, false, 0}, {1, 0, 0, false, 0}}},
    AgeingCase{"guest logons counted down",
               {.name = "guest", .password = "Pass-1", .userClass = 4004, .guestLogons = 1}, 0,
               {{1, 0, 0, false, 0}, {1, 0, 0, true, 0}, {0, 9, 0, true, 0}}},
    AgeingCase{"primary stays enabled without a super user",
               {.name = "pri", .password = "Pass-1", .userClass = 4002, .grace = 1}, 91,
               {{0, 27, 2008, false, 0}, {0, 27, 2008, false, 0}}},
    AgeingCase{"primary disabled when a super user exists",
               {.name = "pri", .password = "Pass-1", .userClass = 4002, .grace = 1}, 91,
               {{0, 27, 2008, true, 0}, {0, 9, 0, true, 0}}, true},
    AgeingCase{"a disabled primary is refused before the class rule",
               {.name = "pri", .password = "Pass-1", .userClass = 4002, .disabled = true}, 0,
               {{0, 9, 0, true, 0}}},
    AgeingCase{"must change", {.name = "s4", .password = "Pass-1", .mustChange = true}, 0,
               {{0, 27, 2007, false, 0}}},
    AgeingCase{"one-time password", {.name = "s5", .password = "Pass-1", .oneTime = true}, 0,
               {{0, 27, 2007, false, 0}}},
    AgeingCase{"primary must change", {.name = "p2", .password = "Pass-1", .userClass = 4002, .mustChange = true}, 0,
               {{0, 27, 2007, false, 0}}}
), [](const ::testing::TestParamInfo<AgeingCase>& info) {
    std::string name = info.param.what;
    // GoogleTest accepts only letters, digits and underscores here, so "past minimum life" becomes
    // past_minimum_life. The cast matters because isalnum is undefined for negative char values.
    for (char& ch : name) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});
// clang-format on

TEST_F(LogonTest, ChangedRulesAskForANewPasswordWhenItNoLongerMeetsThem) {
    // The configuration of the fixture: not case-sensitive, minimum length 6.
    ws().addUser({.name = "mia", .password = "seven77"});
    // This password has 12 characters and Mia's has 7, so both meet the minimum of 6 but only this
    // one meets the raised minimum of 10.
    ws().addUser({.name = "ned", .password = "eleven-chars"});

    struct Row {
        const char* what;
        // Changes the kernel's configuration in memory only. The users stay as they were stored
        // under the original rules, which is what makes the typed password fall short of the new
        // ones.
        std::function<void(CKVXWSConfig&)> change;
        const char* user;
        const char* password;
        std::pair<int, int> status;
    };
    const Row rows[] = {
        {"unchanged", [](CKVXWSConfig&) {}, "mia", "seven77", {0, 0}},
        {"longer minimum, password too short",
         [](CKVXWSConfig& c) { c.MinLength.Set(10); },
         "mia",
         "seven77",
         {27, 2006}},
        {"longer minimum, password long enough",
         [](CKVXWSConfig& c) { c.MinLength.Set(10); },
         "ned",
         "eleven-chars",
         {0, 0}},
        {"letters and digits, password has both",
         [](CKVXWSConfig& c) { c.LettersAndDigits.Set(1); },
         "mia",
         "seven77",
         {0, 0}},
        {"mixed case, folded password",
         [](CKVXWSConfig& c) { c.MixedCase.Set(1); },
         "ned",
         "eleven-chars",
         {27, 2006}},
        {"case sensitivity switched on",
         [](CKVXWSConfig& c) { c.CaseSensitive.Set(1); },
         "ned",
         "eleven-chars",
         {27, 2006}},
    };
    // A copy, not a reference, so that each row starts from the same rules. If changes piled up,
    // the minimum of 10 would still hold in the letters-and-digits row and Mia's 7 characters
    // would give 27/2006 there instead of 0/0.
    const CKVXWSConfig original = kernel().Config;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        kernel().Config = original;
        row.change(kernel().Config);
        ws().forgetLogon();
        const auto [result, status] = ws().logOn(row.user, row.password);
        EXPECT_EQ(codeOf(status), row.status);
        // The expected result follows from the code: 0 goes with result 1, and 27 with result 0.
        EXPECT_EQ(result, row.status.first == 0 ? 1 : 0);
    }
}
}  // namespace
}  // namespace osv::kvx::testing
