// The kernel with many users, on a fresh machine root:
//
//   kernel_scale <users>
//
// Adds every user as creation does (password digest, new keys, every key
// area sealed, user and mini record stored; the RSA key pairs come from a
// pool of 16 made first), finds each user by name and by identifier through
// the shared index in random order, verifies every user record's signature,
// and logs 200 of them on (the logon flag reset between logons, as a new
// process would have it). Prints one line:
//   kernel-scale users=<n> add=<us/op> find_name=<us/op> find_id=<us/op> verify=<us/record> logon=<ms/op>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/tests/support/logon_workstation.h"

using namespace osv::kvx;
using namespace osv::kvx::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kKeyPool = 16;
constexpr int kFirstPoolKeys = 20;
constexpr int kLogons = 200;

double microseconds(Clock::time_point from) {
    return std::chrono::duration<double, std::micro>(Clock::now() - from).count();
}

std::string nameOf(int i) {
    return "USER" + std::to_string(i);
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "kernel_scale: %s\n", what.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const int users = argc > 1 ? std::atoi(argv[1]) : 0;
    if (users < 1) fail("usage: kernel_scale <users>");
    osv::testing::TempRoot root;
    LogonWorkstation ws;
    CKVXKernel& kernel = ws.kernel();
    for (int k = 0; k < kKeyPool; ++k) userKeys(kFirstPoolKeys + k);

    auto start = Clock::now();
    for (int i = 0; i < users; ++i)
        ws.addUser({.name = nameOf(i),
                    .password = "Pass-" + std::to_string(i),
                    .keys = kFirstPoolKeys + i % kKeyPool});
    const double add = microseconds(start) / users;

    std::vector<int> order(static_cast<std::size_t>(users));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(12345));
    std::vector<std::array<std::uint8_t, 20>> ids(order.size());
    start = Clock::now();
    for (int i : order) ids[static_cast<std::size_t>(i)] = kernel.UserDb->IdByName(nameOf(i));
    const double findName = microseconds(start) / users;
    std::shuffle(order.begin(), order.end(), std::mt19937(54321));
    start = Clock::now();
    for (int i : order) {
        if (kernel.UserDb->NameById(ids[static_cast<std::size_t>(i)].data()) != nameOf(i))
            fail("wrong name by id");
    }
    const double findId = microseconds(start) / users;

    start = Clock::now();
    int records = 0;
    for (int ok = kernel.UserDb->FindFirst(); ok; ok = kernel.UserDb->FindNext()) {
        tdKVXVALIDATE status{};
        const std::span<const std::uint8_t> slot(kernel.UserDb->RecordBuffer(), kRecordLimit);
        if (!kernel.UserDb->VerifyRecord(slot, 0, &status))
            fail("record " + std::to_string(records) + " does not verify");
        ++records;
    }
    const double verify = microseconds(start) / records;

    const int logons = std::min(users, kLogons);
    start = Clock::now();
    for (int j = 0; j < logons; ++j) {
        const int i = order[static_cast<std::size_t>(j)];
        ws.forgetLogon();
        const auto [result, status] = ws.logOn(nameOf(i), "Pass-" + std::to_string(i));
        if (result != 1) fail("logon of " + nameOf(i) + ": code " + std::to_string(status.code));
    }
    const double logon = microseconds(start) / logons / 1000.0;

    std::printf("kernel-scale users=%d add=%.1f find_name=%.2f find_id=%.2f verify=%.1f logon=%.2f\n", users,
                add, findName, findId, verify, logon);
    return 0;
}
