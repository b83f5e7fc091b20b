#pragma once
// Paths a program does its own protection for (the security library around
// its own opening, writing and wiping of protected files): while a program
// holds an override on a path, its file events on that path become no
// requests. Overrides nest: each set is matched by a reset, and a reset too
// many is harmless. They go with the program's last connection. Paths are in
// normal form (path_names.h); the table is a plain value, used under its
// owner's lock.
#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace osv::driver {

// One path a program holds an override on, and how many sets it has not yet
// reset.
struct FileOverrideInfo {
    pid_t pid = 0;
    std::string path;
    int depth = 0;

    bool operator==(const FileOverrideInfo&) const = default;
};

class FileOverrides {
  public:
    void set(pid_t pid, const std::string& path);
    void reset(pid_t pid, const std::string& path);
    bool has(pid_t pid, const std::string& path) const;
    void forget(pid_t pid);
    // Every override held, by program and then path: the status shows them, so
    // that a test sees an operation left none behind.
    std::vector<FileOverrideInfo> list() const;

  private:
    std::map<std::pair<pid_t, std::string>, int> depth_;
};

}  // namespace osv::driver
