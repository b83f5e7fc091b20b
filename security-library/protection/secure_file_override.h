#pragma once
// The driver's override for one path, held for a scope: while it is held,
// this process's own opening, writing, renaming and wiping of the path are
// not turned into requests for the agent. Reset on every way out, so the
// driver never keeps one after the operation. Without a driver there is
// nothing to override and the operation goes on.
#include <string>

namespace osv::kvx {

class FileOverrideGuard {
  public:
    explicit FileOverrideGuard(std::string path);
    ~FileOverrideGuard();
    FileOverrideGuard(const FileOverrideGuard&) = delete;
    FileOverrideGuard& operator=(const FileOverrideGuard&) = delete;

  private:
    std::string path_;
};

}  // namespace osv::kvx
