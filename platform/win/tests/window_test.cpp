/*
 * Exercises windows, posted and sent messages and message loops across processes, between threads
 * and within one thread, each test under a temporary machine root. The counterpart is either a
 * helper process, which reports by printed lines, or a window looping on a thread of this process.
 * Posts are handled in the receiver's own time, so tests poll with askUntil until the expected
 * count is reported before they check order or content. The root is declared first in each test
 * and so is destroyed last, after the windows and children that live under it.
 */
#include "platform/win/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "platform/win/machine_root.h"
#include "platform/win/message_loop.h"
#include "platform/win/messages.h"
#include "platform/win/testing/temp_root.h"
#include "platform/win/tests/ipc_helper.h"

using namespace std::chrono_literals;
using namespace osv::win;
using osv::testing::ChildProcess;
using osv::testing::ipcHelper;
using osv::testing::TempRoot;
namespace fs = std::filesystem;

namespace {

// A child process owning one window; its handle is read from its first line.
struct ChildWindow {
    // Kept for the life of the test, which uses it to kill the child, wait for it, ask it
    // questions or read further lines.
    std::unique_ptr<ChildProcess> process;
    // Stays 0 when the child's first line is missing or has another form, so a test can assert on
    // it before sending.
    Hwnd hwnd = 0;
    explicit ChildWindow(const std::string& className, const std::string& role = "window",
                         const std::string& title = "") {
        std::vector<std::string> args{ipcHelper(), role, className};
        // An empty title is left out altogether instead of being passed as an empty argument.
        if (!title.empty()) args.push_back(title);
        process = std::make_unique<ChildProcess>(args);
        std::string line = process->readLine().value_or("");
        // The number after the five characters of the prefix is hex: "hwnd 1a" gives 26.
        if (line.rfind("hwnd ", 0) == 0) hwnd = static_cast<Hwnd>(std::stoul(line.substr(5), nullptr, 16));
    }
};

// Sent messages overtake posted ones (as on Windows), so a send that reports
// on earlier posts is repeated until the posts have been worked off.
LResult askUntil(Hwnd h, Msg m, LResult expected) {
    // The deadline is checked only between sends, and one send may take 5 s, so the worst case is
    // about 35 s.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    // A failed or timed-out send also counts as -1, so -1 is not usable as an expected answer.
    LResult got = -1;
    // The send stands before the clock check, so at least one is made and an answer that matches
    // is accepted even past the deadline.
    while ((got = sendMessage(h, m, 0, 0, 5s).value_or(-1)) != expected &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    // On a timeout this is the last answer, so the failed expectation prints how far the receiver
    // got.
    return got;
}

// Counts the published endpoints in the run folder of the current root. The folder must exist, or
// the iterator throws.
std::size_t endpointFiles() {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(MachineRoot::current().runDir()))
        n += e.path().filename().string().rfind("wnd-", 0) == 0;
    return n;
}

// A window with its own message loop on a thread of this process.
class ThreadWindow {
  public:
    // The window is created on the new thread because that thread must run its loop. The
    // constructor returns only after the handle and thread id are set, so the accessors need no
    // lock.
    explicit ThreadWindow(WindowProc proc) {
        std::atomic<bool> ready{false};
        thread_ = std::thread([this, proc, &ready] {
            Window w("THREADED", "", proc);
            hwnd_ = w.handle();
            loopThread_ = std::this_thread::get_id();
            // Set last: this store publishes hwnd_ and loopThread_ to the waiting constructor. The
            // flag is a local of that constructor, so the thread must not touch it afterwards.
            ready = true;
            runMessageLoop();
        });
        while (!ready) std::this_thread::sleep_for(1ms);
    }
    // The join ends only if the window procedure answers kWmDestroy with postQuitMessage, as the
    // procedures passed in these tests do. Without that the loop would keep running and the test
    // would hang here.
    ~ThreadWindow() {
        postMessage(hwnd_, kWmClose, 0, 0);
        thread_.join();
    }
    Hwnd hwnd() const { return hwnd_; }
    std::thread::id loopThread() const { return loopThread_; }

  private:
    // Started in the constructor's body, not its initializer list, so the members below already
    // have their initial values when the thread writes to them.
    std::thread thread_;
    Hwnd hwnd_ = 0;
    std::thread::id loopThread_;
};

}  // namespace

