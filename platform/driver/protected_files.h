#pragma once
// Files the system guards against other programs (the audit log, the rule
// files of the protected folders, the boot audit import): a process asks for
// a file to be guarded and may lift the guard for itself alone, then restore
// it. The last call wins; the calls are not counted like overrides. A guard
// lasts while a process that asked for it is connected, lifted or not, so
// the table holds what connected processes asked for and no more; and each
// process may ask for a bounded number of files. Paths are in normal form
// (path_names.h); the table is a plain value, used under its owner's lock.
#include <sys/types.h>

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace osv::driver {

class ProtectedFiles {
  public:
    // Files one process may have guarded at once: the audit log, the rule
    // files of the protected folders and a few more.
    static constexpr std::size_t kMaxPerProcess = 4096;

    // `pid` asks for `path` to be guarded, lifted for itself (`lift`) or
    // restored. False, and nothing changes, when the path would be one more
    // than the process may ask for.
    bool ask(pid_t pid, const std::string& path, bool lift);
    // Whether `pid` is kept from `path`: guarding is on, someone asked for
    // the path, and `pid` has not lifted it.
    bool keepsFrom(pid_t pid, const std::string& path) const;
    // What a process asked for goes with its last connection.
    void forget(pid_t pid);

    // The switch of the whole guard (operations 13 and 14).
    void setEnabled(bool on) { enabled_ = on; }
    bool enabled() const { return enabled_; }

  private:
    bool enabled_ = true;
    std::map<std::string, std::set<pid_t>> askedBy_;  // each guarded file, with the processes that asked
    std::map<pid_t, std::size_t> asks_;               // paths each process asked for
    std::set<std::pair<pid_t, std::string>> lifted_;
};

}  // namespace osv::driver
