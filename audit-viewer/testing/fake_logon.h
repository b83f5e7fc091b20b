#pragma once
// A stand-in for the security library's logon in the viewer's tests: it
// answers as scripted and counts the calls.
#include <optional>

#include "audit-viewer/viewer_logon.h"

namespace osv::tesslor::testing {

struct LogonCalls {
    int init = 0;
    int currentUser = 0;
    int term = 0;
};

class FakeLogon : public ViewerLogon {
  public:
    // `user` nullopt: nobody is logged on.
    FakeLogon(LogonCalls& calls, bool installed, std::optional<ViewerUser> user)
        : calls_(calls), installed_(installed), user_(std::move(user)) {}

    bool init() override {
        ++calls_.init;
        return installed_;
    }
    bool currentUser(ViewerUser& user) override {
        ++calls_.currentUser;
        if (!user_) return false;
        user = *user_;
        return true;
    }
    void term() override { ++calls_.term; }
    // Another user logs on (nullopt: the user logs off).
    void setUser(std::optional<ViewerUser> user) { user_ = std::move(user); }

  private:
    LogonCalls& calls_;
    bool installed_;
    std::optional<ViewerUser> user_;
};

}  // namespace osv::tesslor::testing
