// Starting and stopping the library in a process (KVXIntlInit, KVXTerm and
// the kernel's Init and Term), with a kernel of the test's own in place of the
// library's.
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "platform/win/shared_memory.h"
#include "security-library/kernel/kernel_start.h"
#include "security-library/kernel/plugins.h"
#include "security-library/kernel/tests/openssl_records.h"

namespace osv::kvx::testing {
namespace {

// A kernel of the test's own, in place of the library's.
class LibraryStartTest : public ::testing::Test {
  protected:
    // replaceKernel hands back the kernel it displaces. From here on the exported functions work
    // on the test's own kernel, whose fields the tests can read directly.
    LibraryStartTest() : kernel_(std::make_unique<CKVXKernel>()) { previous_ = replaceKernel(kernel_.get()); }
    ~LibraryStartTest() override {
        // The hooks belong to the whole process, so they are taken out here; a failing step left
        // in place would cut short the starts of later tests.
        setInitStepHook(nullptr);
        setStartupLogonStep(nullptr);
        registerRecordConverter({});
        // Whatever a test left started is stopped before the kernel goes.
        while (kernel_->StartCount > 0) kernel_->Term();
        // The library's pointer is put back while kernel_ still lives: members are destroyed only
        // after this body has run, so the library never points to a kernel that is gone.
        replaceKernel(previous_);
    }

    CKVXKernel& kernel() { return *kernel_; }

    // The five database files, the directory settings and the signer
    // "KVX_KERNEL" (key pair 0), as an installed workstation has them.
    static void install() {
        // The workstation goes out of scope at the end of this function, so just its files are
        // left for the kernel under test to open.
        TestWorkstation ws;
        ws.installSigner();
    }

    // Makes "KVX_KERNEL" the kernel's current user, who signs what Term writes.
    void becomeSigner() {
        kernel().CurrentUser.Name.Set("KVX_KERNEL");
        TestWorkstation::giveKeys(kernel().CurrentUser, 0);
    }

    bool started() { return kernel().Initialised != 0; }
    // Counts databases that exist and are open. A 0 may therefore also mean that the objects were
    // made but found no files, which is why the tests use holdsNothing() to show that a stop has
    // let them go.
    int openDatabases() {
        int open = 0;
        CKVXDatabase* dbs[] = {kernel().UserDb.get(), kernel().MiniDb.get(), kernel().ConfigDb.get(),
                               kernel().HistoryDb.get(), kernel().DeleteListDb.get()};
        for (CKVXDatabase* db : dbs) open += db && db->IsOpen() ? 1 : 0;
        return open;
    }
    // Stricter than openDatabases() == 0: the database objects, the shared block, the encoder and
    // the random source must all have been given up.
    bool holdsNothing() {
        return !kernel().UserDb && !kernel().MiniDb && !kernel().ConfigDb && !kernel().HistoryDb &&
               !kernel().DeleteListDb && !kernel().SharedBlockMapping && !kernel().HasEncoder() &&
               !kernel().HasRandom();
    }

