// Child program of the cross-process platform tests. The first argument names
// a role; the test talks to it over standard input and output, one line each.
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/message_loop.h"
#include "platform/win/messages.h"
#include "platform/win/named_mutex.h"
#include "platform/win/process.h"
#include "platform/win/shared_memory.h"
#include "platform/win/single_instance.h"
#include "platform/win/window.h"

using namespace osv::win;

namespace {

void say(const std::string& line) {
    std::cout << line << std::endl;
}

const char* resultName(LockResult r) {
    switch (r) {
        case LockResult::Acquired:
            return "Acquired";
        case LockResult::Abandoned:
            return "Abandoned";
        case LockResult::Timeout:
            return "Timeout";
        case LockResult::Failed:
            return "Failed";
    }
    return "?";
}

bool allZero(const SharedMemory& shm) {
    for (std::byte b : shm.bytes())
        if (b != std::byte{0}) return false;
    return true;
}

// shm <name> <size>: opens, reports, then obeys "set i v", "get i", "close".
int roleShm(const std::vector<std::string>& a) {
    SharedMemory shm = SharedMemory::openOrCreate(a.at(0), std::stoul(a.at(1)));
    say("created " + std::to_string(shm.created()) + " zero " + std::to_string(allZero(shm)));
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "set") {
            std::size_t i;
            int v;
            in >> i >> v;
            shm.data()[i] = static_cast<std::byte>(v);
            say("ok");
        } else if (cmd == "get") {
            std::size_t i;
            in >> i;
            say(std::to_string(static_cast<int>(shm.data()[i])));
        } else if (cmd == "close") {
            shm.close();
            say("closed");
        }
    }
    return 0;
}

// shm-churn <name> <rounds>: opens and closes over and over; every open that
// created the object must find it zero-filled.
int roleShmChurn(const std::vector<std::string>& a) {
    int rounds = std::stoi(a.at(1));
    int created = 0;
    for (int i = 0; i < rounds; ++i) {
        // The initializer runs before anyone else can reach a new object, so
        // that is where a creator must find it zero-filled.
        bool dirty = false;
        SharedMemory shm = SharedMemory::openOrCreate(a.at(0), 4096, [&](std::span<std::byte> b) {
            for (std::byte x : b) dirty = dirty || x != std::byte{0};
        });
        if (shm.created()) ++created;
        if (dirty) {
            say("dirty");
            return 1;
        }
        shm.data()[100] = std::byte{1};
    }
    say("ok " + std::to_string(created));
    return 0;
}

// mutex-hold <name>: takes the mutex and obeys "lock ms", "unlock", "exit".
int roleMutexHold(const std::vector<std::string>& a) {
    NamedMutex m = NamedMutex::openOrCreate(a.at(0));
    say(resultName(m.lock()));
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "lock") {
            long ms;
            in >> ms;
            say(resultName(m.lock(std::chrono::milliseconds(ms))));
        } else if (cmd == "unlock") {
            say(m.unlock() ? "unlocked" : "refused");
        } else if (cmd == "exit") {
            std::_Exit(0);  // leaves without releasing: the mutex is abandoned
        }
    }
    return 0;
}

// mutex-try <name> <ms>: one timed wait; reports the result, releases and ends.
int roleMutexTry(const std::vector<std::string>& a) {
    NamedMutex m = NamedMutex::openOrCreate(a.at(0));
    LockResult r = m.lock(std::chrono::milliseconds(std::stol(a.at(1))));
    say(resultName(r));
    if (r == LockResult::Acquired || r == LockResult::Abandoned) m.unlock();
    return 0;
}

// mutex-count <mutex> <shm> <rounds>: increments a shared counter under the
// mutex with a deliberately wide read-modify-write window.
int roleMutexCount(const std::vector<std::string>& a) {
    NamedMutex m = NamedMutex::openOrCreate(a.at(0));
    SharedMemory shm = SharedMemory::openOrCreate(a.at(1), 64);
    int rounds = std::stoi(a.at(2));
    int abandoned = 0;
    say("ready");
    std::string go;
    std::getline(std::cin, go);
    auto* counter = reinterpret_cast<volatile std::uint64_t*>(shm.data());
    for (int i = 0; i < rounds; ++i) {
        LockResult r = m.lock(std::chrono::seconds(30));
        if (r == LockResult::Abandoned) ++abandoned;
        if (r != LockResult::Acquired && r != LockResult::Abandoned) {
            say(std::string("failed ") + resultName(r));
            return 1;
        }
        std::uint64_t v = *counter;
        sched_yield();
        *counter = v + 1;
        m.unlock();
    }
    say("done " + std::to_string(abandoned));
    return 0;
}

