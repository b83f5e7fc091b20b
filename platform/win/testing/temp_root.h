#pragma once
#include <cstddef>
#include <filesystem>

#include "platform/win/machine_root.h"

namespace osv::testing {

// A fresh machine root in a temporary folder for the life of the object;
// OSTRIVAL_ROOT points at it meanwhile (child processes inherit it).
class TempRoot {
  public:
    // A path longer than any socket address holds (sun_path has 108 bytes).
    static constexpr std::size_t kLongerThanSocketAddress = 160;

    // `minLength`: the root's path is at least this long, made so by folders
    // nested inside the temporary one (for paths that do not fit where a
    // short one would).
    explicit TempRoot(std::size_t minLength = 0);
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    const win::MachineRoot& root() const { return win::MachineRoot::current(); }

  private:
    std::filesystem::path top_;  // the temporary folder, removed at the end
    std::filesystem::path dir_;
    std::string previous_;
    bool hadPrevious_ = false;
};

}  // namespace osv::testing
