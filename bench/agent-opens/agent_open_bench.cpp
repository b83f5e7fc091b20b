// Opens of protected files through the agent. A workstation is installed in
// a machine root of its own, the folder is protected for its user, osvskd
// and korvid run as they do for a user, and the re-encryption delay is 0.
//
//   agent-open-<size> ours=<ms> baseline=<ms> ratio=<ours/baseline>
//     open, read whole and close a protected file (the agent decrypts it
//     first) against the same plaintext in an unprotected folder beside it;
//     for 4KiB, 1MiB and 64MiB.
//   agent-open-64MiB-vs-cipher ours=<ms> baseline=<ms> ratio=<ours/baseline>
//     the same open against the bare dispatcher decrypting the bytes in
//     memory plus the plain read.
//   agent-encrypt-on-close-64MiB ours=<MB/s> baseline=<MB/s> ratio=<ours/baseline>
//     from the close to the service's status 0 with the file protected,
//     against the bare dispatcher encrypting the bytes in memory.
// Medians of the rounds. With fanotify (osvskd as root) the bench's own open
// is held; otherwise it tells osvskd of it through the control interface
// first, as `osvskd ctl open` does, and of the close after. The first line
// names the source and the file system.
//
// Usage: agent_open_bench <folder> [rounds]
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/setup/workstation_setup.h"
#include "bench/protect/bare_cipher.h"
#include "platform/driver/control_client.h"
#include "platform/driver/testing/service_process.h"
#include "platform/win/machine_root.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"
#include "platform/win/unique_fd.h"
#include "security-library/core/cipher_methods.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/tests/support/logon_workstation.h"

namespace {

namespace fs = std::filesystem;
using osv::bench::Clock;
using osv::bench::fileSystemOf;
using osv::bench::median;
using osv::bench::secondsSince;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr const char* kUser = "bench";
constexpr const char* kPassword = "Bench-pass1";
constexpr std::size_t kLabelRoom = 512;  // a protected file is at least this much larger

// Thrown, so that the agent and the service are stopped on the way out.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what);
}

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::uintmax_t sizeOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

