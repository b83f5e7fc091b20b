#pragma once
// The enterprise user-database library for a test: the test-only stand-in
// copied into a product folder of the machine root (under a name in other
// letter case, as an installer on a case-blind file system may leave it),
// the "ConsoleDB" setting pointing at a folder of its answers, and the
// kernel's product-directory lookup pointing at the folder.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win/byte_order.h"
#include "platform/win/machine_root.h"
#include "security-library/kernel/enterprise_library.h"
#include "security-library/kernel/registry_settings.h"

namespace osv::kvx::testing {

class FakeEnterprise {
  public:
    // With `installed` false the product folder is known but holds no library.
    explicit FakeEnterprise(bool installed = true) {
        const std::filesystem::path top = win::MachineRoot::current().productDir().parent_path();
        folder() = (top / "enterprise-product").string();
        console_ = top / "console";
        std::filesystem::create_directories(folder());
        std::filesystem::create_directories(console_);
        if (installed)
            std::filesystem::copy_file(OSV_FAKE_HVADB, std::filesystem::path(folder()) / "LibHVADB32.so",
                                       std::filesystem::copy_options::overwrite_existing);
        writeSetting(kEnterpriseKey, "ConsoleDB", console_.string());
        setProductDirectorySource(&FakeEnterprise::directory);
    }
    ~FakeEnterprise() { setProductDirectorySource(nullptr); }
    FakeEnterprise(const FakeEnterprise&) = delete;
    FakeEnterprise& operator=(const FakeEnterprise&) = delete;

    // The answer to a lookup of the (upper-case) name.
    void answer(const std::string& name, std::uint16_t reason,
                const std::vector<std::uint8_t>& payload = {}) {
        std::ofstream out(console_ / ("read-" + name), std::ios::binary);
        std::uint8_t r[2];
        win::storeU16(r, reason);
        out.write(reinterpret_cast<const char*>(r), 2);
        out.write(reinterpret_cast<const char*>(payload.data()),
                  static_cast<std::streamsize>(payload.size()));
    }
    void listDeleted(const std::uint8_t* id16) {
        static const char kHex[] = "0123456789abcdef";
        std::string hex;
        for (int i = 0; i < 16; ++i) {
            hex += kHex[id16[i] >> 4];
            hex += kHex[id16[i] & 15];
        }
        std::ofstream(console_ / ("deleted-" + hex)) << "1";
    }
    void refuseReports() { std::ofstream(console_ / "refuse-reports") << "1"; }
    std::vector<std::uint8_t> reported() const { return read(console_ / "reported"); }
    std::string calls() const {
        const std::vector<std::uint8_t> bytes = read(console_ / "calls");
        return std::string(bytes.begin(), bytes.end());
    }

  private:
    static std::string& folder() {
        static std::string path;
        return path;
    }
    static std::optional<std::string> directory() { return folder(); }
    static std::vector<std::uint8_t> read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    }
    std::filesystem::path console_;
};

}  // namespace osv::kvx::testing