TEST(Window, FoundByClassAndAnsweringSendsFromAnotherProcess) {
    TempRoot root;
    ChildWindow agent("KORVID", "window", "Tavisk Ostrival Security Kernel");
    ASSERT_NE(agent.hwnd, 0u);
    EXPECT_EQ(findWindow("KORVID"), agent.hwnd);
    EXPECT_EQ(findWindow("korvid"), agent.hwnd) << "class names ignore case";
    // An empty class name matches any class, so the title alone selects the window; in the next
    // check both are given and both must match.
    EXPECT_EQ(findWindow("", "Tavisk Ostrival Security Kernel"), agent.hwnd);
    EXPECT_EQ(findWindow("KORVID", "another title"), 0u);
    EXPECT_EQ(findWindow("HV_DELETE_LIST_AGENT"), 0u);
    EXPECT_TRUE(isWindow(agent.hwnd));

    // The helper answers this message with wParam + lParam: 40 + 2 = 42. The second send, 5 + -7 =
    // -2, shows that a negative lParam and a negative result keep their sign between processes.
    EXPECT_EQ(sendMessage(agent.hwnd, kWmUser + 1, 40, 2), 42);
    EXPECT_EQ(sendMessage(agent.hwnd, kWmUser + 1, 5, -7), -2);

    // Another process finds it too.
    ChildProcess finder({ipcHelper(), "find", "KORVID"});
    // The fallback "0" turns a missing line into a failed comparison instead of an exception from
    // stoul.
    EXPECT_EQ(std::stoul(finder.readLine().value_or("0"), nullptr, 16), agent.hwnd);
}

// A machine root deeper than a socket address holds: endpoints are bound and
// reached all the same, from this process and from another one.
TEST(Window, EndpointsWorkUnderARootLongerThanASocketAddress) {
    TempRoot root(TempRoot::kLongerThanSocketAddress);
    // A Linux socket address holds a path of 108 bytes. The check makes sure the root really
    // exceeds it; with a shorter path the rest would prove nothing.
    ASSERT_GT(MachineRoot::current().runDir().native().size(), 108u);
    ChildWindow agent("KORVID");
    ASSERT_NE(agent.hwnd, 0u);
    EXPECT_EQ(findWindow("KORVID"), agent.hwnd);
    EXPECT_EQ(sendMessage(agent.hwnd, kWmUser + 1, 40, 2), 42);
    EXPECT_TRUE(postMessage(agent.hwnd, kWmUser + 2, 0, 0));
    // The helper answers kWmUser + 3 with the number of posts it has handled, here the single one
    // above.
    EXPECT_EQ(askUntil(agent.hwnd, kWmUser + 3, 1), 1);

    // A window of this process, sent to by another one.
    ThreadWindow local([](Hwnd h, Msg m, WParam wp, LParam lp) -> LResult {
        if (m == kWmUser + 1) return static_cast<LResult>(wp) + lp;
        // Needed for the loop to end, since the destructor of ThreadWindow joins its thread.
        if (m == kWmDestroy) postQuitMessage(0);
        return defWindowProc(h, m, wp, lp);
    });
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", local.hwnd());
    // The handle goes over as hex, the message number and both parameters as decimal. The answer,
    // 40 + 2, is computed on the loop thread of this process and printed by the child.
    ChildProcess sender({ipcHelper(), "send", hex, std::to_string(kWmUser + 1), "40", "2"});
    EXPECT_EQ(sender.readLine(), "42");
}

TEST(Window, TenThousandPostsArriveInOrderNoneLost) {
    TempRoot root;
    ChildWindow receiver("KORVID");
    ASSERT_NE(receiver.hwnd, 0u);
    constexpr long kCount = 10000;
    // Each post carries its index as wParam, counting from 0, which lets the receiver notice a gap
    // or a swap.
    for (long i = 0; i < kCount; ++i)
        ASSERT_TRUE(postMessage(receiver.hwnd, kWmUser + 2, static_cast<WParam>(i), 0)) << i;
    // The count has to be complete before the order is asked for; an earlier answer would cover
    // only the posts handled so far.
    EXPECT_EQ(askUntil(receiver.hwnd, kWmUser + 3, kCount), kCount);
    EXPECT_EQ(sendMessage(receiver.hwnd, kWmUser + 4, 0, 0), 1) << "out of order";
}

