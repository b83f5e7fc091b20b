// The audit client: the boot-time audit file, the start and the switch of
// auditing, and the events reaching the audit log through the audit log
// library (read back with its own reader).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "audit-log-library/trelmark.h"
#include "platform/win/named_mutex.h"
#include "platform/win/single_instance.h"
#include "security-library/kernel/audit_client.h"
#include "security-library/kernel/boot_audit_file.h"
#include "security-library/kernel/library_sections.h"
#include "security-library/kernel/tests/agent_window.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"

namespace osv::kvx::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A getter that reports failure gives an empty path, which SetUp asserts against, so no test goes
// on to work with a file named "".
std::string pathOf(int (*get)(char*)) {
    char path[TRELMARK_PATH_SIZE] = {};
    return get(path) ? std::string(path) : std::string();
}

// Truncation matters as much as binary mode: recordsOf puts an earlier, shorter log back over a
// longer one, and no later bytes may be left behind it.
void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct Event {
    int code;
    std::string text;
};

// The log's records as the audit log library reads them.
std::vector<Event> logEvents() {
    // A log that cannot be opened gives an empty list, the same as a log without records. Tests
    // that index the result therefore assert its size first.
    std::vector<Event> events;
    CTrelmark log;
    const std::string path = pathOf(&ReturnTrelmarkPath);
    if (!log.OpenFile(path.c_str())) return events;
    // One record buffer serves all reads; each Event takes its own copy of the text before the
    // next read overwrites it.
    HV_AUDITINFO record{};
    while (log.ReadAuditRecord(&record)) events.push_back({record.code, record.data1});
    return events;
}

// The length word is passed apart from the data so that a file can claim more than it holds:
// bootFile(100, filled(50, 0x55)) is 4 + 50 = 54 bytes long but announces 100.
Bytes bootFile(std::uint32_t length, const Bytes& data, const Bytes& tail = {}) {
    Bytes b = u32(length);
    b.insert(b.end(), data.begin(), data.end());
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

Bytes filled(std::size_t n, std::uint8_t value) {
    return Bytes(n, value);
}

// The calls of these tests are the agent's: the test process holds its claim.
class AuditClientTest : public KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        // The claim has to be the first of its name, or the calls below would not count as the
        // agent's.
        agentClaim_ = std::make_unique<win::SingleInstance>("KORVID");
        ASSERT_TRUE(agentClaim_->isFirst());
        logPath_ = pathOf(&ReturnTrelmarkPath);
        bootPath_ = pathOf(&ReturnBootAuditPath);
        ASSERT_FALSE(logPath_.empty());
        ASSERT_FALSE(bootPath_.empty());
    }
    void TearDown() override {
        // Auditing is stopped while the claim is still held: without the claim, and without a user
        // who has the audit right, the call is refused and the flag stays as it was.
        ShutdownAuditing();
        agentClaim_.reset();
        KernelTest::TearDown();
    }

    // Stores configuration record 1 with auditing on or off.
    void configureAuditing(bool on) {
        // This changes only the stored setting. A test follows it with InitializeAuditing or
        // AuditConfigurationChange to have the setting acted on.
        kernel().Config.Auditing.Set(on ? 1 : 0);
        ASSERT_EQ(ws().config().PutRecord(kernel().Config), 1);
    }

    // Scrambled records as the log holds them, made by the audit log library
    // itself; the log is left as it was.
    Bytes recordsOf(const std::vector<Event>& events) {
        // The records are appended to the real log and cut off again, so whether the log existed
        // and what it held are noted first.
        const bool existed = fs::exists(logPath_);
        const Bytes before = fileBytes(logPath_);
        {
            // The inner block ends the log object's life before the file is read back and then
            // replaced or removed.
            CTrelmark log;
            for (const Event& e : events) {
                tagAuditEvent event{};
                event.code = static_cast<std::int16_t>(e.code);
                event.text1 = e.text.c_str();
                EXPECT_EQ(log.AddRecord(&event), 1);
            }
            EXPECT_EQ(log.WriteFile(), 1);
        }
        const Bytes after = fileBytes(logPath_);
        // A log that was not there is removed rather than left empty, because tests with auditing
        // off check that no log file exists at all.
        if (existed)
            writeFile(logPath_, before);
        else
            fs::remove(logPath_);
        // The log library appends, so everything past the old size is new: with no log before,
        // that is the whole file.
        return Bytes(after.begin() + long(before.size()), after.end());
    }

    // Held by pointer so that a test can give the claim up and take it again in the middle, as the
    // table of allowed callers does.
    std::unique_ptr<win::SingleInstance> agentClaim_;
    std::string logPath_;
    std::string bootPath_;
};

