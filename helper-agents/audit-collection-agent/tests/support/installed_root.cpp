#include "helper-agents/audit-collection-agent/tests/support/installed_root.h"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/win/byte_order.h"
#include "platform/win/machine_root.h"
#include "security-library/kernel/installation_block.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/kernel_instance.h"
#include "security-library/kernel/registry_settings.h"
#include "security-library/kernel/ws_config.h"

namespace osv::helpers::testing {

namespace {

// The product folder as an enterprise installation lays it out.
void prepareEnterprise(const WorkstationOptions& options) {
    namespace fs = std::filesystem;
    const fs::path product = osv::win::MachineRoot::current().productDir();
    fs::create_directories(product);
    fs::copy_file(options.enterpriseLibrary, product / "libhvadb32.so", fs::copy_options::overwrite_existing);
    osv::win::Registry::create(osv::win::RegRoot::LocalMachine, "SOFTWARE\\Quenlark\\Ostrival")
        .writeString("Directory", product.string());
    osv::kvx::writeSetting(osv::kvx::kEnterpriseKey, "ConsoleDB", options.consoleDb);
}

}  // namespace

void installWorkstation(const std::string& consoleDirectory, const WorkstationOptions& options) {
    namespace install = osv::kvx::install;
    const bool enterprise = !options.enterpriseLibrary.empty();
    if (enterprise) prepareEnterprise(options);
    auto kernel = std::make_unique<CKVXKernel>();
    CKVXKernel* previous = osv::kvx::replaceKernel(kernel.get());
    tdKVXVALIDATE status{};
    KVXIntlInit(1, &status);
    std::vector<std::uint8_t> b(osv::kvx::kInstallationBlockSize, 0);
    const auto text = [&](std::size_t at, const std::string& v) {
        std::copy(v.begin(), v.end(), b.begin() + at);
    };
    const auto word = [&](std::size_t at, std::uint16_t v) { osv::win::storeU16(b.data() + at, v); };
    const auto& root = osv::win::MachineRoot::current();
    const CKVXWSConfig defaults;
    text(install::kPrimaryName, options.primaryName);
    text(install::kPassword, "Install-1");
    word(install::kMinLength, defaults.MinLength.Get());
    word(install::kMaxLife, defaults.MaxLife.Get());
    word(install::kMinLife, defaults.MinLife.Get());
    word(install::kHistory, defaults.History.Get());
    word(install::kRights, 0xFF);
    word(install::kKeySize, 400);
    word(install::kIdleMinutes, 10);
    word(install::kAuditing, 1);
    if (enterprise) word(install::kEnterprise, 1);
    text(install::kConsoleDirectory, consoleDirectory);
    text(install::kRoot, root.databaseDir().string());
    text(install::kProduct, root.productDir().string() + "/");
    tdKVXVALIDATE installed{};
    const int result = KVXCreateNewKernel(b.data(), &installed);
    while (kernel->StartCount > 0) kernel->Term();
    osv::kvx::replaceKernel(previous);
    if (result != 1)
        throw std::runtime_error("installation failed: " + std::to_string(installed.code) + "/" +
                                 std::to_string(installed.reason));
}

}  // namespace osv::helpers::testing