    osv::testing::TempRoot root_;
    std::unique_ptr<CKVXKernel> kernel_;
    CKVXKernel* previous_ = nullptr;
};

TEST_F(LibraryStartTest, OtherModesTouchNothing) {
    install();
    for (const std::int16_t mode : {0, 2, -1, 100}) {
        SCOPED_TRACE(mode);
        tdKVXVALIDATE status, untouched;
        // Filled with 0x5A instead of zeros, so that even a call which merely cleared the status
        // would be noticed by the comparison.
        std::memset(&status, 0x5A, sizeof status);
        untouched = status;
        EXPECT_EQ(KVXIntlInit(mode, &status), 0);
        EXPECT_EQ(std::memcmp(&status, &untouched, sizeof status), 0);
        EXPECT_FALSE(started());
        EXPECT_EQ(kernel().StartCount, 0);
        // A start in an unknown mode must not leave the shared block behind for other processes to
        // find.
        EXPECT_FALSE(win::SharedMemory::exists("KVXMAP.001"));
    }
}

// One row: the calls in order ('I' KVXIntlInit(1), 'T' KVXTerm) and, after
// each, the count of starts and whether the kernel is started with its five
// databases open.
struct StartStopCase {
    // counts needs one entry for each letter of calls; at() throws when a row is too short.
    const char* name;
    const char* calls;
    std::vector<int> counts;
};

class StartStopSequence : public LibraryStartTest, public ::testing::WithParamInterface<StartStopCase> {};

TEST_P(StartStopSequence, CountsStartsAndStopsOnTheLast) {
    install();
    const StartStopCase& c = GetParam();
    // For "IITTT" the count goes 1, 2, 1, 0, 0: the second stop leaves the kernel running, the
    // third stop of the row's five calls ends it only at 0, and a stop too many still returns 1
    // and does not take the count below zero.
    for (std::size_t i = 0; c.calls[i]; ++i) {
        SCOPED_TRACE(std::string("call ") + std::to_string(i) + " " + c.calls[i]);
        tdKVXVALIDATE status{};
        const int result = c.calls[i] == 'I' ? KVXIntlInit(1, &status) : KVXTerm(&status);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(status.code, 0);
        const int count = c.counts.at(i);
        EXPECT_EQ(kernel().StartCount, count);
        EXPECT_EQ(started(), count > 0);
        // Between the first start and the last stop the five databases stay open, whatever the
        // depth of the count.
        EXPECT_EQ(openDatabases(), count > 0 ? 5 : 0);
        if (count > 0) {
            EXPECT_TRUE(kernel().HasEncoder());
            EXPECT_TRUE(kernel().HasRandom());
            EXPECT_TRUE(kernel().SharedBlockMapping);
        } else {
            EXPECT_TRUE(holdsNothing());
        }
    }
}

// "three_deep" ends with a count of 1 on purpose of its last T being no final stop; the fixture's
// destructor does the remaining one.
INSTANTIATE_TEST_SUITE_P(Rows, StartStopSequence,
                         ::testing::Values(StartStopCase{"two_starts_two_stops", "IITTT", {1, 2, 1, 0, 0}},
                                           StartStopCase{"stop_before_start", "TIT", {0, 1, 0}},
                                           StartStopCase{"restart", "ITIT", {1, 0, 1, 0}},
                                           StartStopCase{"three_deep", "IIITTIT", {1, 2, 3, 2, 1, 2, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LibraryStartTest, WithoutDatabaseFilesTheKernelStartsAndReturnsZero) {
    // No installation: the directory settings fall back to the boot folder,
    // where no database lies.
    tdKVXVALIDATE status{};
    // A return of 0 does not mean that nothing was started: the kernel is up with a count of 1 and
    // its databases are closed, so the caller still owes a KVXTerm.
    EXPECT_EQ(KVXIntlInit(1, &status), 0);
    EXPECT_EQ(status.code, 0);  // nobody to take over, nothing reported
    EXPECT_TRUE(started());
    EXPECT_EQ(kernel().StartCount, 1);
    // What the installation needs is in place.
    EXPECT_TRUE(kernel().UserDb && kernel().MiniDb && kernel().ConfigDb && kernel().HistoryDb &&
                kernel().DeleteListDb);
    EXPECT_EQ(openDatabases(), 0);
    EXPECT_TRUE(kernel().HasEncoder());
    EXPECT_TRUE(kernel().HasRandom());
    CKVXWSConfig defaults;
    // Both are zeroed so that bytes the conversion does not write compare equal, and the memcmp
    // shows that a start without files keeps the default configuration.
    tdKVXWSCONFIG held{}, expected{};
    kernel().Config.WSConfigToPublic(held);
    defaults.WSConfigToPublic(expected);
    EXPECT_EQ(std::memcmp(&held, &expected, sizeof held), 0);
    // Record operations on the closed databases say so.
    tdKVXWSCONFIG cfg{};
    tdKVXVALIDATE read{};
    EXPECT_EQ(KVXWSConfigGet(&cfg, &read), 0);
    EXPECT_NE(read.code, 0);

    // An empty installation block names no folders: refused before
    // anything is written.
    tdKVXVALIDATE install{};
    std::vector<std::uint8_t> block(55953);
    EXPECT_EQ(KVXCreateNewKernel(block.data(), &install), 0);
    EXPECT_EQ(install.code, kBadArea);

    tdKVXVALIDATE stop{};
    // The stop returns 1 although the start it answers returned 0, and it gives up the closed
    // database objects too.
    EXPECT_EQ(KVXTerm(&stop), 1);
    EXPECT_FALSE(started());
    EXPECT_TRUE(holdsNothing());
}

TEST_F(LibraryStartTest, StartReadsTheStoredConfiguration) {
    {
        // The inner scope ends the workstation's use of the files before the kernel under test
        // starts on them.
        TestWorkstation ws;
        ws.installSigner();
        ws.kernel().Config.MinLength.Set(9);
        ASSERT_EQ(ws.config().PutRecord(ws.kernel().Config), 1);
    }
    tdKVXVALIDATE status{};
    ASSERT_EQ(KVXIntlInit(1, &status), 1);
    // The kernel was made with a configuration of its own, so the 9 can only have come from the
    // stored record.
    EXPECT_EQ(kernel().Config.MinLength.Get(), 9);
    EXPECT_EQ(kernel().Config.RecordNumber, 1);
}

TEST_F(LibraryStartTest, StopSavesTheSeedAsRecord2000SignedByTheCurrentUser) {
    install();
    tdKVXVALIDATE status{};
    ASSERT_EQ(KVXIntlInit(1, &status), 1);
    // Has to come between start and stop: KVXTerm signs the seed record with the current user's
    // keys, and without a signer it writes none, as the next test shows.
    becomeSigner();
    ASSERT_EQ(KVXTerm(&status), 1);

    TestWorkstation ws(false);
    std::vector<std::uint16_t> numbers;
    for (int ok = ws.config().FindFirst(); ok; ok = ws.config().FindNext()) {
        const Bytes slot(ws.config().RecordBuffer(), ws.config().RecordBuffer() + 8192);
        // The signature lies ahead of the data, so the positions below are counted from
        // sig.dataOffset and not from the start of the slot.
        const SlotSignature sig = checkSlotSignature(slot, userKeys(0).publicDer);
        const std::uint16_t number = static_cast<std::uint16_t>(numberAt(slot, sig.dataOffset + 319, 2));
        numbers.push_back(number);
        // Other records only contribute their number to the list; the signer and the seed's text
        // are checked on record 2000 alone.
        if (number != 2000) continue;
        EXPECT_EQ(sig.signer, "KVX_KERNEL");
        EXPECT_TRUE(sig.verifies);
        // The seed is text: nothing follows its first zero.
        const std::size_t text = sig.dataOffset + 58;
        // Looks for the first zero in the 255 bytes of the seed and requires zeros from there to
        // the end. A seed that fills the field has no zero, and the check then passes on an empty
        // range.
        const auto end = std::find(slot.begin() + long(text), slot.begin() + long(text + 255), 0);
        EXPECT_TRUE(std::all_of(end, slot.begin() + long(text + 255), [](std::uint8_t b) { return b == 0; }));
    }
    // Exactly one: the stop has neither left the seed out nor stored it twice.
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 2000), 1) << ::testing::PrintToString(numbers);
}

TEST_F(LibraryStartTest, StopWithNobodyToSignGoesOnWithoutTheSeed) {
    install();
    tdKVXVALIDATE status{};
    ASSERT_EQ(KVXIntlInit(1, &status), 1);
    // The only difference from the test before is the missing signer. The stop still succeeds and
    // reports nothing, and the missing record 2000 is the one trace of it.
    ASSERT_EQ(KVXTerm(&status), 1);
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(holdsNothing());
    TestWorkstation ws(false);
    std::array<std::uint8_t, kConfigRecordSize> record{};
    tdKVXVALIDATE read{};
    EXPECT_EQ(ws.config().GetRecord(2000, record, &read, 0), 0);
    EXPECT_EQ(read.code, kNotFound);
}

// ---- a start cut short ----------------------------------------------------------

enum class Failure { LibraryError, ErrorNumber, PlatformError, Memory };

struct FailureCase {
    int step;
    Failure failure;
};

// The hook is a plain function and cannot carry a case with it, so the step and the kind of
// failure reach it through these two globals, set before each start.
int gFailAtStep = 0;
Failure gFailure = Failure::LibraryError;

void failingStep(int step) {
    // The kernel calls the hook with the number of the step; the steps before the chosen one run
    // undisturbed, so there is something to undo.
    if (step != gFailAtStep) return;
    switch (gFailure) {
        case Failure::LibraryError:
            throw CKVXException(kFileSys, 2);
        case Failure::ErrorNumber:
            // An int is no std::exception, so a start that caught only those would let this one
            // out to the caller.
            throw 7;
        case Failure::PlatformError:
            throw std::system_error(std::make_error_code(std::errc::permission_denied));
        case Failure::Memory:
            throw std::bad_alloc();
    }
}

class StartCutShort : public LibraryStartTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartCutShort, KeepsNothingAndTheNextStartBeginsAfresh) {
    install();
    gFailAtStep = GetParam().step;
    gFailure = GetParam().failure;
    setInitStepHook(&failingStep);
    int logons = 0;
    // The logon step is a lambda without captures and so reaches the counter through a static
    // pointer, which is set again for each case because logons lives only as long as this run.
    static int* logonCount;
    logonCount = &logons;
    setStartupLogonStep([](CKVXKernel&, tdKVXVALIDATE*) { return ++*logonCount; });