TEST(Window, PostsFromAnotherProcessArriveInOrder) {
    TempRoot root;
    ChildWindow receiver("KORVID");
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", receiver.hwnd);
    ChildProcess poster({ipcHelper(), "post-stream", hex, "10000"});
    // This line says that the posts were sent, not that they were handled, so the receiver is
    // still polled below.
    EXPECT_EQ(poster.readLine(60s), "posted 10000");
    EXPECT_EQ(askUntil(receiver.hwnd, kWmUser + 3, 10000), 10000);
    EXPECT_EQ(sendMessage(receiver.hwnd, kWmUser + 4, 0, 0), 1);
}

TEST(Window, DeadReceiverFailsAtOnceAndItsEndpointIsRemoved) {
    TempRoot root;
    ChildWindow agent("KORVID");
    ASSERT_EQ(sendMessage(agent.hwnd, kWmUser + 1, 1, 1), 2);  // a cached connection exists now
    agent.process->kill();
    // The wait makes sure the process is gone before the sends; kill alone does not promise that.
    agent.process->wait();

    auto start = std::chrono::steady_clock::now();
    // With 10 s allowed but less than 2 s used for both calls, the failure must come from noticing
    // the dead receiver, not from the timeout running out.
    EXPECT_FALSE(sendMessage(agent.hwnd, kWmUser + 1, 1, 1, 10s).has_value());
    EXPECT_FALSE(postMessage(agent.hwnd, kWmUser + 2, 0, 0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_FALSE(isWindow(agent.hwnd));
    EXPECT_EQ(findWindow("KORVID"), 0u);
    EXPECT_EQ(endpointFiles(), 0u) << "the stale endpoint is cleaned up";
}

// A window's description is created, then locked, then published. A finder
// that looks in between must not take the live creator's file for a dead
// one's; a dead creator's leftover goes.
TEST(Window, FindersRemoveOnlyDeadCreatorsUnpublishedDescriptions) {
    TempRoot root;
    const std::filesystem::path run = MachineRoot::current().runDir();
    std::filesystem::create_directories(run);
    // Supplies a process id that belonged to a real process and, after the wait, no longer does.
    ChildWindow gone("GONE");
    const pid_t deadPid = gone.process->pid();
    gone.process->kill();
    gone.process->wait();
    // The creator's process id is part of the name. This one names the running test, so a finder
    // has to leave it alone; the next names the dead child.
    const std::filesystem::path live = run / (".wnd-" + std::to_string(::getpid()) + "-999.tmp");
    const std::filesystem::path dead = run / (".wnd-" + std::to_string(deadPid) + "-1.tmp");
    for (const auto& p : {live, dead}) std::ofstream(p) << "KORVID";
    // Both files hold the class name asked for, yet neither is published, so no window is found.
    // The same search also does the cleaning checked below.
    EXPECT_EQ(findWindow("KORVID"), 0u);
    EXPECT_TRUE(std::filesystem::exists(live));
    EXPECT_FALSE(std::filesystem::exists(dead));
    std::filesystem::remove(live);
}

TEST(Window, SendToAHungReceiverEndsWithItsTimeout) {
    TempRoot root;
    ChildWindow hung("HV_DELETE_LIST_AGENT", "window-hang");
    ASSERT_NE(hung.hwnd, 0u);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sendMessage(hung.hwnd, kWmUser + 1, 1, 1, 300ms).has_value());
    auto took = std::chrono::steady_clock::now() - start;
    // The lower bound proves that the send really waited and did not fail early; it lies 10 ms
    // under the timeout to allow for rounding of the timer.
    EXPECT_GE(took, 290ms);
    EXPECT_LT(took, 3s);
    EXPECT_TRUE(isWindow(hung.hwnd)) << "slow is not dead";
}

TEST(Window, SlowHandlerAnswerIsNotMistakenForALaterOne) {
    TempRoot root;
    ChildWindow agent("KORVID");
    // The handler takes longer than the 50 ms allowed, so its answer is still outstanding when the
    // next send goes out. That one has 5 s, enough to sit out the rest of the slow handler, and
    // must get 20 + 3 = 23.
    EXPECT_FALSE(sendMessage(agent.hwnd, kWmUser + 5, 300, 0, 50ms).has_value());
    // The late answer (1) to the timed-out send must not become this one's.
    EXPECT_EQ(sendMessage(agent.hwnd, kWmUser + 1, 20, 3, 5s), 23);
}

TEST(Window, SendFromTheOwningThreadCallsTheProcedureDirectly) {
    TempRoot root;
    std::thread::id ranOn;
    Window w("KORVID", "", [&](Hwnd h, Msg m, WParam wp, LParam lp) -> LResult {
        if (m == kWmCommand) {
            ranOn = std::this_thread::get_id();
            // Doubling makes the answer recognizable: 13133 gives 26266, which a default answer
            // would not.
            return static_cast<LResult>(wp) * 2;
        }
        return defWindowProc(h, m, wp, lp);
    });
    // No loop runs: a queued delivery would time out.
    EXPECT_EQ(sendMessage(w.handle(), kWmCommand, 13133, 0, 100ms), 26266);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(Window, MessagesBetweenThreadsRunOnTheWindowsThread) {
    TempRoot root;
    std::vector<WParam> posted;  // touched on the window's thread only
    std::thread::id sentRanOn;
    // The captured variables are declared before the window, so they outlive its thread, which is
    // joined when tw is destroyed.
    ThreadWindow tw([&](Hwnd h, Msg m, WParam wp, LParam lp) -> LResult {
        if (m == kWmUser + 1) {
            sentRanOn = std::this_thread::get_id();
            // Answers with the number of posts handled so far, the value askUntil polls for.
            return static_cast<LResult>(posted.size());
        }
        if (m == kWmUser + 2) {
            posted.push_back(wp);
            return 0;
        }
        if (m == kWmUser + 3) {
            // Post number i carried wParam i, so any lost, doubled or swapped post shows up as a
            // mismatch at its index.
            for (WParam i = 0; i < posted.size(); ++i)
                if (posted[i] != i) return 0;
            return 1;
        }
        if (m == kWmDestroy) postQuitMessage(0);
        return defWindowProc(h, m, wp, lp);
    });
    for (WParam i = 0; i < 1000; ++i) ASSERT_TRUE(postMessage(tw.hwnd(), kWmUser + 2, i, 0));
    EXPECT_EQ(askUntil(tw.hwnd(), kWmUser + 1, 1000), 1000);
    // Safe to read here because the send that wrote it has already been answered.
    EXPECT_EQ(sentRanOn, tw.loopThread());
    // Read the posts on their own thread, where they were written.
    bool inOrder = sendMessage(tw.hwnd(), kWmUser + 3, 0, 0, 5s).value_or(0) == 1;
    EXPECT_TRUE(inOrder);
}

TEST(Window, WindowsSendingToEachOtherDoNotDeadlock) {
    TempRoot root;
    // Our window (served only while we wait) and a child's window that, while
    // handling our send, sends back to ours.
    std::thread::id ranOn;
    // This thread runs no loop, so the procedure can be reached from outside only while the thread
    // waits inside sendMessage.
    Window mine("MIRKA", "", [&](Hwnd h, Msg m, WParam wp, LParam lp) -> LResult {
        if (m == kWmUser + 1) {
            ranOn = std::this_thread::get_id();
            return static_cast<LResult>(wp) + lp + 1000;
        }
        return defWindowProc(h, m, wp, lp);
    });
    ChildWindow agent("KORVID");
    // The handle of our window travels as wParam and 5 as lParam. The child sends 5 and 1 back to
    // us, we answer 5 + 1 + 1000 = 1006, and it returns that as its own answer.
    EXPECT_EQ(sendMessage(agent.hwnd, kWmUser + 6, mine.handle(), 5, 10s), 1006);
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    // Between threads of one process as well.
    ThreadWindow tw([&](Hwnd h, Msg m, WParam wp, LParam lp) -> LResult {
        // Does the same as the child: it sends to the window named by wParam before it answers,
        // while the thread that asked is still waiting.
        if (m == kWmUser + 6)
            return sendMessage(static_cast<Hwnd>(wp), kWmUser + 1, static_cast<WParam>(lp), 1, 5s)
                .value_or(-1);
        if (m == kWmDestroy) postQuitMessage(0);
        return defWindowProc(h, m, wp, lp);
    });
    // Here the sum is 7 + 1 + 1000 = 1008.
    EXPECT_EQ(sendMessage(tw.hwnd(), kWmUser + 6, mine.handle(), 7, 5s), 1008);
}

TEST(Window, CloseDestroysTheWindowAndEndsItsLoop) {
    TempRoot root;
    ChildWindow agent("KORVID");
    EXPECT_TRUE(postMessage(agent.hwnd, kWmClose, 0, 0));
    // Reading the line and waiting for the exit come first, so that the window and its endpoint
    // are gone when they are looked for.
    EXPECT_EQ(agent.process->readLine(), "quit 7");
    EXPECT_EQ(agent.process->wait(), 0);
    EXPECT_FALSE(isWindow(agent.hwnd));
    EXPECT_EQ(endpointFiles(), 0u);
}

TEST(Window, BroadcastPostReachesEveryWindow) {
    TempRoot root;
    ChildWindow a("WBrevoss"), b("KORVID");
    int mine = 0;
    const Msg termination = registerWindowMessage("QIW_LaunchTermination");
    Window local("MIRKA", "", [&](Hwnd h, Msg m, WParam wp, LParam lp) -> LResult {
        if (m == termination) ++mine;
        return defWindowProc(h, m, wp, lp);
    });
    EXPECT_TRUE(postMessage(kBroadcastWindow, termination, 0, 0));
    // The broadcast only queues the message for our own window as well; this dispatches what is
    // queued, so the count can be checked right after it.
    processPendingMessages();
    EXPECT_EQ(mine, 1);
    // The children handle the broadcast in their own time, so each is polled until it reports one.
    EXPECT_EQ(askUntil(a.hwnd, kWmUser + 7, 1), 1);
    EXPECT_EQ(askUntil(b.hwnd, kWmUser + 7, 1), 1);
}

TEST(Window, TitleChangesAreSeenByFinders) {
    TempRoot root;
    Window w("#32770", "first", nullptr);
    EXPECT_EQ(findWindow("", "first"), w.handle());
    w.setTitle("Tavisk Ostrival Control Center");
    // The old title must stop matching at once. The new one is looked up from another process,
    // which shows that the change is not just local to this one.
    EXPECT_EQ(findWindow("", "first"), 0u);
    ChildProcess finder({ipcHelper(), "find", "#32770", "Tavisk Ostrival Control Center"});
    EXPECT_EQ(std::stoul(finder.readLine().value_or("0"), nullptr, 16), w.handle());
}

TEST(Window, TwoMachineRootsNeverSeeEachOthersWindows) {
    TempRoot a;
    Window agent("KORVID", "", nullptr);
    Hwnd inA = agent.handle();
    {
        // Becomes the current root until the end of this block; the last check, after it, finds
        // the window of the first root again.
        TempRoot b;
        EXPECT_EQ(findWindow("KORVID"), 0u);
        EXPECT_FALSE(isWindow(inA));
        EXPECT_FALSE(postMessage(inA, kWmUser, 0, 0));
        ChildProcess finder({ipcHelper(), "find", "KORVID"});
        // The helper prints "0" when it finds nothing, which also shows that a child started here
        // works under the inner root.
        EXPECT_EQ(finder.readLine(), "0");
    }
    EXPECT_EQ(findWindow("KORVID"), inA);
}

// Class names, titles and registered message names ignore case by the one
// folding of the system (the simple Unicode upper case), beyond ASCII too.
TEST(Window, NamesIgnoreCaseAsEveryNameOfTheSystemDoes) {
    TempRoot root;
    ChildWindow window("Fenster-Größe", "window", "Übersicht");
    ASSERT_NE(window.hwnd, 0u);
    // ö maps to Ö, but ß has no upper-case form of one character in the simple mapping and stays,
    // so it is written small here too.
    EXPECT_EQ(findWindow("FENSTER-GRÖßE"), window.hwnd);
    EXPECT_EQ(findWindow("", "üBERSICHT"), window.hwnd);
    EXPECT_EQ(findWindow("FENSTER-GROSSE"), 0u) << "one character to one character, no expansion";

    const Msg m = registerWindowMessage("Änderung");
    EXPECT_NE(m, 0u);
    EXPECT_EQ(registerWindowMessage("ÄNDERUNG"), m);
    EXPECT_EQ(registerWindowMessage("änderung"), m);
}

TEST(Messages, RegisteredNamesHaveTheSameIdInEveryProcess) {
    TempRoot root;
    Msg logon = registerWindowMessage("OSVLOGONUPDATE");
    Msg termination = registerWindowMessage("QIW_LaunchTermination");
    EXPECT_GE(logon, kFirstRegisteredMessage);
    EXPECT_LE(logon, kLastRegisteredMessage);
    EXPECT_NE(logon, termination);
    EXPECT_EQ(registerWindowMessage("osvLogonUpdate"), logon);
    // An empty name is refused with 0, which lies outside the range of registered messages.
    EXPECT_EQ(registerWindowMessage(""), 0u);

    ChildProcess other({ipcHelper(), "register", "QIW_LaunchTermination", "OSVLOGONUPDATE", "Another"});
    // The child registers the names in the opposite order to this process, so ids must not depend
    // on the order. The trailing space keeps a longer number from matching and makes the rest of
    // the line start at the third id.
    std::string expect = std::to_string(termination) + " " + std::to_string(logon) + " ";
    std::string line = other.readLine().value_or("");
    EXPECT_EQ(line.substr(0, expect.size()), expect);
    Msg another = static_cast<Msg>(std::stoul(line.substr(expect.size())));
    // This name was registered first by the child, so the agreement is tested in the other
    // direction too.
    EXPECT_EQ(registerWindowMessage("ANOTHER"), another);
    EXPECT_NE(another, logon);
}

TEST(MessageLoop, QuitEndsTheLoopAfterThePostedMessages) {
    TempRoot root;
    std::vector<Msg> seen;
    Window w("KORVID", "", [&](Hwnd h, Msg m, WParam wp, LParam lp) -> LResult {
        seen.push_back(m);
        if (m == kWmUser + 1) postQuitMessage(3);
        return defWindowProc(h, m, wp, lp);
    });
    ASSERT_TRUE(postMessage(w.handle(), kWmUser + 1, 0, 0));
    ASSERT_TRUE(postMessage(w.handle(), kWmUser + 2, 0, 0));
    // The quit is requested while the second post is still queued. That post is delivered first,
    // and only then does the loop return 3.
    EXPECT_EQ(runMessageLoop(), 3);
    // kWmCreate comes first because it is delivered while the window is constructed, before
    // anything is posted.
    EXPECT_EQ(seen, (std::vector<Msg>{kWmCreate, kWmUser + 1, kWmUser + 2}));
}

TEST(MessageLoop, APostedQuitEndsTheLoopWithItsCode) {
    TempRoot root;
    ChildWindow agent("KORVID");
    // The exit code travels as wParam, so the child reports 9 and not the 7 it reports after a
    // close.
    EXPECT_TRUE(postMessage(agent.hwnd, kWmQuit, 9, 0));
    EXPECT_EQ(agent.process->readLine(), "quit 9");
}

// A process out of descriptors cannot take a waiting connection, and the
// listener stays readable: the window's thread must wait a while instead of
// trying again at full speed, and take the connection once descriptors are
// free again.
TEST(Window, ThreadOutOfDescriptorsWaitsInsteadOfSpinning) {
    TempRoot root;
    ChildWindow child("STARVED", "window-starved");
    ASSERT_NE(child.hwnd, 0u);
    // Shows that the window answers while descriptors are still free: 2 + 3 = 5.
    ASSERT_EQ(sendMessage(child.hwnd, kWmUser + 1, 2, 3, 10s), 5);
    // Makes the child use up its descriptors; the reply means that it is done, so the next
    // connection cannot be accepted.
    ASSERT_EQ(child.process->ask("fill").rfind("full ", 0), 0u);

    // A new connection (a thread of its own has none yet) waits to be taken.
    std::optional<LResult> answer;
    // Its 20 s must outlast the measurement below, since the answer can come only after the
    // descriptors are freed.
    std::thread sender([&] { answer = sendMessage(child.hwnd, kWmUser + 1, 4, 5, 20s); });
    // Gives the new connection time to reach the child, so that the measured second covers the
    // starved state.
    std::this_thread::sleep_for(100ms);
    long before = std::stol(child.process->ask("cpu"));
    std::this_thread::sleep_for(1s);
    long used = std::stol(child.process->ask("cpu")) - before;
    // A thread retrying without pause would use close to 1000.
    EXPECT_LT(used, 300) << "milliseconds of CPU in one second while out of descriptors";

    EXPECT_EQ(child.process->ask("free"), "freed");
    // The answer is written on the sender's thread, so it may be read only after the join; 4 + 5 =
    // 9.
    sender.join();
    EXPECT_EQ(answer, 9);
}
