// The Key Chain page opened over many users, on a fresh machine root:
//
//   mirka_users <users>
//
// Adds the users as creation does (key pairs from a pool of 16), logs the
// first on, then times what opening the page does: the user list loaded
// through the library's user calls (count, names, one record per user) and
// the page's lines picked, sorted by name and shown in the page's list (on
// Qt's offscreen platform). Prints one line:
//   mirka-load users=<n> ms=<v> us_per_user=<v>
#include <QApplication>
#include <QListWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "control-center/user_list.h"
#include "control-center/user_pages_logic.h"
#include "control-center/widgets/user_lines.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/tests/support/logon_workstation.h"
#include "security-library/kernel/user_exports.h"

using namespace osv::kvx;
using namespace osv::kvx::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kKeyPool = 16;
constexpr int kFirstPoolKeys = 20;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "mirka_users: %s\n", what.c_str());
    std::exit(1);
}

// The user calls of the control center, answered by the kernel in process.
class KernelUsers : public osv::mirka::SecurityLibrary {
  public:
    explicit KernelUsers(CKVXKernel& kernel) : kernel_(kernel) {}
    bool init() override { return true; }
    void term() override {}
    bool configGet(tdKVXWSCONFIG&) override { return false; }
    bool configSet(tdKVXWSCONFIG&) override { return false; }
    bool currentUser(tdKVXUSER& user) override {
        return call([&] { return GetCurrentUser(kernel_, user); });
    }
    bool userValidate(char*) override { return false; }
    bool passwordSet(tdKVXPWCHANGE&, std::int32_t&) override { return false; }
    bool purgeLog() override { return false; }
    void auditConfigurationChange() override {}
    bool userCount(std::uint16_t& count) override {
        return call([&] { return GetUserCount(kernel_, count); });
    }
    bool userList(char* names, std::uint16_t count) override {
        return call([&] { return GetUserNames(kernel_, names, count); });
    }
    bool userGet(tdKVXUSER& user) override {
        return call([&] { return GetUser(kernel_, user); });
    }
    bool userSet(tdKVXUSER&, std::int32_t&) override { return false; }
    bool userAdd(tdKVXUSER&, tdKVXPWCHANGE&) override { return false; }
    bool userImport(tdKVXUSERTRANSFER&, const std::uint8_t*, std::int32_t&) override { return false; }
    bool userDelete(tdKVXUSER&) override { return false; }
    bool passwordUserSet(tdKVXUSER&, tdKVXPWCHANGE&) override { return false; }
    bool userExport(tdKVXUSERTRANSFER&, std::uint8_t*, std::uint32_t) override { return false; }
    bool publicKey(const tdKVXUSER&, std::vector<std::uint8_t>&, std::uint16_t) override { return false; }

  private:
    template <class F>
    bool call(F f) {
        try {
            return f() != 0;
        } catch (...) {
            return false;
        }
    }
    CKVXKernel& kernel_;
};

class Silent : public osv::mirka::UserPrompts {
  public:
    void message(std::uint32_t id) override { fail("message " + std::to_string(id)); }
    bool ask(std::uint32_t) override { return false; }
    bool acceptUnvalidated(const std::string&) override { return false; }
    void importError(const std::string&, std::uint32_t) override {}
    void keysDialog(bool) override {}
};

}  // namespace

int main(int argc, char** argv) {
    const int users = argc > 1 ? std::atoi(argv[1]) : 0;
    if (users < 1 || users > 60000) fail("usage: mirka_users <users>");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    std::unique_ptr<QListWidget> shown(osv::mirka::makeUserList(nullptr, osv::mirka::kListKeyChain));
    osv::testing::TempRoot root;
    LogonWorkstation ws;
    for (int k = 0; k < kKeyPool; ++k) userKeys(kFirstPoolKeys + k);
    // Names in reverse order of creation, so that sorting has work to do.
    for (int i = 0; i < users; ++i)
        ws.addUser({.name = "USER" + std::to_string(users - i),
                    .password = "Pass-" + std::to_string(i),
                    .userClass = static_cast<std::uint16_t>(i % 3 ? 4005 : 4003),
                    .keys = kFirstPoolKeys + i % kKeyPool});
    if (ws.logOn("USER" + std::to_string(users), "Pass-0").first != 1) fail("logon");

    KernelUsers library(ws.kernel());
    Silent prompts;
    const auto start = Clock::now();
    osv::mirka::UserList list;
    if (list.load(library, prompts) != osv::mirka::UserList::LoadResult::Loaded) fail("load");
    const auto lines = osv::mirka::keyChainLines(list);
    osv::mirka::showUserLines(shown.get(), lines, nullptr);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (lines.size() < static_cast<std::size_t>(users) || shown->count() != static_cast<int>(lines.size()))
        fail("lines " + std::to_string(lines.size()));
    std::printf("mirka-load users=%d ms=%.1f us_per_user=%.2f\n", users, ms, ms * 1000.0 / users);
    return 0;
}
