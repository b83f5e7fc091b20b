#pragma once
// A security library that answers from fields and counts what it was asked.
#include <cstring>
#include <string>

#include "control-center/security_library.h"

namespace osv::mirka::testing {

class FakeLibrary : public SecurityLibrary {
  public:
    FakeLibrary() {
        config.maxPasswordLife = 90;
        config.minPasswordLife = 10;
        config.minPasswordLength = 6;
        config.historyDepth = 5;
        config.caseSensitive = 1;
        config.rsaKeySizeNew = 512;
        config.rsaKeySizeSmallest = 384;
        config.rsaKeySizeLargest = 1024;
        std::strcpy(user.name, "ALICE");
        user.userClass = kPrimaryUserClass;
        user.rights = 0xff;
    }

    bool init() override {
        ++inits;
        return initOk;
    }
    void term() override { ++terms; }
    bool configGet(tdKVXWSCONFIG& cfg) override {
        if (!configReadable) return false;
        cfg = config;
        return true;
    }
    bool configSet(tdKVXWSCONFIG& cfg) override {
        ++configWrites;
        if (!configWritable) return false;
        config = cfg;
        return true;
    }
    bool currentUser(tdKVXUSER& out) override {
        if (!loggedOn) return false;
        out = user;
        return true;
    }
    bool userValidate(char* password) override {
        ++validations;
        return std::string(password) == oldPassword;
    }
    bool passwordSet(tdKVXPWCHANGE& change, std::int32_t& code) override {
        ++passwordSets;
        sentNew = change.newPassword;
        sentOld = change.oldPassword;
        code = passwordCode;
        return passwordCode == 0;
    }
    bool purgeLog() override {
        ++purges;
        return purgeOk;
    }
    void auditConfigurationChange() override { ++auditChanges; }

    tdKVXWSCONFIG config{};
    tdKVXUSER user{};
    bool initOk = true, configReadable = true, configWritable = true, loggedOn = true, purgeOk = true;
    std::string oldPassword = "old-secret";
    std::int32_t passwordCode = 0;
    std::string sentNew, sentOld;
    int inits = 0, terms = 0, configWrites = 0, validations = 0, passwordSets = 0, purges = 0,
        auditChanges = 0;
};

}  // namespace osv::mirka::testing
