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

namespace osv::driver {

class FileOverrides {
  public:
    void set(pid_t pid, const std::string& path);
    void reset(pid_t pid, const std::string& path);
    bool has(pid_t pid, const std::string& path) const;
    void forget(pid_t pid);

  private:
    std::map<std::pair<pid_t, std::string>, int> depth_;
};

}  // namespace osv::driver
