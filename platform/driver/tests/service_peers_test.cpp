// osvskd against peers that do not play by the rules: messages that are no
// requests, sizes announced and never sent, more callers than descriptors,
// callers that stop reading, and other users around the machine root.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/driver/control_client.h"
#include "platform/driver/device_names.h"
#include "platform/driver/protocol.h"
#include "platform/driver/socket_io.h"
#include "platform/driver/testing/eventually.h"
#include "platform/driver/testing/service_process.h"
#include "platform/driver/testing/stranger_listener.h"
#include "platform/win/byte_order.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/driver-client/driver_client.h"

namespace osv::driver {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

UniqueFd connectDevice() {
    return connectUnix(*deviceSocketPath(kDeviceHvvxd));
}

Bytes request(Op op) {
    IoRequest q;
    q.code = controlCode(op);
    q.outDeclared = 4;
    q.outRoom = 4;
    return q.encode();
}

// The length word and body of a message, as raw bytes on the wire.
Bytes frame(const Bytes& body, std::optional<std::uint32_t> announced = std::nullopt) {
    Bytes b(4);
    osv::win::storeU32(b.data(), announced.value_or(static_cast<std::uint32_t>(body.size())));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

bool sendBytes(int fd, const Bytes& b) {
    return ::send(fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
}

bool readableWithin(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
}

// The next answer on a connection, when one comes in time.
std::optional<IoReply> replyWithin(int fd, std::chrono::milliseconds limit) {
    if (!readableWithin(fd, limit)) return std::nullopt;
    Bytes body;
    if (readMessage(fd, body) != ReadResult::kMessage) return std::nullopt;
    return IoReply::decode(body.data(), body.size());
}

// The end of the connection: its end of file, or a reset when the service
// left bytes of ours unread.
bool closedWithin(int fd, std::chrono::milliseconds limit) {
    if (!readableWithin(fd, limit)) return false;
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// A GetVersion call on a fresh connection answered within the time.
bool callGetsThrough(std::chrono::milliseconds limit) {
    UniqueFd fd = connectDevice();
    return fd && sendBytes(fd.get(), frame(request(Op::GetVersion))) &&
           replyWithin(fd.get(), limit).has_value();
}

long statusField(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    return -1;
}

// Processor time the process has used, in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> f; ++i) {
        if (i == 14) utime = std::stol(f);
        if (i == 15) {
            stime = std::stol(f);
            break;
        }
    }
    return utime + stime;
}

class Peers : public ::testing::Test {
  protected:
    osv::testing::TempRoot root;
    ServiceProcess service;
};

// A message that is no request of the driver gets a failure and the end of
// its connection; the caller is never left waiting on a connection that
// will say nothing more.
TEST_F(Peers, MessagesThatAreNoRequestGetAFailureAndAClose) {
    Bytes wrongKind = request(Op::GetVersion);
    wrongKind[0] ^= 0xFF;
    Bytes trailing = request(Op::GetVersion);
    trailing.push_back(0);
    Bytes unknownCode = request(Op::GetVersion);
    osv::win::storeU32(unknownCode.data() + 4, 0xA6400000u + 4u * 67u);
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"not a request", frame(wrongKind)},
        {"a request with bytes after it", frame(trailing)},
        {"an operation the driver does not have", frame(unknownCode)},
        {"more announced than the operation's records hold", frame(request(Op::GetVersion), 4096)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UniqueFd fd = connectDevice();
        ASSERT_TRUE(sendBytes(fd.get(), c.bytes));
        auto reply = replyWithin(fd.get(), 5s);
        ASSERT_TRUE(reply) << "no answer";
        EXPECT_FALSE(reply->ok);
        EXPECT_TRUE(closedWithin(fd.get(), 5s)) << "the connection stays open";
    }

    // A request that only carries more than its operation takes fails, and
    // the connection goes on.
    IoRequest big;
    big.code = controlCode(Op::GetVersion);
    big.in = {1, 2, 3, 4};
    UniqueFd fd = connectDevice();
    ASSERT_TRUE(sendBytes(fd.get(), frame(big.encode())));
    auto refused = replyWithin(fd.get(), 5s);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    ASSERT_TRUE(sendBytes(fd.get(), frame(request(Op::GetVersion))));
    auto version = replyWithin(fd.get(), 5s);
    ASSERT_TRUE(version);
    EXPECT_TRUE(version->ok);
    EXPECT_TRUE(callGetsThrough(5s));
}

// Memory follows the bytes that arrive, not the sizes callers announce.
TEST_F(Peers, AnnouncedSizesAllocateNothingBeforeTheBytesArrive) {
    // The callers connect first, so that what their connections cost (a
    // thread each) is counted before the announcements.
    std::vector<UniqueFd> callers;
    for (int i = 0; i < 48; ++i) callers.push_back(connectDevice());
    ASSERT_TRUE(callGetsThrough(5s)) << "accepted in order, so the callers are in too";
    const long before = statusField(service.pid(), "VmRSS");
    ASSERT_GT(before, 0);
    auto announce = [&](int caller, Op op, std::uint32_t size) {
        Bytes head(8);
        osv::win::storeU32(head.data(), kRequestMagic);
        osv::win::storeU32(head.data() + 4, controlCode(op));
        ASSERT_TRUE(sendBytes(callers[caller].get(), frame(head, size)));
    };
    // Far more than a version query holds; and as much as a stream answer
    // may hold, of which 8 bytes come.
    for (int i = 0; i < 24; ++i)
        announce(i, Op::GetVersion, static_cast<std::uint32_t>(kMaxMessageSize - 64));
    for (int i = 24; i < 48; ++i) announce(i, Op::KVXSAFEComplete, 2u << 20);
    for (int i = 0; i < 24; ++i) readableWithin(callers[i].get(), 2s);  // the first ones are answered
    std::this_thread::sleep_for(200ms);
    const long after = statusField(service.pid(), "VmRSS");
    EXPECT_LT(after - before, 32 * 1024) << "kB taken for bytes that never came";
    EXPECT_TRUE(callGetsThrough(5s));
}

// Stopping cuts off a caller that no longer reads its answers, instead of
// waiting for it for ever.
TEST(ServiceStop, IsNotHeldUpByACallerThatStopsReading) {
    for (bool throughCtl : {false, true}) {
        SCOPED_TRACE(throughCtl ? "osvskd ctl stop" : "SIGTERM");
        osv::testing::TempRoot root;
        ServiceProcess service;
        UniqueFd fd = connectDevice();
        ASSERT_TRUE(fd);
        const Bytes call = frame(request(Op::GetVersion));
        // Send calls without reading their answers until the service stops
        // taking them: it is then stuck writing answers nobody reads.
        bool stuck = false;
        for (int i = 0; i < 1000000 && !stuck; ++i) {
            if (::send(fd.get(), call.data(), call.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0) continue;
            pollfd p{fd.get(), POLLOUT, 0};
            stuck = ::poll(&p, 1, 500) == 0;
        }
        ASSERT_TRUE(stuck);
        if (throughCtl) {
            EXPECT_EQ(ctl({"stop"}).status, 0);
        } else {
            EXPECT_EQ(::kill(service.pid(), SIGTERM), 0);
        }
        // Well before a stuck write would time out on its own.
        EXPECT_EQ(service.wait(8s), 0) << "the service did not stop";
    }
}

// More callers than the service has descriptors for: it rests instead of
// spinning, and serves again once they leave.
TEST(ServiceLimits, OutOfDescriptorsItRestsAndRecoversWhenCallersLeave) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's own checks need descriptors, which this test takes away";
#endif
    osv::testing::TempRoot root;
    ChildProcess service({"/bin/sh", "-c", "ulimit -n 32 && exec \"$0\"", ServiceProcess::programPath()});
    ASSERT_TRUE(eventually([] { return callGetsThrough(1s); }));

    std::vector<UniqueFd> callers;
    for (int i = 0; i < 60; ++i) {
        callers.push_back(connectDevice());
        ASSERT_TRUE(callers.back()) << i;
    }
    std::this_thread::sleep_for(300ms);
    const long start = cpuTicks(service.pid());
    std::this_thread::sleep_for(1s);
    const long used = cpuTicks(service.pid()) - start;
    EXPECT_LT(used, ::sysconf(_SC_CLK_TCK) / 2) << "ticks of processor time in one second";

    callers.clear();
    EXPECT_TRUE(eventually([] { return callGetsThrough(1s); }, 10s))
        << "still wedged after every caller left";
    EXPECT_TRUE(ControlClient::serviceAnswers());
}

// The service serves only a root that is its user's (or root's) and closed
// to everybody else.
struct RootCase {
    const char* name;
    std::function<void(const fs::path& root)> spoil;
};

void expectRefused(const RootCase& c) {
    SCOPED_TRACE(c.name);
    osv::testing::TempRoot root;
    fs::create_directories(root.dir() / "run");
    c.spoil(root.dir());
    ChildProcess service({ServiceProcess::programPath()});
    auto status = service.wait(10s);
    EXPECT_EQ(status, 1) << "the service ran";
    EXPECT_FALSE(fs::exists(root.dir() / "run" / "hvvxd.sock"));
    EXPECT_FALSE(fs::exists(root.dir() / "elsewhere" / "hvvxd.sock"));
}

// A machine root deeper than a socket address holds, as window endpoints
// work under one: the service binds its sockets, and the driver client and
// the control client reach them.
TEST(ServiceRoot, WorksUnderARootLongerThanASocketAddress) {
    osv::testing::TempRoot root(osv::testing::TempRoot::kLongerThanSocketAddress);
    ASSERT_GT(controlSocketPath().native().size(), 108u);
    ServiceProcess service;
    EXPECT_TRUE(callGetsThrough(5s));
    DriverClient client{makeSocketTransport()};
    std::uint32_t flag = 0;
    EXPECT_EQ(client.isInitialized(&flag), kSkOk);
    EXPECT_EQ(ctl({"status"}).status, 0);
    EXPECT_EQ(service.terminate(), 0);
    EXPECT_FALSE(fs::exists(*deviceSocketPath(kDeviceHvvxd))) << "sockets removed";
}

TEST(ServiceRoot, RefusesARootOthersCanEnter) {
    const RootCase cases[] = {
        {"root open to others", [](const fs::path& r) { ::chmod(r.c_str(), 0755); }},
        {"root open to its group", [](const fs::path& r) { ::chmod(r.c_str(), 0750); }},
        {"run folder is a link",
         [](const fs::path& r) {
             fs::remove(r / "run");
             fs::create_directory(r / "elsewhere");
             ::chmod((r / "elsewhere").c_str(), 0700);
             fs::create_directory_symlink(r / "elsewhere", r / "run");
         }},
    };
    for (const RootCase& c : cases) expectRefused(c);
}

TEST(ServiceRoot, RefusesARootOfAnotherUser) {
    if (!canPlayAnotherUser()) GTEST_SKIP() << "needs root to play another user";
    const RootCase cases[] = {
        {"root of another user",
         [](const fs::path& r) { ASSERT_EQ(::chown(r.c_str(), kStrangerUid, kStrangerUid), 0); }},
        {"run folder of another user",
         [](const fs::path& r) { ASSERT_EQ(::chown((r / "run").c_str(), kStrangerUid, kStrangerUid), 0); }},
    };
    for (const RootCase& c : cases) expectRefused(c);
}

// A control socket swapped in by another user hears nothing: not the
// boot-lock name and password, not a status request.
TEST(ServiceRoot, ControlClientTellsAStrangerNothing) {
    if (!canPlayAnotherUser()) GTEST_SKIP() << "needs root to play another user";
    osv::testing::TempRoot root;
    StrangerListener stranger(controlSocketPath());
    RunResult bootlock = ctl({"bootlock", "ann"}, "secret\n");
    EXPECT_EQ(bootlock.status, 2);
    EXPECT_THROW(ControlClient().status(), ControlError);
    EXPECT_EQ(ctl({"status"}).status, 2);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(stranger.bytesReceived(), 0u);
}

// A real service, in a root that another user takes over afterwards: the
// clients stop talking to it.
TEST(ServiceRoot, ClientsLeaveARootAnotherUserTookOver) {
    if (!canPlayAnotherUser()) GTEST_SKIP() << "needs root to play another user";
    osv::testing::TempRoot root;
    ServiceProcess service;
    DriverClient client{makeSocketTransport()};
    std::uint32_t flag = 0;
    ASSERT_EQ(ctl({"status"}).status, 0);
    ASSERT_EQ(::chown(root.dir().c_str(), kStrangerUid, kStrangerUid), 0);
    EXPECT_EQ(ctl({"status"}).status, 2);
    EXPECT_EQ(client.isInitialized(&flag), kSkNoDriver);
    ASSERT_EQ(::chown(root.dir().c_str(), 0, 0), 0);
    EXPECT_EQ(client.isInitialized(&flag), kSkOk);
}

}  // namespace
}  // namespace osv::driver