// ---- the boot file ------------------------------------------------------------------

struct BootCase {
    // Also becomes the suffix of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    std::function<Bytes()> boot;  // the boot file's bytes; none: no file
    bool import;
    bool logUsable;
    BootAuditOutcome outcome;
    std::size_t appended;                      // bytes the log grows by
    std::function<Bytes(const Bytes&)> after;  // the boot file afterwards, from what it was
};

Bytes unchanged(const Bytes& b) {
    return b;
}

// The first n bytes become 0xFF.
std::function<Bytes(const Bytes&)> onesOver(std::size_t n) {
    // The result is as long as the input: bytes are overwritten in place, never added or cut. The
    // count is captured by value because the lambda outlives this call.
    return [n](const Bytes& b) {
        Bytes out = b;
        std::fill(out.begin(), out.begin() + long(std::min(n, out.size())), 0xFF);
        return out;
    };
}

// These rows call importBootAuditFile with paths of their own in a temporary root, so they need
// neither the kernel nor the agent's claim that AuditClientTest sets up.
class BootFile : public ::testing::TestWithParam<BootCase> {
  protected:
    osv::testing::TempRoot root_;
};

TEST_P(BootFile, IsImportedWholeOrNotAtAllAndResetOnlyOverItsOwnBytes) {
    const BootCase& c = GetParam();
    const std::string boot = (root_.dir() / "__BOOTLK.LOG").string();
    std::string log = (root_.dir() / "__AUDIT.OLG").string();
    // The log starts with 37 bytes of its own, so an import that overwrote or truncated it instead
    // of appending would show.
    const Bytes logBefore = filled(37, 0x11);
    if (c.logUsable) {
        writeFile(log, logBefore);
    } else {
        // A log inside a folder that does not exist can be neither opened nor created, which is
        // how the LogFailed row gets its failure.
        log = (root_.dir() / "no-such-folder" / "__AUDIT.OLG").string();
    }
    Bytes before;
    // An empty function means no file is written at all. That differs from the empty_file row,
    // whose function returns no bytes and leaves a file of size zero.
    if (c.boot) {
        before = c.boot();
        writeFile(boot, before);
    }

    EXPECT_EQ(importBootAuditFile(boot, log, c.import), c.outcome);

    if (c.logUsable) {
        const Bytes logAfter = fileBytes(log);
        // The size is asserted, not just expected, because the comparisons below walk both parts
        // of the log by it. For a hundred imported bytes it is 37 + 100 = 137.
        ASSERT_EQ(logAfter.size(), logBefore.size() + c.appended);
        EXPECT_TRUE(std::equal(logBefore.begin(), logBefore.end(), logAfter.begin()));
        // What was appended is the boot file's data, byte for byte.
        EXPECT_TRUE(
            std::equal(logAfter.begin() + long(logBefore.size()), logAfter.end(), before.begin() + 4));
    }
    if (c.boot)
        EXPECT_EQ(fileBytes(boot), c.after(before));
    else
        EXPECT_FALSE(fs::exists(boot));
}

// Bytes after the announced data. They are not part of the boot events, so they must neither reach
// the log nor be overwritten by the reset.
const Bytes kTail = {'T', 'A', 'I', 'L'};