std::string hex(Hwnd h) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", h);
    return buf;
}

// window <class> [title]: a window answering the test messages below, with
// its loop on the main thread. Prints "hwnd <hex>" and, when its loop ends,
// "quit <code>".
//   WM_USER+1 (send)  answers wparam + lparam
//   WM_USER+2 (post)  one of a numbered stream: wparam must count up from 0
//   WM_USER+3 (send)  answers how many stream messages arrived
//   WM_USER+4 (send)  answers 1 while they all arrived in order
//   WM_USER+5 (send)  sleeps wparam ms, then answers 1
//   WM_USER+6 (send)  sends WM_USER+1 (lparam, 1) to window wparam and
//                     answers its result (or -1)
//   "QIW_LaunchTermination" (posted)  counted, WM_USER+7 (send) answers the count
int roleWindow(const std::vector<std::string>& a) {
    long streamCount = 0, terminations = 0;
    bool inOrder = true;
    const Msg termination = registerWindowMessage("QIW_LaunchTermination");
    Window w(a.at(0), a.size() > 1 ? a[1] : "", [&](Hwnd h, Msg m, WParam wp, LParam lp) -> LResult {
        switch (m) {
            case kWmUser + 1:
                return static_cast<LResult>(wp) + lp;
            case kWmUser + 2:
                if (static_cast<long>(wp) != streamCount) inOrder = false;
                ++streamCount;
                return 0;
            case kWmUser + 3:
                return streamCount;
            case kWmUser + 4:
                return inOrder ? 1 : 0;
            case kWmUser + 5:
                std::this_thread::sleep_for(std::chrono::milliseconds(wp));
                return 1;
            case kWmUser + 6:
                return sendMessage(static_cast<Hwnd>(wp), kWmUser + 1, static_cast<WParam>(lp), 1,
                                   std::chrono::seconds(10))
                    .value_or(-1);
            case kWmUser + 7:
                return terminations;
            case kWmDestroy:
                postQuitMessage(7);
                return 0;
            default:
                if (m == termination) {
                    ++terminations;
                    return 0;
                }
                return defWindowProc(h, m, wp, lp);
        }
    });
    say("hwnd " + hex(w.handle()));
    int code = runMessageLoop();
    say("quit " + std::to_string(code));
    return 0;
}

// window-hang <class>: a window whose thread never looks at its messages.
int roleWindowHang(const std::vector<std::string>& a) {
    Window w(a.at(0), "", [](Hwnd h, Msg m, WParam wp, LParam lp) { return defWindowProc(h, m, wp, lp); });
    say("hwnd " + hex(w.handle()));
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

// window-starved <class>: a window answering WM_USER+1 like "window", its
// loop on a thread of its own, in a process allowed few descriptors. Prints
// "hwnd <hex>", then obeys on its main thread:
//   fill  takes every free descriptor; answers "full <count>"
//   free  gives them back; answers "freed"
//   cpu   answers the CPU time the process has used, in milliseconds
int roleWindowStarved(const std::vector<std::string>& a) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 64);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::atomic<Hwnd> hwnd{0};
    std::thread loop([&] {
        Window w(a.at(0), "", [](Hwnd h, Msg m, WParam wp, LParam lp) -> LResult {
            if (m == kWmUser + 1) return static_cast<LResult>(wp) + lp;
            return defWindowProc(h, m, wp, lp);
        });
        hwnd = w.handle();
        runMessageLoop();
    });
    loop.detach();  // the process ends with its main thread
    while (hwnd == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    say("hwnd " + hex(hwnd));
    std::vector<int> taken;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "fill") {
            for (int fd; (fd = ::dup(2)) >= 0;) taken.push_back(fd);
            say("full " + std::to_string(taken.size()));
        } else if (line == "free") {
            for (int fd : taken) ::close(fd);
            taken.clear();
            say("freed");
        } else if (line == "cpu") {
            timespec ts{};
            ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
            say(std::to_string(ts.tv_sec * 1000L + ts.tv_nsec / 1'000'000L));
        }
    }
    std::_Exit(0);
}

