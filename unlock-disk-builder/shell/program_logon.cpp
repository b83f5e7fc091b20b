// The one place where the builder program meets the security library's logon:
// the library is started for this process (which takes over the user logged
// on in the system), asked for that user, and stopped again.
#include <algorithm>
#include <cstring>

#include "security-library/kvx.h"
#include "unlock-disk-builder/shell/builder_logon.h"

namespace osv::tobrinel {

namespace {

class SecurityLibraryLogon : public BuilderLogon {
  public:
    bool init() override {
        status_ = {};
        return KVXIntlInit(1, &status_) != 0;
    }
    bool currentUser(UserId& id) override {
        tdKVXUSER user;
        std::memset(&user, 0, sizeof user);
        if (KVXUserGetCurrent(&user, &status_) == 0) return false;
        auto out = std::copy(std::begin(user.id.id), std::end(user.id.id), id.begin());
        std::copy(std::begin(user.id.extra), std::end(user.id.extra), out);
        return true;
    }
    // A start that failed still counts and owes its stop.
    void term() override { KVXTerm(&status_); }

  private:
    tdKVXVALIDATE status_{};
};

static_assert(sizeof(tdKVXUUID) == std::tuple_size_v<UserId>, "the whole identifier is compared");

}  // namespace

std::unique_ptr<BuilderLogon> makeProgramLogon() {
    return std::make_unique<SecurityLibraryLogon>();
}

}  // namespace osv::tobrinel
