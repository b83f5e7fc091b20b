// The one place where the viewer program meets the security library's logon:
// the library is started for this process (which takes over the user logged
// on in the system), asked for that user's record, and stopped at the end.
#include "audit-viewer/program_logon.h"

#include <cstring>

#include "security-library/kvx.h"

namespace osv::tesslor {

namespace {

class SecurityLibraryLogon : public ViewerLogon {
  public:
    bool init() override { return KVXIntlInit(1, &status_) != 0; }
    bool currentUser(ViewerUser& out) override {
        tdKVXUSER user;
        std::memset(&user, 0, sizeof user);
        if (KVXUserGetCurrent(&user, &status_) == 0) return false;
        // A name that fills its field has no terminator.
        out.name.assign(user.name, strnlen(user.name, sizeof user.name));
        out.userClass = user.userClass;
        out.rights = user.rights;
        return true;
    }
    // Owed after every start, a failed one included.
    void term() override { KVXTerm(&status_); }

  private:
    tdKVXVALIDATE status_{};
};

}  // namespace

std::unique_ptr<ViewerLogon> makeProgramLogon() {
    return std::make_unique<SecurityLibraryLogon>();
}

}  // namespace osv::tesslor
