// Several processes on one set of databases: appends that lose nothing, a
// change one process makes found by another at its next lookup, and a writer
// killed at random moments that never costs an acknowledged record.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "platform/win/testing/child_process.h"
#include "platform/win/testing/kill_loop.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"

namespace osv::kvx::testing {
namespace {

using namespace std::chrono_literals;
using osv::testing::ChildProcess;

const std::string kChild = OSV_DATABASE_CHILD;

class CrossProcess : public KernelTest {
  protected:
    // The version of history block `name` as stored, verified; nullopt when
    // there is none. A record that is there but does not verify fails the
    // test.
    std::optional<std::uint32_t> storedVersion(const std::string& name) {
        std::array<std::uint8_t, kHistoryBlockRoom> block{};
        const auto id = idOf(name);
        std::copy(id.begin(), id.end(), block.begin());
        tdKVXVALIDATE status{};
        if (ws().history().Get(block, &status, 1)) return historyVersion(block);
        EXPECT_EQ(status.code, kNotFound) << name;
        return std::nullopt;
    }
};

TEST_F(CrossProcess, TwoProcessesAppendingLoseNothing) {
    constexpr int kEach = 60;
    ChildProcess a({kChild, "append", "A", std::to_string(kEach)});
    ChildProcess b({kChild, "append", "B", std::to_string(kEach)});
    EXPECT_EQ(a.wait(120s), 0) << a.output();
    EXPECT_EQ(b.wait(120s), 0) << b.output();
    for (const char* prefix : {"A", "B"}) {
        for (int i = 0; i < kEach; ++i) {
            const std::string name = std::string(prefix) + "-" + std::to_string(i);
            EXPECT_EQ(storedVersion(name), 1u) << name;
        }
    }
    std::uint16_t count = 0;
    tdKVXVALIDATE status{};
    ASSERT_EQ(ws().history().CountLive(count, &status), 1);
    EXPECT_EQ(count, 2 * kEach);
}

TEST_F(CrossProcess, ChangeInOneProcessIsFoundAtTheNextLookupOfAnother) {
    std::uint32_t offset = 0;
    EXPECT_EQ(ws().users().FindByName("ZOE", offset), 0);  // this process now holds the index
    ChildProcess adder({kChild, "add-user", "zoe"});
    ASSERT_EQ(adder.wait(60s), 0) << adder.output();
    EXPECT_EQ(ws().users().FindByName("ZOE", offset), 1);
    CKVXBuffer key;
    ASSERT_EQ(ws().users().GetUserBlob("ZOE", key), 1);
    EXPECT_EQ(Bytes(key.GetPointer(), key.GetPointer() + key.GetLength()), userKeys(1).publicDer);

    ws().addUser("yan", 2);
    ChildProcess finder({kChild, "find-user", "YAN"});
    ASSERT_EQ(finder.wait(60s), 0);
    EXPECT_EQ(finder.output(), "found\n");
}

// ---- killed writers --------------------------------------------------------------

// What a churning child said it had done, in order.
struct Event {
    enum Kind { Stored, Deleted, User } kind;
    int index;
    std::uint32_t version;
};

std::vector<Event> parseEvents(const std::string& output) {
    std::vector<Event> events;
    std::istringstream in(output);
    std::string word;
    while (in >> word) {
        Event e{Event::Stored, 0, 0};
        if (word == "ack") {
            in >> e.index >> e.version;
        } else if (word == "del") {
            e.kind = Event::Deleted;
            in >> e.index;
        } else if (word == "user") {
            e.kind = Event::User;
            in >> e.index;
        } else {
            std::string rest;
            std::getline(in, rest);
            ADD_FAILURE() << "child said: " << word << rest;
            continue;
        }
        events.push_back(e);
    }
    return events;
}

constexpr int kIds = 12;

class KillLoop : public CrossProcess {
  protected:
    std::map<int, std::optional<std::uint32_t>> snapshot() {
        std::map<int, std::optional<std::uint32_t>> state;
        for (int i = 0; i < kIds; ++i) state[i] = storedVersion("H" + std::to_string(i));
        return state;
    }

