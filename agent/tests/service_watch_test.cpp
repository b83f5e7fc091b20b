// The watch over the driver service, against scripted answers: when it
// connects again, when it waits, and when it gives up.
#include "agent/service_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace osv::korvid {
namespace {

using namespace std::chrono_literals;
using Clock = ServiceWatch::Clock;

// Plays the driver service. The test moves `at` before each tick, the callbacks answer from that
// look, and `calls` logs what the watch asked for, in order.
struct Script {
    // One look per entry: whether the service still knows the agent, and
    // what a connect would answer.
    struct Look {
        bool stillAgent;
        ConnectAnswer connect;
    };
    std::vector<Look> looks;
    std::size_t at = 0;
    std::vector<std::string> calls;

    // The callbacks hold `this`, so the script must stay in place for as long as the watch may
    // call them.
    ServiceWatchCalls seams() {
        ServiceWatchCalls c;
        c.stillAgent = [this] {
            calls.push_back("still");
            return looks[at].stillAgent;
        };
        // Reads the same look as stillAgent without moving on, so a loss and the connect tried in
        // the same tick share one entry.
        c.connect = [this] {
            calls.push_back("connect");
            return looks[at].connect;
        };
        c.takeUp = [this] { calls.push_back("take up"); };
        c.giveUp = [this](bool gone) { calls.push_back(gone ? "give up: gone" : "give up: another"); };
        return c;
    }
};

TEST(ServiceWatch, ConnectsAgainOrGivesUpAsTheServiceAnswers) {
    using A = ConnectAnswer;
    struct Case {
        const char* what;
        std::vector<Script::Look> looks;  // one a second
        std::vector<std::string> calls;
        ServiceWatch::State end;
    };
    // The connect answer beside a true stillAgent is filler: no connect is expected there. In the
    // last case the loss is seen at 0, connects fail at 0, 1, 2 and 3 seconds, and the one at 3
    // uses up the time. The final look would connect, so a watch that went on after ending would
    // show in the log.
    const Case cases[] = {
        {"the service stays",
         {{true, A::NoService}, {true, A::NoService}},
         {"still", "still"},
         ServiceWatch::State::Connected},
        {"a new service answers at once",
         {{false, A::Connected}, {true, A::NoService}},
         {"still", "connect", "take up", "still"},
         ServiceWatch::State::Connected},
        {"a new service answers after two seconds",
         {{false, A::NoService}, {false, A::NoService}, {false, A::Connected}},
         {"still", "connect", "connect", "connect", "take up"},
         ServiceWatch::State::Connected},
        {"another agent took the place",
         {{false, A::NoService}, {false, A::AnotherAgent}, {false, A::Connected}},
         {"still", "connect", "connect", "give up: another"},
         ServiceWatch::State::Ended},
        {"no service within the allowed three seconds",
         {{false, A::NoService},
          {false, A::NoService},
          {false, A::NoService},
          {false, A::NoService},
          {false, A::Connected}},
         {"still", "connect", "connect", "connect", "connect", "give up: gone"},
         ServiceWatch::State::Ended},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script;
        script.looks = c.looks;
        ServiceWatch watch(script.seams(), 3s);
        const Clock::time_point start{};
        // The index is also the second, so the scripted answer and the time given to tick move
        // together and nothing sleeps.
        for (script.at = 0; script.at < c.looks.size(); ++script.at)
            watch.tick(start + std::chrono::seconds(script.at));
        // Compares the whole log, so one call too many fails as well as one missing.
        EXPECT_EQ(script.calls, c.calls);
        EXPECT_EQ(watch.state(), c.end);
    }
}

// A second loss after a reconnection gets the whole allowed time again.
TEST(ServiceWatch, EachLossGetsTheWholeTime) {
    using A = ConnectAnswer;
    Script script;
    script.looks = {{false, A::Connected},
                    {false, A::NoService},
                    {false, A::NoService},
                    {false, A::NoService},
                    {false, A::Connected}};
    ServiceWatch watch(script.seams(), 3s);
    const Clock::time_point start{};
    // Looks at 0, 10, 11, 12 and 13 seconds: the second loss begins at 10.
    const int at[] = {0, 10, 11, 12, 13};
    for (script.at = 0; script.at < std::size(at); ++script.at)
        watch.tick(start + std::chrono::seconds(at[script.at]));
    // Counted from the first loss at 0, the time would be over by 10. Counted from 10, the connect
    // at 13 comes exactly at the limit and must still be tried.
    EXPECT_EQ(watch.state(), ServiceWatch::State::Connected);
    EXPECT_EQ(std::count(script.calls.begin(), script.calls.end(), "take up"), 2);
}

}  // namespace
}  // namespace osv::korvid
