#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/win/export.h"

namespace osv::win {

// One folder stands for one workstation: its registry, its Windows folder,
// its boot drive, the sockets of its running programs. Tests and demos each
// get their own, so they never share state by accident.
class OSV_WIN_API MachineRoot {
  public:
    // Creates the folder and its subfolders when missing.
    explicit MachineRoot(std::filesystem::path dir);

    // The root named by OSTRIVAL_ROOT, else $XDG_DATA_HOME/ostrival, else
    // ~/.local/share/ostrival. Follows changes of OSTRIVAL_ROOT between calls.
    static const MachineRoot& current();

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path registryFile() const { return dir_ / "registry.db"; }
    std::filesystem::path windowsDir() const { return dir_ / "windows"; }
    // The System folder: windows/system/.
    std::filesystem::path systemDir() const { return windowsDir() / "system"; }
    std::filesystem::path bootDir() const { return dir_ / "boot"; }
    std::filesystem::path runDir() const { return dir_ / "run"; }
    std::filesystem::path productDir() const { return dir_ / "product"; }
    std::filesystem::path databaseDir() const { return dir_ / "database"; }

    // Why programs cannot work in this root although it exists: the first of
    // the folders they write into (the root itself, run/, the product and
    // database folders) that cannot be written, as "the machine root's folder
    // DIR cannot be written (REASON)." Empty when each one can (or is not
    // there yet). A root that cannot be written starts the security library
    // without its databases, as a workstation not installed yet does: this
    // tells the two apart.
    std::string writeProblem() const;

    // Short hash of the root's real path: tells roots apart inside a process.
    const std::string& hash() const { return hash_; }

    // The file that backs the named shared object `name` (shared memory, a
    // named mutex): "shm-<name>" in the private run/ folder, with '/', '\'
    // and NUL in the name replaced by '_'. Objects of two roots never meet,
    // and removing a root removes its objects.
    std::filesystem::path objectPath(std::string_view name) const;

  private:
    std::filesystem::path dir_;
    std::string hash_;
};

// The default root folder when OSTRIVAL_ROOT is not set.
OSV_WIN_API std::filesystem::path defaultRootDir();

}  // namespace osv::win