    // Every live record of the database verifies; returns how many there are.
    int verifyAll(CKVXDatabase& db) {
        int live = 0;
        for (int ok = db.FindFirst(); ok; ok = db.FindNext()) {
            tdKVXVALIDATE status{};
            EXPECT_EQ(db.VerifyRecord({db.RecordBuffer(), 8192}, 0, &status), 1)
                << db.ClassName() << " record " << live << ": code " << status.code;
            ++live;
        }
        return live;
    }

    // One run: a child churns until killed at a random moment; then the
    // files open, everything in them verifies, and every acknowledged change
    // is there (only the change under way at the kill may or may not be).
    void run(int runNumber, std::mt19937& rng) {
        const auto before = snapshot();
        std::set<int> usersBefore;
        for (int i = 0; i < kIds; ++i) {
            std::uint32_t offset = 0;
            if (ws().users().FindByName("U" + std::to_string(i), offset)) usersBefore.insert(i);
        }
        ChildProcess child({kChild, "churn", std::to_string(rng()), std::to_string(kIds),
                            std::to_string(std::uint32_t(runNumber + 1) * 100000u)});
        const int lines = static_cast<int>(rng() % 25);
        std::string said;
        for (int i = 0; i < lines; ++i) {
            const auto line = child.readLine(30s);
            if (!line) break;
            said += *line + "\n";
            // Reading meanwhile keeps this process on the index the child
            // published last, as the agent would be.
            std::uint32_t offset = 0;
            ws().users().FindByName("U0", offset);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
        child.kill(SIGKILL);
        child.wait(30s);
        const std::vector<Event> events = parseEvents(said + child.output());

        // This process kept the files open all along, with the shared block
        // and the index the child may have left half done: it sees every
        // acknowledged change.
        auto expected = before;
        std::set<int> users = usersBefore;
        for (const Event& e : events) {
            if (e.kind == Event::Stored) expected[e.index] = e.version;
            if (e.kind == Event::Deleted) expected[e.index] = std::nullopt;
            if (e.kind == Event::User) users.insert(e.index);
        }
        const auto after = snapshot();
        int differences = 0;
        for (int i = 0; i < kIds; ++i) {
            if (after.at(i) == expected.at(i)) continue;
            ++differences;
            // Only the change under way: a newer version, or a deletion.
            if (expected.at(i) && after.at(i)) {
                EXPECT_GT(*after.at(i), *expected.at(i)) << "H" << i;
            }
        }
        EXPECT_LE(differences, 1) << "run " << runNumber;
        for (int i : users) {
            SecureBytes data;
            tdKVXVALIDATE status{};
            EXPECT_EQ(ws().users().GetUserRecord("U" + std::to_string(i), nullptr, data, &status, 1), 1)
                << "U" << i << " code " << status.code << " run " << runNumber;
        }
        verifyAll(ws().history());
        // The index agrees with the file.
        const int liveUsers = verifyAll(ws().users());
        std::uint16_t indexed = 0;
        tdKVXVALIDATE status{};
        ASSERT_EQ(ws().users().CountLive(indexed, &status), 1);
        EXPECT_EQ(indexed, liveUsers) << "run " << runNumber;

        // And the files open afresh.
        std::unique_ptr<TestWorkstation> fresh;
        ASSERT_NO_THROW(fresh = std::make_unique<TestWorkstation>(false)) << "run " << runNumber;
        EXPECT_EQ(verifyAll(fresh->users()), liveUsers);
    }
};

// Tens of runs here; scripts run the same test for hundreds
// (bench/database-kill-loop, OSV_KILL_RUNS).
TEST_F(KillLoop, AcknowledgedRecordsSurviveAKilledWriter) {
    const auto [runs, seed] = osv::testing::killLoopSettings(25);
    SCOPED_TRACE("OSV_KILL_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int r = 0; r < runs && !HasFailure(); ++r) run(r, rng);
}

}  // namespace
}  // namespace osv::kvx::testing
