// The one place where the builder program meets the security library's logon.
//
// To bind: init() is KVXIntlInit(1, &status) (nonzero is success);
// currentUser() zeroes a 318-byte tdKVXUSER, calls KVXUserGetCurrent(&user,
// &status) (nonzero is success) and hands on the user's 20-byte identifier;
// term() is KVXTerm(&status). The status block belongs to this object.
//
// Until the security library offers these calls, the program answers as a
// workstation where it is not installed: nobody is logged on, so the check
// refuses with 1162, except in installation mode.
#include "unlock-disk-builder/shell/builder_logon.h"

namespace osv::tobrinel {

namespace {

class SecurityLibraryLogon : public BuilderLogon {
  public:
    bool init() override { return false; }
    bool currentUser(UserId&) override { return false; }
    void term() override {}
};

}  // namespace

std::unique_ptr<BuilderLogon> makeProgramLogon() {
    return std::make_unique<SecurityLibraryLogon>();
}

}  // namespace osv::tobrinel