    tdKVXVALIDATE status{};
    EXPECT_EQ(KVXIntlInit(1, &status), 0);
    // Only a memory exception reaches the caller; the start reports nothing
    // else.
    EXPECT_EQ(status.code, gFailure == Failure::Memory ? kMemory : 0);
    EXPECT_FALSE(started());
    EXPECT_EQ(kernel().StartCount, 0);
    EXPECT_TRUE(holdsNothing());
    EXPECT_EQ(logons, 0) << "the start-up logon needs what the start makes";

    // A stop owes nothing; the next start is whole.
    EXPECT_EQ(KVXTerm(&status), 1);
    setInitStepHook(nullptr);
    // A new status, because the first may still hold kMemory from the failed start.
    tdKVXVALIDATE again{};
    EXPECT_EQ(KVXIntlInit(1, &again), 1);
    EXPECT_EQ(again.code, 0);
    EXPECT_TRUE(started());
    EXPECT_EQ(kernel().StartCount, 1);
    EXPECT_EQ(openDatabases(), 5);
    EXPECT_EQ(logons, 1);
    EXPECT_EQ(KVXTerm(&again), 1);
    EXPECT_TRUE(holdsNothing());
}

std::vector<FailureCase> everyStepAndFailure() {
    std::vector<FailureCase> cases;
    // Steps 3 to 10 with four failures each give 8 x 4 = 32 cases.
    for (int step = 3; step <= 10; ++step)
        for (Failure f :
             {Failure::LibraryError, Failure::ErrorNumber, Failure::PlatformError, Failure::Memory})
            cases.push_back({step, f});
    return cases;
}

std::string failureCaseName(const ::testing::TestParamInfo<FailureCase>& info) {
    // The names stand in the order of the Failure enumerators, whose value is the index; a new
    // enumerator needs its name at the same place. Step 3 with Memory becomes "step3_memory".
    static const char* const kNames[] = {"library_error", "error_number", "platform_error", "memory"};
    return "step" + std::to_string(info.param.step) + "_" + kNames[static_cast<int>(info.param.failure)];
}

INSTANTIATE_TEST_SUITE_P(Steps, StartCutShort, ::testing::ValuesIn(everyStepAndFailure()), failureCaseName);

TEST_F(LibraryStartTest, StartUpLogonRunsWhenTheStartLeftItsPiecesEvenWithoutDatabases) {
    int logons = 0;
    static int* logonCount;
    logonCount = &logons;
    setStartupLogonStep([](CKVXKernel& k, tdKVXVALIDATE*) {
        // Checked inside the step, at the moment the logon runs: the pieces it needs are there
        // even though no database could be opened.
        EXPECT_TRUE(k.ReadyForLogon());
        return ++*logonCount;
    });
    tdKVXVALIDATE status{};
    EXPECT_EQ(KVXIntlInit(1, &status), 0);  // no database files
    EXPECT_EQ(logons, 1);
    // A second start runs it again (a start-up logon per KVXIntlInit).
    EXPECT_EQ(KVXIntlInit(1, &status), 1);
    EXPECT_EQ(logons, 2);
}

TEST_F(LibraryStartTest, StartLetsTheConverterPlugInGo) {
    int released = 0;
    static int* releaseCount;
    releaseCount = &released;
    // The first function would make the converter and here yields none, the second is told when
    // the plug-in is let go. The count shows one release for a start in mode 1 and no further one
    // for mode 0.
    registerRecordConverter([] { return std::unique_ptr<RecordConverter>(); }, [] { ++*releaseCount; });
    tdKVXVALIDATE status{};
    KVXIntlInit(1, &status);
    EXPECT_EQ(released, 1);
    KVXIntlInit(0, &status);
    EXPECT_EQ(released, 1);
}

// ---- the logon process's stop and the shared block ---------------------------------

struct BlockCase {
    const char* name;
    bool authenticatedHere;
    const char* blockNamesAtStop;  // who another process wrote into the block since; null: nobody
    int starts;                    // starts before the stops
    bool cleared;
};

class LogonProcessStop : public LibraryStartTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(LogonProcessStop, TakesItsUserOutOfTheBlockOnlyWhenItStillNamesThem) {
    install();
    const BlockCase& c = GetParam();
    // The test holds the block too, so it outlives the process's stop.
    auto block = SharedUserBlock::openOrCreate();
    tdKVXVALIDATE status{};
    for (int i = 0; i < c.starts; ++i) ASSERT_EQ(KVXIntlInit(1, &status), 1);
    // Supplies the keys with which the stop can sign its seed; the name is changed afterwards,
    // since what the block is compared with is ALICE.
    becomeSigner();
    kernel().CurrentUser.Name.Set("ALICE");
    kernel().CurrentUser.PasswordDigest->fill(0xA1);
    kernel().WriteSharedUser(kernel().CurrentUser);
    kernel().AuthenticatedHere = c.authenticatedHere ? 1 : 0;
    std::uint8_t expected = 0xA1;
    std::string expectedName = "ALICE";
    if (c.blockNamesAtStop) {
        std::array<std::uint8_t, 16> digest;
        // Stands for another process writing the block after this one did. The assignments inside
        // the calls also move the expected name and digest byte along, so 0xB2 is looked for if
        // the entry survives.
        digest.fill(expected = 0xB2);
        block->writeUser(expectedName = c.blockNamesAtStop, digest.data());
    }

