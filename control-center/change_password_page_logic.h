#pragma once
// The Change Password page without its widgets: the checks made when the
// page is left, the pending change and its apply. Passwords live only in
// wiped buffers here; the request handed to the library is filled just before
// the call and wiped right after it.
#include <cstdint>
#include <string>
#include <string_view>

#include "control-center/session.h"
#include "platform/ui/sheet_protocol.h"
#include "platform/win/secure_memory.h"

namespace osv::mirka {

inline constexpr std::uint32_t kEditOldPassword = 4100;
inline constexpr std::uint32_t kEditNewPassword = 4101;
inline constexpr std::uint32_t kEditConfirmPassword = 4102;
inline constexpr std::uint32_t kTextMinLength = 4103;
inline constexpr std::uint32_t kTextPasswordRules = 4105;
inline constexpr std::size_t kPasswordEditLimit = 99;

// What the page does after a check or an apply.
struct PageVerdict {
    std::uint32_t message = 0;  // 0: passed
    std::uint32_t focus = 0;    // the control to focus
    bool clearOld = false;
    bool clearNew = false;
    bool clearConfirm = false;
};

class ChangePasswordLogic {
  public:
    explicit ChangePasswordLogic(ControlCenterSession& session) : session_(session) {}
    ~ChangePasswordLogic() { wipe(); }

    // Whether the edits refuse characters with codes of 128 and more (either
    // extended-character flag of the configuration).
    bool restrictsExtendedCharacters() const;
    // The number shown in 4103 and the rule text of 4105.
    std::string minLengthText() const;
    std::string rulesText() const;

    // The checks of leaving the page, in order; a passing change is kept as
    // pending. Three empty edits pass and drop a change left pending before.
    PageVerdict leave(std::string_view oldPassword, std::string_view newPassword, std::string_view confirm);
    bool pending() const { return pending_; }

    // Sends the pending change (nothing to do without one). A passing change
    // empties the three edits; a refused one shows 11333 or 11349.
    PageVerdict apply(ui::ApplyResult& result);

    // Forgets the pending change and wipes its buffers.
    void wipe();

    // The length of a password as the library counts it (characters, after
    // folding when passwords are not case-sensitive) and the library's match.
    static std::size_t passwordLength(std::string_view password, bool caseSensitive);
    static bool passwordsMatch(std::string_view a, std::string_view b, bool caseSensitive);

  private:
    ControlCenterSession& session_;
    // New password in the first 256 bytes, old in the next 256.
    win::SecureArray<512> stored_;
    bool pending_ = false;
};

}  // namespace osv::mirka
