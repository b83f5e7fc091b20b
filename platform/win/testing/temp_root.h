#pragma once
#include <filesystem>

#include "platform/win/machine_root.h"

namespace osv::testing {

// A fresh machine root in a temporary folder for the life of the object;
// OSTRIVAL_ROOT points at it meanwhile (child processes inherit it).
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    const win::MachineRoot& root() const { return win::MachineRoot::current(); }

private:
    std::filesystem::path dir_;
    std::string previous_;
    bool hadPrevious_ = false;
};

}  // namespace osv::testing
