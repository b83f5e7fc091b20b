// The kernel with the enterprise stand-in itself: libhvadb32.so in the
// product folder that the "Directory" setting names, over a user database
// that hvadb-console made and filled. The installation finds its primary user
// there, and the primary user's report reads back through the console as the
// full export of that user.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win/byte_order.h"
#include "platform/win/machine_root.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/enterprise_library.h"
#include "security-library/kernel/registry_settings.h"
#include "security-library/kernel/tests/installation_block_builder.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/kernel/tests/support/logon_workstation.h"
#include "security-library/kernel/user_records.h"
#include "security-library/protection/product_directory.h"

namespace osv::kvx::testing {
namespace {

namespace fs = std::filesystem;

Bytes readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// An exported enterprise user with keys, made on a workstation of its own
// before the installation's machine is set up: the slot as the control
// center keeps it in a .DEU file (its allocated size).
struct EnterpriseUser {
    Bytes slot;
    tdKVXUUID id{};
};

EnterpriseUser makeEnterpriseUser() {
    LogonWorkstation lw;
    CKVXUSER user = lw.addUser({.name = "OWNER", .password = "Owner-9", .userClass = 4002, .keys = 4});
    user.FullRecord = 1;
    Bytes slot(kRecordLimit);
    lw.kernel().UserDb->BuildUserRecord(user, slot.data());
    slot.resize(win::loadU32(slot.data()));
    return {slot, user.Id.Get()};
}

class RealEnterprise : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { owner_ = new EnterpriseUser(makeEnterpriseUser()); }
    static void TearDownTestSuite() { delete owner_; }

    RealEnterprise() : kernel_(std::make_unique<CKVXKernel>()) {
        previous_ = replaceKernel(kernel_.get());
        kernel_->SetAuditSink(&audit_);
        tdKVXVALIDATE status{};
        // Nothing installed: the start returns 0 but leaves the kernel ready.
        EXPECT_EQ(KVXIntlInit(1, &status), 0);

        // The product folder, as the library finds it: "Directory" under the
        // product's key, the stand-in library in it under its own name.
        const fs::path product = win::MachineRoot::current().productDir();
        fs::create_directories(product);
        fs::copy_file(OSV_HVADB32, product / "libhvadb32.so", fs::copy_options::overwrite_existing);
        writeSetting(kProductKey, kProductDirectoryValue, product.string());
        setProductDirectorySource(&productDirectory);

        // The enterprise user database, made by the console.
        database_ = (product.parent_path() / "THVDUSER.DB").string();
        console({"create", database_});
        writeSetting(kEnterpriseKey, "ConsoleDB", database_);
    }
    ~RealEnterprise() override {
        setProductDirectorySource(nullptr);
        while (kernel_->StartCount > 0) kernel_->Term();
        replaceKernel(previous_);
    }

    // Runs hvadb-console with the arguments; it must succeed.
    void console(std::vector<std::string> args) {
        args.insert(args.begin(), OSV_HVADB_CONSOLE);
        const osv::testing::RunResult r = osv::testing::run(args);
        ASSERT_EQ(r.status, 0) << args[1] << ": " << r.output;
    }

    std::pair<int, tdKVXVALIDATE> install(BlockBuilder& block) {
        tdKVXVALIDATE status{};
        const int result = KVXCreateNewKernel(block.bytes().data(), &status);
        return {result, status};
    }

    static std::pair<int, tdKVXVALIDATE> logOn(std::string_view name, std::string_view password) {
        tdKVXLOGON request{};
        std::memcpy(request.name, name.data(), name.size());
        std::memcpy(request.password, password.data(), password.size());
        tdKVXVALIDATE status{};
        const int result = KVXUserAuthenticate(&request, &status);
        return {result, status};
    }

    osv::testing::TempRoot root_;
    RecordingAuditSink audit_;
    std::unique_ptr<CKVXKernel> kernel_;
    CKVXKernel* previous_ = nullptr;
    std::string database_;
    static EnterpriseUser* owner_;
};

EnterpriseUser* RealEnterprise::owner_ = nullptr;

TEST_F(RealEnterprise, TheInstallationTakesItsPrimaryUserFromTheEnterpriseDatabase) {
    const fs::path file = fs::path(database_).parent_path() / "OWNER.DEU";
    writeAll(file, owner_->slot);
    console({"add-user", database_, file.string()});

    BlockBuilder block;
    block.word(install::kEnterprise, 1).word(install::kRights, 0x3F);
    const auto [result, status] = install(block);
    // Imported, not created: the installation goes on and succeeds.
    ASSERT_EQ(result, 1) << status.code << "/" << status.reason;
    EXPECT_EQ(status.code, 0);

    const CKVXUSER owner = storedUser(*kernel_, "OWNER");
    EXPECT_EQ(owner.Origin.Get(), kImportedUserOrigin);
    EXPECT_EQ(owner.UserClass.Get(), kPrimaryUserClass);
    EXPECT_EQ(owner.Rights.Get(), 0x3Fu);
    EXPECT_EQ(std::memcmp(owner.Id.Id(), owner_->id.id, 16), 0);
    // The enterprise user's own password, not the installer's.
    const auto installers = logOn("owner", "Install-1");
    EXPECT_EQ(installers.first, 0);
    EXPECT_NE(installers.second.code, kPwChange);
    EXPECT_EQ(logOn("owner", "Owner-9").second.code, kPwChange);
}

TEST_F(RealEnterprise, TheReportReadsBackAsTheFullExport) {
    BlockBuilder block;
    block.word(install::kEnterprise, 1);
    ASSERT_EQ(install(block).first, 1);
    // Created here (the database does not know him), then reported.
    EXPECT_EQ(storedUser(*kernel_, "OWNER").Origin.Get(), kLocalUserOrigin);
    ASSERT_EQ(logOn("owner", "Install-1").second.code, kPwChange);

    tdKVXVALIDATE status{};
    ASSERT_EQ(KVXReportPrimary(&status), 1) << status.code << "/" << status.reason;
    const fs::path out = fs::path(database_).parent_path() / "REPORTED.DEU";
    console({"reported", database_, "owner", out.string()});

    tdKVXUSERTRANSFER request;
    std::memset(&request, 0, sizeof request);
    std::memcpy(request.name, "OWNER", 5);
    request.fullRecord = 1;
    ASSERT_EQ(offsetof(tdKVXUSERTRANSFER, fullRecord), 366u);
    Bytes exported(kRecordLimit);
    ASSERT_EQ(KVXUserExport(&request, exported.data(), kRecordLimit, &status), 1) << status.code;
    exported.resize(win::loadU32(exported.data()));
    EXPECT_EQ(readAll(out), exported);
}

}  // namespace
}  // namespace osv::kvx::testing
