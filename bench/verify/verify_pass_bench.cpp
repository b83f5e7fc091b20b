// The agent's verify pass over one protected folder of n files, half of them
// protected, with osvskd answering the status questions and taking the
// unprotected half into its queue (the real calls the agent makes). Rounds
// of the pass over the same folder; each line gives the median:
//   verify-pass files=<n> us_per_file=<microseconds>
// and at the end how the time per file grows from the smallest folder to
// the largest (target: at most 1.5):
//   growth <first>-><last> ratio=<us_per_file last / us_per_file first>
//
// Usage: verify_pass_bench [rounds] [n...]   (default 5 rounds, 1000 10000)
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agent/verify_pass.h"
#include "platform/driver/testing/service_process.h"
#include "platform/win/attributes.h"
#include "platform/win/message_box.h"
#include "platform/win/registry.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/driver-client/sk_functions.h"
#include "security-library/kernel/tests/support/logon_workstation.h"
#include "security-library/protection/directory_rule.h"
#include "security-library/protection/label.h"
#include "security-library/protection/product_directory.h"
#include "security-library/protection/secure_directory_list.h"
#include "security-library/protection/secure_file.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "verify_pass_bench: %s\n", what.c_str());
    std::exit(1);
}

void writeFile(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Microseconds per file of the median pass over a folder of n files.
double measure(std::size_t n, int rounds) {
    osv::testing::TempRoot root;
    osv::kvx::testing::LogonWorkstation ws;
    osv::kvx::testing::UserToAdd alice;
    alice.name = "ALICE";
    alice.password = "Pass-ALICE1";
    alice.keys = 2;
    ws.addUser(alice);
    ws.ws().becomeUser("ALICE", 2);
    ws.storeConfig();
    const fs::path product = root.dir() / "product";
    fs::create_directories(product);
    osv::win::Registry::create(osv::win::RegRoot::LocalMachine, osv::kvx::kProductKey)
        .writeString("Directory", product.string());

    const fs::path folder = root.dir() / "Secret";
    fs::create_directory(folder);
    CKVXLABEL rule;
    rule.New(ws.kernel());
    const std::vector<std::uint8_t> image = rule.WriteToBuffer(ws.kernel());
    const std::string rulePath = osv::kvx::ruleFilePath(folder.string());
    std::ofstream(rulePath, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    osv::win::setReadOnly(rulePath, true);
    osv::win::setMessageBoxHandler([](const osv::win::MessageBoxRequest&) { return osv::win::kIdYes; });
    {
        CKVXSecureDirectoryList list;
        tdKVXVALIDATE st{};
        if (list.Add(folder.c_str(), 0, 0, &st) != 1) fail("the folder cannot be listed");
    }

    // One protected file, copied: a copy of a protected file is one too.
    const fs::path model = root.dir() / "model.doc";
    writeFile(model, std::string(2000, 'p'));
    {
        tdKVXFILE label{};
        tdKVXVALIDATE st{};
        KVXLabelConstructor(&label, &st);
        KVXLabelNew(&label, &st);
        CKVXSecureFile sealer;
        if (sealer.Encrypt(model.c_str(), &label, nullptr, nullptr, &st) != 1) fail("cannot protect a file");
        KVXLabelDestructor(&label, &st);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const fs::path p = folder / ("file-" + std::to_string(i) + ".doc");
        if (i % 2 == 0)
            fs::copy_file(model, p);
        else
            writeFile(p, std::string(2000, 'x'));
    }

    osv::driver::testing::ServiceProcess service;
    std::uint32_t answer = 0;
    if (SKInitialize(0x0B01, &answer) != 0) fail("osvskd does not take the agent");
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        if (osv::korvid::RunVerifyPass() != 1) fail("the pass failed");
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    SKClose();
    std::sort(times.begin(), times.end());
    return times[times.size() / 2] / static_cast<double>(n);
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<std::size_t> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(static_cast<std::size_t>(std::strtoul(argv[i], nullptr, 10)));
    if (sizes.empty()) sizes = {1000, 10000};
    std::vector<double> perFile;
    for (std::size_t n : sizes) {
        perFile.push_back(measure(n, rounds));
        std::printf("verify-pass files=%zu us_per_file=%.2f\n", n, perFile.back());
        std::fflush(stdout);
    }
    if (sizes.size() > 1)
        std::printf("growth %zu->%zu ratio=%.2f\n", sizes.front(), sizes.back(),
                    perFile.back() / perFile.front());
    return 0;
}
