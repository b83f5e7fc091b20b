// The one place where the viewer program meets the security library's logon.
//
// To bind: init() is KVXIntlInit(1, &status) (nonzero is success);
// currentUser() zeroes a tdKVXUSER, calls KVXUserGetCurrent(&user, &status)
// (nonzero is success) and hands on the user's name, user class and rights
// mask; term() is KVXTerm(&status). The status block belongs to this object.
//
// Until the security library offers these calls, the program answers as a
// workstation where it is not installed: the start shows "Tavisk Ostrival is
// not installed on this system." and the program ends.
#include "audit-viewer/program_logon.h"

namespace osv::tesslor {

namespace {

class SecurityLibraryLogon : public ViewerLogon {
  public:
    bool init() override { return false; }
    bool currentUser(ViewerUser&) override { return false; }
    void term() override {}
};

}  // namespace

std::unique_ptr<ViewerLogon> makeProgramLogon() {
    return std::make_unique<SecurityLibraryLogon>();
}

}  // namespace osv::tesslor
