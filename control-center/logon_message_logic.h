#pragma once
// The Logon Message page without its edit: the three records read when the
// page opens and written on Apply.
#include <array>
#include <cstdint>

#include "control-center/logon_message_text.h"
#include "control-center/session.h"
#include "platform/ui/sheet_protocol.h"

namespace osv::mirka {

inline constexpr std::uint32_t kEditLogonMessage = 4127;
inline constexpr std::uint32_t kTextLogonMessage = 4128;
inline constexpr std::uint32_t kMsgMessageUnreadable = 11330;
inline constexpr std::uint32_t kMsgMessageUnwritable = 11331;
inline constexpr std::int16_t kFirstLogonRecord = 1001;

class LogonMessageLogic {
  public:
    explicit LogonMessageLogic(ControlCenterSession& session) : session_(session) {}

    // Reads records 1001-1003, showing 11330 for each that fails (its line
    // is empty then; a line never stored is empty without a message), and
    // answers the edit's text.
    std::string open();
    bool mayEdit() const { return session_.hasRight(kRightLogonMessage); }
    // Either extended-character flag of the configuration is set.
    bool restrictsExtendedCharacters() const;

    // Leaving with the edit modified: its lines by number go into the
    // records' texts (the length words stay as read).
    void leave(const std::string& editText, bool editModified);
    bool modified() const { return modified_; }
    // Writes the three records in order; the first failure shows 11331.
    ui::ApplyResult apply();

    const std::array<tdKVXWSMESSAGE, kLogonMessageLines>& records() const { return records_; }

  private:
    ControlCenterSession& session_;
    std::array<tdKVXWSMESSAGE, kLogonMessageLines> records_{};
    bool modified_ = false;
};

}  // namespace osv::mirka
