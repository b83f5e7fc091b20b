#pragma once
// A test workstation with the product installed, for tests that run the
// agent as a real process: the product folder named in the registry, a
// protected folder "Secret" (its rule made by ALICE, listed), osvskd for the
// test's machine root, and korvid started from its build.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent/tests/support/protected_files.h"
#include "platform/driver/testing/eventually.h"
#include "platform/driver/testing/service_process.h"
#include "platform/win/registry.h"
#include "platform/win/testing/child_process.h"
#include "security-library/protection/product_directory.h"
#include "security-library/protection/secure_file.h"
#include "security-library/protection/tests/support/label_fixture.h"
#include "security-library/protection/tests/support/test_files.h"

namespace osv::kvx::testing {

class InstalledAgentTest : public LabelTest {
  protected:
    void SetUp() override {
        LabelTest::SetUp();
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ws().storeConfig();
        installProductAt(root_.dir() / "product");
    }

    // Whether programs' opens reach the agent through fanotify (else they are
    // played through osvskd's control interface).
    virtual bool throughFanotify() const { return false; }

    // The folder made, its rule written by the current user (so only its
    // members may use the folder's files) and the folder listed.
    void protectFolder() {
        std::filesystem::create_directory(folder);
        writeRule();
        ASSERT_TRUE(listFolder(folder));
    }
    void writeRule() { writeRuleFile(folder, newLabelImage()); }

    void startService() {
        service = std::make_unique<osv::driver::testing::ServiceProcess>(throughFanotify());
    }

    // korvid started; what it must have told the driver is the caller's.
    static std::unique_ptr<osv::testing::ChildProcess> spawnAgent() {
        return std::make_unique<osv::testing::ChildProcess>(std::vector<std::string>{OSV_KORVID});
    }

    // Whether the driver's status comes to show every one of `parts`.
    static bool statusShows(const std::vector<std::string>& parts, std::chrono::seconds within) {
        return osv::driver::testing::eventually(
            [&] {
                const std::string status = osv::driver::testing::ctl({"status"}).output;
                for (const std::string& part : parts)
                    if (status.find(part) == std::string::npos) return false;
                return true;
            },
            within);
    }

    // A file protected under a new label of the current user: as it is, or
    // holding `plain` first.
    void seal(const std::filesystem::path& p) { sealFile(p); }
    void seal(const std::filesystem::path& p, const std::string& plain) {
        writeFile(p, plain);
        sealFile(p);
    }

    static bool isProtectedFile(const std::filesystem::path& p) {
        CKVXSecureFile probe;
        tdKVXVALIDATE st{};
        return probe.IsFileSecure(p.c_str(), &st) == 1;
    }

    // What a protected file decrypts to, decrypted in a copy (the file
    // itself is left as it is).
    ::testing::AssertionResult decryptCopy(const std::filesystem::path& p, std::string& plain) {
        const std::filesystem::path copy = root_.dir() / "copy.bin";
        std::filesystem::copy_file(p, copy, std::filesystem::copy_options::overwrite_existing);
        CKVXSecureFile file;
        tdKVXVALIDATE st{};
        if (file.Decrypt(copy.c_str(), nullptr, nullptr, &st) != 1)
            return ::testing::AssertionFailure() << p << " does not decrypt: " << st.code;
        plain = readAll(copy);
        return ::testing::AssertionSuccess();
    }
    std::string decryptedCopy(const std::filesystem::path& p) {
        std::string plain;
        EXPECT_TRUE(decryptCopy(p, plain));
        return plain;
    }

    std::filesystem::path folder = root_.dir() / "Secret";
    std::unique_ptr<osv::driver::testing::ServiceProcess> service;
};

// `Test` with programs' opens reaching the agent through fanotify: real
// programs, their opens held by the kernel until the agent answers. osvskd
// then needs CAP_SYS_ADMIN, so elsewhere the test is skipped.
template <class Test>
class ThroughFanotify : public Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "fanotify needs CAP_SYS_ADMIN: the tests run as root in CI";
        Test::SetUp();
    }
    bool throughFanotify() const override { return true; }
};

}  // namespace osv::kvx::testing