// The reset covers the length word and the data present: 4 + 100 = 104 bytes when whole, 4 + 50 =
// 54 when the data is short. The length 0xFFFFFFFE is one below the nothing marker, so it counts
// as a real length; adding 4 to it in 32 bits would wrap to 2 and seem to fit into twenty bytes,
// yet the row expects Damaged. Only a missing length word or an unusable log leaves an existing
// file untouched, the latter so that the events can still be imported later.
INSTANTIATE_TEST_SUITE_P(
    Rows, BootFile,
    ::testing::Values(
        BootCase{"nothing_marker", [] { return bootFile(0xFFFFFFFF, filled(10, 0x22), kTail); }, true, true,
                 BootAuditOutcome::Empty, 0, onesOver(4)},
        BootCase{"zero_length", [] { return bootFile(0, {}, kTail); }, true, true, BootAuditOutcome::Empty, 0,
                 onesOver(4)},
        BootCase{"hundred_bytes_and_a_tail", [] { return bootFile(100, filled(100, 0x33), kTail); }, true,
                 true, BootAuditOutcome::Imported, 100, onesOver(104)},
        BootCase{"exactly_the_file", [] { return bootFile(100, filled(100, 0x33)); }, true, true,
                 BootAuditOutcome::Imported, 100, onesOver(104)},
        BootCase{"more_than_one_chunk", [] { return bootFile(200000, filled(200000, 0x44), kTail); }, true,
                 true, BootAuditOutcome::Imported, 200000, onesOver(200004)},
        BootCase{"short_length",
                 [] {
                     // Two bytes cannot hold the four-byte length word, so there is no length to
                     // act on and the file stays as it is.
                     return Bytes{0x10, 0x00};
                 },
                 true, true, BootAuditOutcome::ShortLength, 0, unchanged},
        BootCase{"empty_file", [] { return Bytes{}; }, true, true, BootAuditOutcome::ShortLength, 0,
                 unchanged},
        BootCase{"short_data", [] { return bootFile(100, filled(50, 0x55)); }, true, true,
                 BootAuditOutcome::Damaged, 0, onesOver(54)},
        BootCase{"one_byte_past_the_end", [] { return bootFile(1000, filled(999, 0x55)); }, true, true,
                 BootAuditOutcome::Damaged, 0, onesOver(1003)},
        BootCase{"huge_length_on_twenty_bytes", [] { return bootFile(0xFFFFFFFE, filled(16, 0x66)); }, true,
                 true, BootAuditOutcome::Damaged, 0, onesOver(20)},
        BootCase{"auditing_off", [] { return bootFile(100, filled(100, 0x33), kTail); }, false, true,
                 BootAuditOutcome::Discarded, 0, onesOver(104)},
        BootCase{"unopenable_log_keeps_the_boot_file", [] { return bootFile(100, filled(100, 0x33), kTail); },
                 true, false, BootAuditOutcome::LogFailed, 0, unchanged},
        BootCase{"no_boot_file", nullptr, true, true, BootAuditOutcome::NoFile, 0, unchanged}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuditClientTest, BootEventsReachTheLogAsTheAuditLibraryReadsThem) {
    // Import copies bytes without rewriting them, so the data must already have the form in which
    // the log library stores records, or logEvents could not read it back.
    const Bytes records = recordsOf({{20, "boot one"}, {21, "boot two"}});
    // With no records the length word would be zero and the import would report Empty, not
    // Imported.
    ASSERT_GT(records.size(), 0u);
    writeFile(bootPath_, bootFile(std::uint32_t(records.size()), records, kTail));
    EXPECT_EQ(importBootAudit(true), BootAuditOutcome::Imported);
    const std::vector<Event> events = logEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, 20);
    EXPECT_EQ(events[0].text, "boot one");
    EXPECT_EQ(events[1].text, "boot two");
    // The length word itself turns into 0xFFFFFFFF, the nothing marker, which is why the second
    // import below finds the file empty. The tail keeps its place behind the overwritten bytes.
    Bytes expected = filled(4 + records.size(), 0xFF);
    expected.insert(expected.end(), kTail.begin(), kTail.end());
    EXPECT_EQ(fileBytes(bootPath_), expected);
    // The file now holds nothing: a second start imports nothing.
    EXPECT_EQ(importBootAudit(true), BootAuditOutcome::Empty);
    EXPECT_EQ(logEvents().size(), 2u);
}

