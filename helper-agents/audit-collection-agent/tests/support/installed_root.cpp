/*
 * Sets up a workstation in the current machine root by filling an installation block and handing
 * it to KVXCreateNewKernel. For a workstation managed by a console, the library file and registry
 * settings are put in place first, and the block is marked as enterprise.
 */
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
#include "security-library/kernel/tests/installation_block_builder.h"
#include "security-library/kernel/tests/support/own_kernel.h"
#include "security-library/kernel/ws_config.h"

namespace osv::helpers::testing {

namespace {

// The product folder as an enterprise installation lays it out.
void prepareEnterprise(const WorkstationOptions& options) {
    namespace fs = std::filesystem;
    const fs::path product = osv::win::MachineRoot::current().productDir();
    // The folder must exist before the copy, which does not create it.
    fs::create_directories(product);
    fs::copy_file(options.enterpriseLibrary, product / "libhvadb32.so", fs::copy_options::overwrite_existing);
    osv::win::Registry::create(osv::win::RegRoot::LocalMachine, "SOFTWARE\\Quenlark\\Ostrival")
        .writeString("Directory", product.string());
    osv::kvx::writeSetting(osv::kvx::kEnterpriseKey, "ConsoleDB", options.consoleDb);
}

}  // namespace

void installWorkstation(const std::string& consoleDirectory, const WorkstationOptions& options) {
    namespace install = osv::kvx::install;
    // The library path alone decides this; consoleDb is ignored without it.
    const bool enterprise = !options.enterpriseLibrary.empty();
    if (enterprise) prepareEnterprise(options);
    // The tests' installation block, for this primary user and console, and
    // without logon messages.
    osv::kvx::testing::BlockBuilder block;
    block.text(install::kPrimaryName, options.primaryName)
        .folder(install::kConsoleDirectory, consoleDirectory);
    // Six message texts lie 256 bytes apart, the last at kMessages + 1280.
    for (int i = 0; i < 6; ++i) block.text(install::kMessages + 256 * i, "");
    if (enterprise) block.word(install::kEnterprise, 1);
    tdKVXVALIDATE installed{};
    int result = 0;
    {
        // The kernel lives only in this inner scope. The result and status are declared outside
        // it, so they can still be read once it is gone.
        osv::kvx::testing::OwnKernel kernel;
        result = KVXCreateNewKernel(block.bytes().data(), &installed);
    }
    // Only 1 counts as installed; any other result throws with the status as code/reason.
    if (result != 1)
        throw std::runtime_error("installation failed: " + std::to_string(installed.code) + "/" +
                                 std::to_string(installed.reason));
}

}  // namespace osv::helpers::testing
