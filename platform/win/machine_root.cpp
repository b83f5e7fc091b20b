#include "platform/win/machine_root.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace osv::win {
namespace fs = std::filesystem;

namespace {

std::string shortHash(const std::string& text) {
    // FNV-1a, 64 bits, shown as 12 hex digits: short enough for object names,
    // long enough that two roots on one machine do not meet.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return std::string(buf, 12);
}

}  // namespace

MachineRoot::MachineRoot(fs::path dir) {
    fs::create_directories(dir);
    dir_ = fs::canonical(dir);
    for (const auto& sub : {windowsDir(), bootDir(), productDir(), databaseDir()})
        fs::create_directories(sub);
    fs::create_directories(runDir());
    ::chmod(runDir().c_str(), 0700);
    hash_ = shortHash(dir_.string());
}

fs::path MachineRoot::objectPath(std::string_view name) const {
    std::string file = "shm-";
    for (char c : name) file += (c == '/' || c == '\\' || c == '\0') ? '_' : c;
    return runDir() / file;
}

fs::path defaultRootDir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return fs::path(xdg) / "ostrival";
    const char* home = std::getenv("HOME");
    if (!home || !*home) throw std::runtime_error("neither OSTRIVAL_ROOT nor HOME is set");
    return fs::path(home) / ".local" / "share" / "ostrival";
}

const MachineRoot& MachineRoot::current() {
    // Roots are kept for the life of the process so that references handed out
    // stay valid when a test switches OSTRIVAL_ROOT.
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<MachineRoot>> roots;
    const char* env = std::getenv("OSTRIVAL_ROOT");
    std::string dir = (env && *env) ? std::string(env) : defaultRootDir().string();
    std::lock_guard guard(lock);
    auto& slot = roots[dir];
    if (!slot) slot = std::make_unique<MachineRoot>(dir);
    return *slot;
}

}  // namespace osv::win
