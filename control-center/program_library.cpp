// The one place where the control center meets libkvx.so.
#include "control-center/security_library.h"

namespace osv::mirka {

namespace {

class KvxLibrary : public SecurityLibrary {
  public:
    bool init() override { return KVXIntlInit(1, &status_) != 0; }
    void term() override { KVXTerm(&status_); }
    bool configGet(tdKVXWSCONFIG& cfg) override { return KVXWSConfigGet(&cfg, &status_) != 0; }
    bool configSet(tdKVXWSCONFIG& cfg) override { return KVXWSConfigSet(&cfg, &status_) != 0; }
    bool currentUser(tdKVXUSER& user) override { return KVXUserGetCurrent(&user, &status_) != 0; }
    bool userValidate(char* password) override { return KVXUserValidate(password, &status_) != 0; }
    bool passwordSet(tdKVXPWCHANGE& change, std::int32_t& code) override {
        status_ = {};
        const bool ok = KVXPasswordSet(&change, &status_) != 0;
        code = status_.code;
        return ok;
    }
    bool purgeLog() override { return PurgeTrelmark() != 0; }
    void auditConfigurationChange() override { AuditConfigurationChange(); }

  private:
    tdKVXVALIDATE status_{};
};

}  // namespace

std::unique_ptr<SecurityLibrary> makeProgramLibrary() {
    return std::make_unique<KvxLibrary>();
}

}  // namespace osv::mirka