// post-stream <hwnd hex> <count>: posts the numbered stream.
int rolePostStream(const std::vector<std::string>& a) {
    Hwnd h = static_cast<Hwnd>(std::stoul(a.at(0), nullptr, 16));
    long n = std::stol(a.at(1)), ok = 0;
    for (long i = 0; i < n; ++i) ok += postMessage(h, kWmUser + 2, static_cast<WParam>(i), 0);
    say("posted " + std::to_string(ok));
    return 0;
}

// find <class> [title]
int roleFind(const std::vector<std::string>& a) {
    say(hex(findWindow(a.at(0), a.size() > 1 ? a[1] : "")));
    return 0;
}

// register <name>...: the ids, space separated.
int roleRegister(const std::vector<std::string>& a) {
    std::string out;
    for (const auto& name : a) out += (out.empty() ? "" : " ") + std::to_string(registerWindowMessage(name));
    say(out);
    return 0;
}

// report <file> [args...]: writes where and how it was started.
int roleReport(const std::vector<std::string>& a) {
    std::ofstream out(a.at(0) + ".tmp");
    out << "cwd " << std::filesystem::current_path().string() << "\n";
    out << "show " << static_cast<int>(startupShowMode()) << "\n";
    for (std::size_t i = 1; i < a.size(); ++i) out << "arg " << a[i] << "\n";
    out.close();
    std::filesystem::rename(a.at(0) + ".tmp", a.at(0));
    return 0;
}

// single <name>: the first copy shows a window and says "first <hwnd>", then
// "forward" each time a later copy asks; a later copy says "second <hwnd of
// the first>" and whether it could ask.
int roleSingle(const std::vector<std::string>& a) {
    SingleInstance instance(a.at(0));
    if (!instance.isFirst()) {
        say("second " + hex(instance.runningWindow()) + " " +
            std::to_string(instance.bringRunningCopyForward()));
        return 0;
    }
    const Msg forward = bringForwardMessage();
    Window w("WBrevoss", "Emergency UnLock Disk", [&](Hwnd h, Msg m, WParam wp, LParam lp) -> LResult {
        if (m == forward) say("forward");
        if (m == kWmDestroy) postQuitMessage(0);
        return defWindowProc(h, m, wp, lp);
    });
    instance.setWindow(w.handle());
    say("first " + hex(w.handle()));
    return runMessageLoop();
}

// send|post <hwnd hex> <msg> <wparam> <lparam>: one message; prints the
// result of a send ("none" without one) or whether the post was taken.
int roleSend(const std::vector<std::string>& a) {
    Hwnd h = static_cast<Hwnd>(std::stoul(a.at(0), nullptr, 16));
    auto r = sendMessage(h, static_cast<Msg>(std::stoul(a.at(1))), std::stoul(a.at(2)), std::stol(a.at(3)),
                         std::chrono::seconds(20));
    say(r ? std::to_string(*r) : "none");
    return 0;
}

int rolePost(const std::vector<std::string>& a) {
    Hwnd h = static_cast<Hwnd>(std::stoul(a.at(0), nullptr, 16));
    say(std::to_string(
        postMessage(h, static_cast<Msg>(std::stoul(a.at(1))), std::stoul(a.at(2)), std::stol(a.at(3)))));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string role = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    static const std::map<std::string, std::function<int(const std::vector<std::string>&)>> roles = {
        {"shm", roleShm},
        {"shm-churn", roleShmChurn},
        {"mutex-hold", roleMutexHold},
        {"mutex-try", roleMutexTry},
        {"mutex-count", roleMutexCount},
        {"window", roleWindow},
        {"window-hang", roleWindowHang},
        {"window-starved", roleWindowStarved},
        {"post-stream", rolePostStream},
        {"find", roleFind},
        {"register", roleRegister},
        {"report", roleReport},
        {"single", roleSingle},
        {"send", roleSend},
        {"post", rolePost},
    };
    auto it = roles.find(role);
    if (it == roles.end()) return 2;
    try {
        return it->second(args);
    } catch (const std::exception& e) {
        say(std::string("error ") + e.what());
        return 1;
    }
}
