#include "platform/win/machine_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Makes a folder of the root that only its owner can enter; one that exists
// keeps its mode. A root that cannot be written (a read-only copy) lacks the
// folders it never had: what needs one reports it when it gets there.
void makePrivateFolder(const fs::path& dir, bool mayFail) {
    if (::mkdir(dir.c_str(), 0700) == 0) return;
    int err = errno;
    std::error_code ec;
    if (err == EEXIST && fs::is_directory(dir, ec)) return;
    if (mayFail && (err == EACCES || err == EPERM || err == EROFS)) return;
    throw fs::filesystem_error("cannot create folder", dir, std::error_code(err, std::generic_category()));
}

}  // namespace

MachineRoot::MachineRoot(fs::path dir) {
    // What holds the root (a home folder, a data folder) is made as usual;
    // the root itself and everything in it belong to its owner alone.
    fs::path folder = dir.lexically_normal();
    if (!folder.has_filename()) folder = folder.parent_path();
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path());
    makePrivateFolder(folder, false);
    dir_ = fs::canonical(dir);
    for (const auto& sub : {windowsDir(), bootDir(), productDir(), databaseDir(), runDir()})
        makePrivateFolder(sub, true);
    ::chmod(runDir().c_str(), 0700);
    hash_ = shortHash(dir_.string());
}

std::string MachineRoot::writeProblem() const {
    for (const fs::path& folder : {dir_, runDir(), productDir(), databaseDir()}) {
        if (::access(folder.c_str(), W_OK) == 0 || errno == ENOENT) continue;
        return "the machine root's folder " + folder.string() + " cannot be written (" +
               std::strerror(errno) + ").";
    }
    return {};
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
