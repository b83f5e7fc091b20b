#pragma once
// The program state every page shares: the security library, the edited and
// loaded copies of the workstation configuration, the current user and the
// flags of pending changes.
#include <cstdint>
#include <string>

#include "control-center/command_line.h"
#include "control-center/security_library.h"
#include "control-center/user_list.h"

namespace osv::mirka {

class ControlCenterSession {
  public:
    explicit ControlCenterSession(SecurityLibrary& library) : library_(library) {}
    // The library is stopped when the session goes, once for every start.
    ~ControlCenterSession();
    ControlCenterSession(const ControlCenterSession&) = delete;
    ControlCenterSession& operator=(const ControlCenterSession&) = delete;

    // Starts the library and reads the configuration and the current user.
    // 0 when the sheet may run, else the message to show (11346, 11358, 11332).
    std::uint32_t start();
    // Why the library did not start when that is no workstation not
    // installed but a machine root that cannot be written; shown in place of
    // 11346. Empty otherwise.
    const std::string& startProblem() const { return startProblem_; }

    // Writes the edited copy when it differs from the loaded one in a field
    // the pages change; shows 11329 and answers false when that fails.
    bool ApplyWorkstationConfig();
    // Whether the edited and loaded copies differ in a field the pages change.
    bool configDiffers() const;

    SecurityLibrary& library() { return library_; }
    tdKVXWSCONFIG& edited() { return edited_; }
    const tdKVXWSCONFIG& loaded() const { return loaded_; }
    const tdKVXUSER& user() const { return user_; }
    std::string userName() const;
    bool hasRight(std::uint32_t right) const { return (user_.rights & right) != 0; }

    bool configEdited = false;
    bool usersChanged = false;
    bool usersAdded = false;
    CommandLine commandLine;
    // Every user of the workstation, loaded when a user page first opens.
    UserList users;

  private:
    SecurityLibrary& library_;
    bool started_ = false;
    std::string startProblem_;
    tdKVXWSCONFIG edited_{};
    tdKVXWSCONFIG loaded_{};
    tdKVXUSER user_{};
};

}  // namespace osv::mirka
