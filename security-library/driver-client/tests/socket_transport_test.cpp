// The client over real sockets, against listeners the tests play: one whose
// answers are larger than any record, and listeners of another user.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "platform/driver/device_names.h"
#include "platform/driver/protocol.h"
#include "platform/driver/records.h"
#include "platform/driver/socket_io.h"
#include "platform/driver/testing/stranger_listener.h"
#include "platform/win/byte_order.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/driver-client/driver_client.h"
#include "security-library/driver-client/sk_functions.h"

namespace osv::driver {
namespace {

using namespace std::chrono_literals;
using testing::canPlayAnotherUser;
using testing::kStrangerUid;
using testing::StrangerListener;

// A device socket of this user that takes one connection, reads one request
// and answers it with the bytes the test gives, then holds the connection
// until the test ends.
class RawDevice {
  public:
    explicit RawDevice(Bytes answer) : listener_(listenUnix(*deviceSocketPath(kDeviceHvvxd))) {
        server_ = std::thread([this, answer = std::move(answer)] {
            pollfd p{listener_.get(), POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) return;
            connection_.reset(::accept(listener_.get(), nullptr, nullptr));
            Bytes request;
            if (!connection_ || readMessage(connection_.get(), request) != ReadResult::kMessage) return;
            [[maybe_unused]] auto n = ::send(connection_.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
        });
    }
    ~RawDevice() { hangUp(); }

    // Ends the connection: a client still waiting for the rest of the answer
    // is let go.
    void hangUp() {
        if (server_.joinable()) server_.join();
        if (connection_) ::shutdown(connection_.get(), SHUT_RDWR);
    }

  private:
    UniqueFd listener_;
    UniqueFd connection_;
    std::thread server_;
};

Bytes lengthThen(std::uint32_t announced, std::size_t sent) {
    Bytes b(4 + sent, 0x5A);
    osv::win::storeU32(b.data(), announced);
    return b;
}

// A status query can be answered in a few dozen bytes. An answer announcing
// megabytes is refused at once: nothing is allocated for it, and the client
// does not wait for bytes that no record of the operation could hold.
TEST(SocketTransport, AnswerLargerThanTheOperationsRecordIsRefusedUnread) {
    osv::testing::TempRoot root;
    RawDevice device(lengthThen(static_cast<std::uint32_t>(kMaxMessageSize), 16));
    auto call = std::async(std::launch::async, [] {
        std::uint32_t status = 77;
        const int result = SKQueryStatus(&status);
        return std::make_pair(result, status);
    });
    const bool quick = call.wait_for(10s) == std::future_status::ready;
    device.hangUp();
    ASSERT_TRUE(quick) << "the client waited for an answer no status could fill";
    EXPECT_EQ(call.get(), std::make_pair(1, 77u));
    EXPECT_EQ(SKClose(), 0);
}

// What another user listens on gets nothing from a client: not a call, not
// a byte. The machine root and its sockets must be the owner's or root's.
class AnotherUser : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!canPlayAnotherUser()) GTEST_SKIP() << "needs root to play another user";
    }
    osv::testing::TempRoot root;
    DriverClient client{makeSocketTransport()};
};

TEST_F(AnotherUser, ListenerIsNotTheDriver) {
    StrangerListener stranger(*deviceSocketPath(kDeviceHvvxd));
    std::uint8_t record[kFileRequestSize] = {};
    std::uint32_t flag = 0;
    EXPECT_EQ(client.isInitialized(&flag), kSkNoDriver);
    EXPECT_EQ(client.readyToDecrypt(record, sizeof record), kSkNoDriver);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(stranger.bytesReceived(), 0u);
}

TEST_F(AnotherUser, RootIsNotUsed) {
    // A listener of this user in a root another user owns: that user could
    // swap it at any time, so it is not trusted either.
    UniqueFd own = listenUnix(*deviceSocketPath(kDeviceHvvxd));
    std::uint32_t flag = 0;
    ASSERT_EQ(::chown(root.dir().c_str(), kStrangerUid, kStrangerUid), 0);
    EXPECT_EQ(client.isInitialized(&flag), kSkNoDriver);
    pollfd p{own.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "not even connected";
    ASSERT_EQ(::chown(root.dir().c_str(), 0, 0), 0);
}

}  // namespace
}  // namespace osv::driver