TEST_F(AuditClientTest, BootImportWaitsForTheLogMutex) {
    writeFile(bootPath_, bootFile(10, filled(10, 0x77)));
    std::promise<void> held;
    std::thread holder([&] {
        win::NamedMutex mutex = win::NamedMutex::openOrCreate("QuenlarkTrelmarkMutex");
        ASSERT_EQ(mutex.lock(), win::LockResult::Acquired);
        // Signalled only once the mutex is held, so the main thread cannot begin its import before
        // there is something to wait for.
        held.set_value();
        std::this_thread::sleep_for(300ms);
        // Until here the boot file is as it was.
        EXPECT_EQ(fileBytes(bootPath_), bootFile(10, filled(10, 0x77)));
        // Released only after the look at the boot file; the other way round, the waiting import
        // could already have reset it.
        mutex.unlock();
    });
    held.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(importBootAudit(true), BootAuditOutcome::Imported);
    // The clock starts after the holder's signal, perhaps a little into its 300 ms sleep, so the
    // limit is set lower, at 250 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    holder.join();
    // Ten bytes of 0x77 need not form a record, so only the size is checked: the import goes by
    // the length word alone.
    EXPECT_EQ(fileBytes(logPath_).size(), 10u);
}

// ---- starting auditing --------------------------------------------------------------

TEST_F(AuditClientTest, StartingWithAuditingOnImportsTheBootEventsAndSetsTheFlag) {
    const Bytes records = recordsOf({{20, "before the system"}});
    writeFile(bootPath_, bootFile(std::uint32_t(records.size()), records));
    configureAuditing(true);
    // Cleared beforehand, so that the flag found set afterwards can only come from
    // InitializeAuditing.
    setAuditActive(0);
    EXPECT_EQ(InitializeAuditing(), 1);
    EXPECT_TRUE(auditActive());
    tagAuditEvent event{15, "after", nullptr, 0};
    tdKVXVALIDATE status{};
    EXPECT_EQ(KVXAuditAdd(&event, &status), 1);
    // logEvents reads the file through a log object of its own, so the added event is flushed to
    // the file first.
    EXPECT_EQ(FlushAuditBuffer(), 1);
    const std::vector<Event> events = logEvents();
    ASSERT_EQ(events.size(), 2u);
    // Boot events come first in the log because they are imported while auditing starts, before
    // any new event can be added.
    EXPECT_EQ(events[0].text, "before the system");
    EXPECT_EQ(events[1].text, "after");
    EXPECT_EQ(fileBytes(bootPath_), filled(4 + records.size(), 0xFF));
}

TEST_F(AuditClientTest, StartingWithAuditingOffDiscardsTheBootEvents) {
    const Bytes records = recordsOf({{20, "before the system"}});
    writeFile(bootPath_, bootFile(std::uint32_t(records.size()), records));
    configureAuditing(false);
    // Set beforehand, so that the check below shows the start clearing the flag and not merely
    // leaving it alone.
    setAuditActive(1);
    EXPECT_EQ(InitializeAuditing(), 1);
    EXPECT_FALSE(auditActive());
    // recordsOf removed the log it had created, so a log file here could only come from the start
    // itself.
    EXPECT_FALSE(fs::exists(logPath_));
    EXPECT_EQ(fileBytes(bootPath_), filled(4 + records.size(), 0xFF));
    // Events are not written while auditing is off.
    tagAuditEvent event{15, "dropped", nullptr, 0};
    tdKVXVALIDATE status{};
    EXPECT_EQ(KVXAuditAdd(&event, &status), 0);
    EXPECT_EQ(FlushAuditBuffer(), 0);
    EXPECT_EQ(PurgeTrelmark(), 0);
    EXPECT_FALSE(fs::exists(logPath_));
}

TEST_F(AuditClientTest, StartingWithoutAConfigurationClearsTheFlagAndFails) {
    // The flag is set first to show that a failed start also turns auditing off, not just that it
    // returns 0.
    setAuditActive(1);
    // No record 1 was ever stored.
    EXPECT_EQ(InitializeAuditing(), 0);
    EXPECT_FALSE(auditActive());
}

