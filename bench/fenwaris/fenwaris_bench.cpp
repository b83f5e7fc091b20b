// deleted-user-agent: for each table size, a machine root installed with its
// owner logged on in another process, half of the table's users added here
// as secondary users, the rest absent; fenwaris runs twice. Prints
//   deleted-users n=<n> first_ms=<v> first_us_per_record=<v> second_us_per_record=<v>
// and at the end
//   growth <first>-><last> first=<ratio> second=<ratio>
// (the ratio of the per-record times of the largest and smallest size). The
// first run deletes and lists; the second finds everything listed already.
//
// Usage: fenwaris_bench <size>...
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "helper-agents/audit-collection-agent/tests/support/installed_root.h"
#include "platform/enterprise/backend.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/kernel_instance.h"
#include "security-library/kernel/tests/support/own_kernel.h"
#include "security-library/kernel/user.h"
#include "security-library/kvx.h"

namespace fs = std::filesystem;

namespace {

using osv::kvx::testing::OwnKernel;

bool addUser(const std::string& name, osv::enterprise::Identifier& id) {
    CKVXUSER user;
    user.Name.Set(name);
    user.UserClass.Set(4003);
    tdKVXUSER record;
    std::memset(&record, 0, sizeof record);
    user.UserToPublic(record);
    char password[546] = "Secret-1x";
    tdKVXVALIDATE status{};
    if (KVXUserAdd(&record, password, &status) != 1) return false;
    std::memcpy(id.data(), record.id.id, id.size());
    return true;
}

double runMs() {
    const auto start = std::chrono::steady_clock::now();
    // A first run over a large table takes minutes: no test-sized limit here.
    osv::testing::ChildProcess fenwaris({OSV_FENWARIS});
    fenwaris.closeInput();
    const int status = fenwaris.wait(std::chrono::hours(2)).value_or(-1);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (status != 0) std::fprintf(stderr, "fenwaris ended with %d: %s\n", status, fenwaris.output().c_str());
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <size>...\n", argv[0]);
        return 2;
    }
    std::vector<int> sizes;
    std::vector<double> first, second;
    for (int i = 1; i < argc; ++i) {
        const int n = std::atoi(argv[i]);
        osv::testing::TempRoot root;
        const fs::path enterprise = root.dir() / "enterprise";
        fs::create_directories(enterprise);
        osv::helpers::testing::installWorkstation(enterprise.string() + "/");
        auto store = osv::enterprise::openBackend((enterprise / "THVDUSER.DB").string(),
                                                  osv::enterprise::OpenMode::Create);
        store->createTables();
        osv::testing::ChildProcess session({OSV_LIBRARY_CHILD});
        session.send("init");
        session.readLine();
        session.send("logon Owner Install-1");
        const auto logon = session.readLine();
        if (!logon || logon->substr(0, 2) != "1 ") {
            std::fprintf(stderr, "the owner could not log on\n");
            return 1;
        }
        {
            OwnKernel k;
            for (int u = 0; u < n; ++u) {
                osv::enterprise::Identifier id{};
                const std::string name = "U" + std::to_string(u);
                if (u % 2 == 0) {
                    if (!addUser(name, id)) {
                        std::fprintf(stderr, "adding %s failed\n", name.c_str());
                        return 1;
                    }
                } else {
                    for (std::size_t b = 0; b < id.size(); ++b)
                        id[b] = static_cast<std::uint8_t>(u >> (8 * (b % 4)));
                    id[15] = 0xEE;
                }
                store->deleteUser(name, id);
            }
        }
        const double a = runMs();
        const double b = runMs();
        sizes.push_back(n);
        first.push_back(a * 1000.0 / n);
        second.push_back(b * 1000.0 / n);
        std::printf("deleted-users n=%d first_ms=%.1f first_us_per_record=%.1f second_us_per_record=%.1f\n",
                    n, a, first.back(), second.back());
        std::fflush(stdout);
    }
    if (sizes.size() >= 2) {
        std::printf("growth %d->%d first=%.2f second=%.2f\n", sizes.front(), sizes.back(),
                    first.back() / first.front(), second.back() / second.front());
    }
    return 0;
}