// The whole file read through one descriptor: the bytes read.
std::size_t readWhole(const fs::path& path, Bytes& into) {
    osv::win::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return 0;
    std::size_t at = 0;
    for (;;) {
        if (at == into.size()) into.resize(into.size() * 2 + 4096);
        const ssize_t n = ::read(fd.get(), into.data() + at, into.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
    return at;
}

class AgentBench {
  public:
    AgentBench(const fs::path& folder, int rounds) : dir_(fs::absolute(folder)), rounds_(rounds) {}

    void run() {
        const fs::path top = dir_ / ("agent-open-" + std::to_string(::getpid()));
        protected_ = top / "Protected";
        plain_ = top / "plain";
        fs::create_directories(plain_);
        try {
            measureCipher();
            install();
            start();
            for (std::size_t size : {std::size_t{4} << 10, std::size_t{1} << 20, std::size_t{64} << 20})
                openLine(size);
            encryptOnCloseLine();
        } catch (...) {
            stop();
            fs::remove_all(top);
            throw;
        }
        stop();
        fs::remove_all(top);
    }

  private:
    static std::string sizeName(std::size_t size) {
        return size >= (1u << 20) ? std::to_string(size >> 20) + "MiB" : std::to_string(size >> 10) + "KiB";
    }

    // The bare dispatcher on 64 MiB in memory, in a workstation of its own.
    void measureCipher() {
        osv::testing::TempRoot root;
        osv::kvx::testing::LogonWorkstation ws;
        ws.addUser({.name = "ALICE", .password = "Pass-ALICE1", .keys = 2});
        ws.ws().becomeUser("ALICE", 2);
        osv::bench::BenchLabel label(osv::kvx::kMethodInternationalRc4);
        const Bytes plain = osv::bench::randomBytes(kBig);
        Bytes sealed(kBig + 1024), back(kBig + 1024);
        for (int r = 0; r < rounds_; ++r) {
            std::size_t made = 0, opened = 0;
            cipherEncrypt_.push_back(osv::bench::bareCipher(ws.kernel(), osv::kvx::kMethodInternationalRc4,
                                                            true, label.keys(), plain.data(), plain.size(),
                                                            sealed, made));
            cipherDecrypt_.push_back(osv::bench::bareCipher(ws.kernel(), osv::kvx::kMethodInternationalRc4,
                                                            false, label.keys(), sealed.data(), made, back,
                                                            opened));
        }
    }

    // The workstation, its user and the protected folder, as korvid-setup
    // makes them; no delay before protection.
    void install() {
        root_ = std::make_unique<osv::testing::TempRoot>();
        osv::setup::LibrarySession library;
        const auto& machine = osv::win::MachineRoot::current();
        std::string problem = osv::setup::installWorkstation(library, {.name = kUser,
                                                                       .password = kPassword,
                                                                       .databaseDir = machine.databaseDir(),
                                                                       .productDir = machine.productDir()});
        if (problem.empty()) problem = osv::setup::logOn(kUser, kPassword);
        if (problem.empty()) problem = osv::setup::protectFolder(protected_);
        if (!problem.empty()) fail(problem);
        osv::setup::setReencryptionDelay(0);
    }

    void start() {
        service_ = std::make_unique<osv::driver::testing::ServiceProcess>(::geteuid() == 0);
        ctl_.setBootLock(kUser, kPassword, false);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        agent_ = std::make_unique<osv::testing::ChildProcess>(std::vector<std::string>{OSV_KORVID});
        // The agent registers the folder after it has connected, and the
        // kernel watches it a moment after that: a file written before is
        // seen by nobody and stays plaintext.
        const auto end = Clock::now() + 30s;
        for (;;) {
            const osv::driver::DriverSnapshot s = ctl_.status();
            if (s.agentConnected && s.agentPid == agent_->pid()) {
                fanotify_ = s.eventSources.find("fanotify") != std::string::npos;
                const auto& in = fanotify_ ? s.watched : foldersOf(s);
                if (std::find(in.begin(), in.end(), protected_.string()) != in.end()) break;
            }
            if (Clock::now() > end) fail("korvid did not connect and protect " + protected_.string());
            std::this_thread::sleep_for(10ms);
        }
        std::printf("source=%s fs=%s\n", fanotify_ ? "fanotify" : "ctl", fileSystemOf(dir_.string()).c_str());
        std::fflush(stdout);
    }

    static std::vector<std::string> foldersOf(const osv::driver::DriverSnapshot& s) {
        std::vector<std::string> out;
        for (const auto& [first, second] : s.folders) out.push_back(first);
        return out;
    }

    void stop() {
        if (agent_) {
            agent_->kill(SIGTERM);
            agent_->wait(60s);
            agent_.reset();
        }
        service_.reset();
        root_.reset();
    }

    // Waits until the file is protected and the service has nothing left to
    // do: the seconds it took.
    double awaitProtected(const fs::path& path, std::size_t plainSize) {
        const auto start = Clock::now();
        for (;;) {
            if (sizeOf(path) > plainSize + kLabelRoom && ctl_.status().status == 0)
                return secondsSince(start);
            if (secondsSince(start) > 120)
                fail("not protected again: " + path.string() + "\nthe service's state:\n" +
                     osv::driver::testing::ctl({"status"}).output);
            std::this_thread::sleep_for(1ms);
        }
    }

    // A program's open: held by fanotify, or told through the control
    // interface first.
    void announceOpen(const fs::path& path) {
        if (fanotify_) return;
        const osv::driver::Verdict v = ctl_.open(path.string());
        if (!v.allowed) fail("the agent refused the open: " + v.reason);
    }
    void announceClose(const fs::path& path) {
        if (!fanotify_) ctl_.close(path.string());
    }

    // A plaintext file in the protected folder, protected by the agent.
    void makeProtected(const fs::path& path, const Bytes& plain) {
        writeFile(path, {});
        announceOpen(path);
        writeFile(path, plain);
        announceClose(path);
        awaitProtected(path, plain.size());
    }

    void openLine(std::size_t size) {
        const Bytes plain = osv::bench::randomBytes(size, static_cast<unsigned>(size));
        const fs::path guarded = protected_ / ("file-" + sizeName(size));
        const fs::path open = plain_ / ("file-" + sizeName(size));
        writeFile(open, plain);
        makeProtected(guarded, plain);
        Bytes read(size + 4096);
        std::vector<double> ours, baseline;
        for (int r = 0; r < rounds_; ++r) {
            awaitProtected(guarded, size);
            auto start = Clock::now();
            announceOpen(guarded);
            const std::size_t got = readWhole(guarded, read);
            ours.push_back(secondsSince(start));
            announceClose(guarded);
            if (got != size || !std::equal(plain.begin(), plain.end(), read.begin()))
                fail("the agent's open did not give the plaintext of " + guarded.string());
            start = Clock::now();
            if (readWhole(open, read) != size) fail("plain read");
            baseline.push_back(secondsSince(start));
        }
        const double o = median(ours) * 1e3, b = median(baseline) * 1e3;
        std::printf("agent-open-%s ours=%.3f baseline=%.3f ratio=%.2f\n", sizeName(size).c_str(), o, b,
                    o / b);
        if (size == kBig) {
            const double c = (median(cipherDecrypt_) + median(baseline)) * 1e3;
            std::printf("agent-open-64MiB-vs-cipher ours=%.3f baseline=%.3f ratio=%.2f\n", o, c, o / c);
        }
        std::fflush(stdout);
    }

    void encryptOnCloseLine() {
        const fs::path guarded = protected_ / ("file-" + sizeName(kBig));
        std::vector<double> ours;
        Bytes read(kBig + 4096);
        for (int r = 0; r < rounds_; ++r) {
            awaitProtected(guarded, kBig);
            announceOpen(guarded);
            osv::win::UniqueFd fd(::open(guarded.c_str(), O_RDONLY | O_CLOEXEC));
            if (!fd) fail("open " + guarded.string());
            if (::read(fd.get(), read.data(), 4096) != 4096) fail("read " + guarded.string());
            const auto start = Clock::now();
            fd.reset();
            announceClose(guarded);
            awaitProtected(guarded, kBig);
            ours.push_back(secondsSince(start));
        }
        const double mb = static_cast<double>(kBig) / 1e6;
        const double o = mb / median(ours), b = mb / median(cipherEncrypt_);
        std::printf("agent-encrypt-on-close-64MiB ours=%.1f baseline=%.1f ratio=%.2f\n", o, b, o / b);
    }

    static constexpr std::size_t kBig = std::size_t{64} << 20;

    fs::path dir_;
    int rounds_;
    fs::path protected_, plain_;
    bool fanotify_ = false;
    std::vector<double> cipherEncrypt_, cipherDecrypt_;
    std::unique_ptr<osv::testing::TempRoot> root_;
    std::unique_ptr<osv::driver::testing::ServiceProcess> service_;
    std::unique_ptr<osv::testing::ChildProcess> agent_;
    osv::driver::ControlClient ctl_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: agent_open_bench <folder> [rounds]\n");
        return 64;
    }
    const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 5;
    try {
        AgentBench(argv[1], rounds).run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "agent_open_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