// Starting and stopping auditing for everyone is the agent's, or a user's
// with the audit right: anyone else leaves the flag and the boot file as they
// are.
TEST_F(AuditClientTest, OnlyTheAgentOrTheAuditRightStartsAndStopsAuditing) {
    // Class and rights are set against each other: class 4001 with every other right in the low
    // byte is refused, class 4003 with the audit right is allowed. So the right decides, not the
    // class. The last row has the right but nobody logged on, and is refused.
    struct Case {
        const char* name;
        bool agent;
        bool loggedOn;
        std::uint16_t userClass;
        std::uint32_t rights;
        bool allowed;
    } cases[] = {
        {"the agent, nobody logged on", true, false, 4003, 0, true},
        {"the agent, a user without rights", true, true, 4003, 0, true},
        {"audit right", false, true, 4003, kRightClearAudit, true},
        {"every other right", false, true, 4001, 0xff & ~kRightClearAudit, false},
        {"secondary user without rights", false, true, 4003, 0, false},
        {"nobody logged on", false, false, 4002, kRightClearAudit, false},
    };
    configureAuditing(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ws().logOn("SOMEONE", 0, c.userClass, c.rights);
        // Written after logOn, which the row without a logged-on user has to override while its
        // class and rights stay in place.
        kernel().LoggedOn = c.loggedOn ? 1 : 0;
        if (!c.agent) agentClaim_.reset();

        // Each call starts from the opposite flag value: set before the shutdown, clear before the
        // start. A refused call then shows as a flag that did not move.
        setAuditActive(1);
        EXPECT_EQ(ShutdownAuditing(), c.allowed ? 1 : 0);
        EXPECT_EQ(auditActive() != 0, !c.allowed);

        const Bytes boot = bootFile(0, {});  // a start makes it all 0xFF
        writeFile(bootPath_, boot);
        setAuditActive(0);
        EXPECT_EQ(InitializeAuditing(), c.allowed ? 1 : 0);
        EXPECT_EQ(auditActive() != 0, c.allowed);
        EXPECT_EQ(fileBytes(bootPath_), c.allowed ? filled(4, 0xFF) : boot);

        // The claim is taken back before the closing shutdown, so that call is permitted and the
        // next row starts with auditing off and this process as the agent.
        if (!agentClaim_) agentClaim_ = std::make_unique<win::SingleInstance>("KORVID");
        ASSERT_TRUE(agentClaim_->isFirst());
        ShutdownAuditing();
    }
}

// ---- the audit switch -----------------------------------------------------------

TEST_F(AuditClientTest, SwitchingRecordsOffLastAndOnFirstAndTellsTheAgent) {
    // The constructor returns only when the window exists, so its handle can be registered right
    // away.
    AgentWindowThread agent;
    ASSERT_EQ(PrepareForAuditChanges(agent.handle(), 13135), 1);
    configureAuditing(true);
    ASSERT_EQ(InitializeAuditing(), 1);
    tdKVXVALIDATE status{};
    tagAuditEvent first{15, "first", nullptr, 0};
    ASSERT_EQ(KVXAuditAdd(&first, &status), 1);

    configureAuditing(false);
    // Switching off returns 0, and so does a call that finds nothing to change; only switching on
    // returns 1. The flag, the log and the agent's commands tell the two zeros apart.
    EXPECT_EQ(AuditConfigurationChange(), 0);
    EXPECT_FALSE(auditActive());
    // Measured after the "Off" record, so any growth from the refused event or the repeated call
    // would show.
    const std::size_t logAfterOff = fileBytes(logPath_).size();
    tagAuditEvent whileOff{15, "while off", nullptr, 0};
    EXPECT_EQ(KVXAuditAdd(&whileOff, &status), 0);
    EXPECT_EQ(AuditConfigurationChange(), 0);  // no change
    EXPECT_EQ(fileBytes(logPath_).size(), logAfterOff);

    configureAuditing(true);
    EXPECT_EQ(AuditConfigurationChange(), 1);
    EXPECT_TRUE(auditActive());
    tagAuditEvent last{15, "last", nullptr, 0};
    EXPECT_EQ(KVXAuditAdd(&last, &status), 1);
    EXPECT_EQ(AuditConfigurationChange(), 0);  // no change
    EXPECT_EQ(ShutdownAuditing(), 1);
    EXPECT_FALSE(auditActive());
    // Stopping auditing that is already stopped still succeeds. Neither shutdown adds a record, as
    // the count of four below confirms.
    EXPECT_EQ(ShutdownAuditing(), 1);

    // No flush is called in this test: "last" has to be in the file by the time the shutdown has
    // returned.
    const std::vector<Event> events = logEvents();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].text, "first");
    EXPECT_EQ(events[1].code, 64);
    EXPECT_EQ(events[1].text, "Off");
    EXPECT_EQ(events[2].code, 64);
    EXPECT_EQ(events[2].text, "On");
    EXPECT_EQ(events[3].text, "last");
    // One command per change, none for a call that changed nothing.
    ASSERT_TRUE(agent.waitFor(2));
    // waitFor returns as soon as two commands are there; the pause gives a surplus third one time
    // to arrive and fail the comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(agent.commands(), (std::vector<int>{13135, 13135}));
}