    std::string name;
    SecureArray<16> held;
    // Only the stop that ends the kernel clears.
    for (int i = 1; i < c.starts; ++i) {
        ASSERT_EQ(KVXTerm(&status), 1);
        EXPECT_TRUE(block->readUser(name, held));
    }
    ASSERT_EQ(KVXTerm(&status), 1);
    const bool named = block->readUser(name, held);
    // The stop goes by the name and not the digest. ALICE with digest 0xB2 is still this process's
    // user after a password change elsewhere and is taken out; BOB is someone else's logon and
    // stays; a user merely taken over stays as well.
    EXPECT_EQ(named, !c.cleared);
    if (named) {
        EXPECT_EQ(name, expectedName);
        EXPECT_EQ((*held)[0], expected);
    } else {
        const auto snapshot = block->snapshot();
        EXPECT_TRUE(std::all_of(snapshot->passwordDigest.begin(), snapshot->passwordDigest.end(),
                                [](std::uint8_t b) { return b == 0; }));
        // Only the user is taken out: the block still gives a name for the user index, which
        // programs holding the block go on using.
        EXPECT_EQ(block->indexName(SharedIndex::User).substr(0, 3), "KVX");
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, LogonProcessStop,
                         ::testing::Values(BlockCase{"own_logon_still_named", true, nullptr, 1, true},
                                           BlockCase{"own_logon_after_a_password_change", true, "ALICE", 1,
                                                     true},
                                           BlockCase{"someone_else_logged_on_since", true, "BOB", 1, false},
                                           BlockCase{"user_taken_over", false, nullptr, 1, false},
                                           BlockCase{"two_starts", true, nullptr, 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace osv::kvx::testing
