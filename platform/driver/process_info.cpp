#include "platform/driver/process_info.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace osv::driver {

std::string programName(pid_t pid) {
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(proc / "exe", ec);
    if (!ec) {
        std::string name = exe.filename().string();
        constexpr std::string_view kDeleted = " (deleted)";
        if (name.size() > kDeleted.size() && name.ends_with(kDeleted))
            name.resize(name.size() - kDeleted.size());
        return name;
    }
    std::ifstream comm(proc / "comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace osv::driver