TEST_F(AuditClientTest, TheKernelsEventsGoToTheLogWithoutASink) {
    configureAuditing(true);
    ASSERT_EQ(InitializeAuditing(), 1);
    // Without a sink, events go to the audit log instead of the list that ws().audit() returns,
    // which is why that list is checked to be empty at the end.
    kernel().SetAuditSink(nullptr);
    kernel().Audit(kEventExportUser, "ALICE", "Secondary User");
    EXPECT_EQ(addAuditEvent(kEventImportUser, "BOB"), 1);
    EXPECT_EQ(FlushAuditBuffer(), 1);
    const std::vector<Event> events = logEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, kEventExportUser);
    EXPECT_EQ(events[0].text, "ALICE");
    EXPECT_EQ(events[1].code, kEventImportUser);
    EXPECT_TRUE(ws().audit().empty());
}

TEST_F(AuditClientTest, PurgeAndFlushWorkWhileAuditingIsOn) {
    configureAuditing(true);
    ASSERT_EQ(InitializeAuditing(), 1);
    // The agent's claim alone does not permit a purge, so a user with the audit right is logged on
    // for it.
    ws().logOn("AUDITOR", 0, 4002, kRightClearAudit);
    tagAuditEvent event{15, "kept", nullptr, 0};
    tdKVXVALIDATE status{};
    ASSERT_EQ(KVXAuditAdd(&event, &status), 1);
    EXPECT_EQ(FlushAuditBuffer(), 1);
    EXPECT_EQ(logEvents().size(), 1u);
    EXPECT_EQ(PurgeTrelmark(), 1);
}

// Clearing the log is the audit right's: without it the log stays whole,
// whatever the caller's class.
TEST_F(AuditClientTest, PurgeNeedsALoggedOnUserWithTheAuditRight) {
    // The test process holds the agent's claim in all rows, yet three of them are refused: unlike
    // starting and stopping, purging is not open to the agent as such.
    struct Case {
        const char* name;
        bool loggedOn;
        std::uint16_t userClass;
        std::uint32_t rights;
        int result;
    } cases[] = {
        {"audit right", true, 4002, kRightClearAudit, 1},
        {"every other right", true, 4001, 0xff & ~kRightClearAudit, 0},
        {"secondary user without rights", true, 4003, 0, 0},
        {"nobody logged on", false, 4002, kRightClearAudit, 0},
    };
    configureAuditing(true);
    ASSERT_EQ(InitializeAuditing(), 1);
    // The rows share one log. The first purges its single event; the refused rows then add one
    // each, so they find 1, 2 and 3 events before their purge.
    for (const auto& c : cases) {
        ws().logOn("AUDITOR", 0, c.userClass, c.rights);
        kernel().LoggedOn = c.loggedOn ? 1 : 0;
        tdKVXVALIDATE status{};
        tagAuditEvent event{15, "kept", nullptr, 0};
        ASSERT_EQ(KVXAuditAdd(&event, &status), 1) << c.name;
        // Flushed before the count, so that the event is in the file and a refused purge has
        // something to leave in place.
        ASSERT_EQ(FlushAuditBuffer(), 1) << c.name;
        const std::size_t before = logEvents().size();
        ASSERT_GE(before, 1u) << c.name;
        EXPECT_EQ(PurgeTrelmark(), c.result) << c.name;
        const std::vector<Event> after = logEvents();
        const auto kept =
            std::count_if(after.begin(), after.end(), [](const Event& e) { return e.text == "kept"; });
        // Events are counted by text, and a refused purge must leave as many "kept" records as
        // there were records in all. This also requires that the first row's purge left no record
        // of another kind behind.
        EXPECT_EQ(kept, c.result ? 0 : long(before)) << c.name;
    }
}

}  // namespace
}  // namespace osv::kvx::testing
