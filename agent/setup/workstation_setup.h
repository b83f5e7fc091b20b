#pragma once
// The set-up program's work through the security library of this process:
// installing the workstation of the machine root, logging its user on, and
// making a folder protected under a rule for that user.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/setup/setup_checks.h"

namespace osv::setup {

// The library started for the machine root for the life of the object.
class LibrarySession {
  public:
    LibrarySession();
    ~LibrarySession();
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;

    // Whether the workstation is installed: the library found its databases
    // and a user has logged on or was installed.
    bool installed() const { return installed_; }
    // Why the library started without its databases when that is no sign of
    // a workstation not installed yet: its machine root cannot be written
    // (a read-only file system). Empty otherwise.
    const std::string& startProblem() const { return startProblem_; }
    // Stops and starts the library, so that it reads what an installation
    // wrote.
    void restart();

  private:
    void start();
    bool installed_ = false;
    std::string startProblem_;
};

// Installs the workstation with the request's primary user and makes the
// machine root's product folder the product directory ("Directory") when
// none is set. Empty, or why it failed.
std::string installWorkstation(LibrarySession& session, const InstallRequest& request);

// How long the driver waits after the last close before a file is protected
// again; the agent hands it to the driver when it starts.
void setReencryptionDelay(std::uint32_t seconds);

// The workstation's minimum password length.
std::size_t minimumPasswordLength();

// Logs the user on in this process. Empty, or why not.
std::string logOn(std::string_view name, std::string_view password);

// The user logged on in this process (taken over from another process of the
// machine root, or logged on here), if any.
std::optional<std::string> currentUser();

// Whether the folder is listed and holds a readable rule (whoever it names:
// nobody needs to log on to learn that a folder is protected).
bool folderProtected(const std::filesystem::path& folder);

// Makes the folder (created when missing) protected for the current user: a
// rule naming that user, then the folder in the protected-folder list. A rule
// already there is kept when the user is a member of it. Empty, or why not.
std::string protectFolder(const std::filesystem::path& folder);

}  // namespace osv::setup
