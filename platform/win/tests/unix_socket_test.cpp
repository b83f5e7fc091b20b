/*
 * Runs Unix socket binding, connecting and peer checks inside one process, which plays both server
 * and client. Sockets are placed in the run folder of the current MachineRoot, so a TempRoot has
 * to exist before that folder is asked for. Its length decides whether a path fits a socket
 * address. The failure tests read errno straight after the call, since a later call could
 * overwrite it.
 */
#include "platform/win/unix_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/win/machine_root.h"
#include "platform/win/peer_trust.h"
#include "platform/win/testing/temp_root.h"

using namespace osv::win;
using osv::testing::TempRoot;
namespace fs = std::filesystem;

namespace {

// Size of the path field in a socket address, 108 bytes on Linux; a path of this length or more
// leaves no room for a terminating zero.
constexpr std::size_t kSunPath = sizeof(sockaddr_un{}.sun_path);

// Gives an empty UniqueFd if any step fails; a socket already opened is closed on the way out.
UniqueFd listenOn(const fs::path& path, int type) {
    UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    if (!fd || bindUnixSocket(fd.get(), path) != 0 || ::listen(fd.get(), 4) != 0) return {};
    return fd;
}

}  // namespace

// Every kind of endpoint binds and connects by its path, whether the path
// fits a socket address or not; the other end is this process.
TEST(UnixSocket, BindsAndConnectsPathsOfAnyLength) {
    struct Case {
        const char* name;
        std::size_t rootLength;
        int type;
    };
    const Case cases[] = {
        {"short path, stream", 0, SOCK_STREAM},
        {"short path, packets", 0, SOCK_SEQPACKET},
        {"path longer than an address, stream", TempRoot::kLongerThanSocketAddress, SOCK_STREAM},
        {"path longer than an address, packets", TempRoot::kLongerThanSocketAddress, SOCK_SEQPACKET},
        {"path four addresses long", 4 * kSunPath, SOCK_STREAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root(c.rootLength);
        const fs::path path = MachineRoot::current().runDir() / "endpoint.sock";
        // Guards the test's own setup: if a long root still gave a path that fits, the long cases
        // would pass without testing anything new.
        EXPECT_EQ(path.native().size() >= kSunPath, c.rootLength > 0);
        UniqueFd listener = listenOn(path, c.type);
        ASSERT_TRUE(listener) << std::strerror(errno);
        EXPECT_TRUE(fs::is_socket(path)) << "the socket lies where it was named";

        // The listen backlog completes the connection, so a single thread can connect first and
        // accept afterwards without blocking.
        UniqueFd client = connectUnix(path, c.type);
        ASSERT_TRUE(client) << std::strerror(errno);
        UniqueFd served(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_TRUE(served);
        ASSERT_EQ(::send(client.get(), "x", 1, MSG_NOSIGNAL), 1);
        char got = 0;
        ASSERT_EQ(::recv(served.get(), &got, 1, 0), 1);
        EXPECT_EQ(got, 'x');

        auto peer = peerCredentials(client.get());
        ASSERT_TRUE(peer);
        EXPECT_EQ(peer->pid, ::getpid());
        EXPECT_EQ(peer->uid, ::geteuid());
        EXPECT_TRUE(peerMayCall(served.get()));
    }
}

TEST(UnixSocket, FailuresSayWhy) {
    TempRoot root(TempRoot::kLongerThanSocketAddress);
    const fs::path run = MachineRoot::current().runDir();

    // Cleared so that the ENOENT checked below cannot be left over from setting up the root.
    errno = 0;
    EXPECT_FALSE(connectUnix(run / "nobody.sock"));
    EXPECT_EQ(errno, ENOENT) << "nobody listens";

    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The name alone fills the whole address field, yet at 108 bytes it is below the usual
    // 255-byte file name limit, so it is the address size that rules it out.
    EXPECT_EQ(bindUnixSocket(fd.get(), run / std::string(kSunPath, 'n')), -1);
    EXPECT_EQ(errno, ENAMETOOLONG) << "a file name no address can hold";

    // The same descriptor serves again because a failed bind leaves the socket unbound.
    EXPECT_EQ(bindUnixSocket(fd.get(), run / "missing-folder" / "x.sock"), -1);
    EXPECT_EQ(errno, ENOENT);

    UniqueFd listener = listenOn(run / "taken.sock", SOCK_STREAM);
    ASSERT_TRUE(listener);
    UniqueFd second(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Binding does not replace a socket file that already exists, even from a fresh socket.
    EXPECT_EQ(bindUnixSocket(second.get(), run / "taken.sock"), -1);
    EXPECT_EQ(errno, EADDRINUSE);
}

// The trust rule as a client of the current root sees it: its own listener is
// trusted, nobody listening is no refusal, and a root open to others is named.
TEST(PeerTrust, ConnectsToTheRootOwnersListenerAndNamesAnOpenRoot) {
    TempRoot root(TempRoot::kLongerThanSocketAddress);
    const MachineRoot& machine = MachineRoot::current();
    const fs::path socket = machine.runDir() / "service.sock";
    // Starts non-empty to prove that a failure unrelated to trust clears the text, so callers can
    // tell the two apart.
    std::string refusal = "stale";
    EXPECT_FALSE(connectTrusted(socket, &refusal));
    EXPECT_EQ(refusal, "") << "nobody listens: nothing to refuse";

    UniqueFd listener = listenOn(socket, SOCK_SEQPACKET);
    ASSERT_TRUE(listener);
    EXPECT_TRUE(connectTrusted(socket, &refusal, SOCK_SEQPACKET)) << refusal;
    EXPECT_TRUE(mayCall(::geteuid()));
    EXPECT_TRUE(mayCall(0));

    EXPECT_EQ(rootRefusal(machine), std::nullopt);
    ::chmod(machine.dir().c_str(), 0750);
    // Mode 0750 gives the group read and search access. Nothing else changed since rootRefusal
    // returned nullopt, so those bits alone cause the refusal.
    auto why = rootRefusal(machine);
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("lets other users in"), std::string::npos) << *why;
    ::chmod(machine.dir().c_str(), 0700);
}
