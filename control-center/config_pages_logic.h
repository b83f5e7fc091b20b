#pragma once
// The pages that edit the workstation configuration, without their widgets:
// Password Rules, Key Size and Audit Management. Each reads the sheet's
// edited copy when it opens, stores its controls into it when it is left
// (a failed check keeps the page) and writes it on Apply.
#include <cstdint>

#include "control-center/change_password_page_logic.h"
#include "control-center/session.h"
#include "platform/ui/sheet_protocol.h"
#include "platform/ui/up_down_model.h"

namespace osv::mirka {

inline constexpr std::uint32_t kEditMaxLife = 4118;
inline constexpr std::uint32_t kSpinMaxLife = 4119;
inline constexpr std::uint32_t kEditMinLife = 4120;
inline constexpr std::uint32_t kSpinMinLife = 4121;
inline constexpr std::uint32_t kEditMinLength = 4122;
inline constexpr std::uint32_t kSpinMinLength = 4123;
inline constexpr std::uint32_t kEditHistory = 4124;
inline constexpr std::uint32_t kSpinHistory = 4125;
inline constexpr std::uint32_t kCheckCaseSensitive = 4126;
inline constexpr std::uint32_t kCheckMixedCase = 4134;
inline constexpr std::uint32_t kCheckNonAlphabetic = 4135;
inline constexpr std::uint32_t kEditKeySize = 4132;
inline constexpr std::uint32_t kSpinKeySize = 4133;
inline constexpr std::uint32_t kCheckAuditing = 4131;
inline constexpr std::uint32_t kButtonViewLog = 4129;
inline constexpr std::uint32_t kButtonClearLog = 4130;

inline constexpr int kMinLengthLowest = 3;
inline constexpr int kMinLengthHighest = 99;

struct RuleChecks {
    bool caseSensitive = false;
    bool mixedCase = false;
    bool nonAlphabetic = false;
};

class PasswordRulesLogic {
  public:
    // The four spins, each bound to its edit by the page.
    PasswordRulesLogic(ControlCenterSession& session, ui::UpDownModel& maxLife, ui::UpDownModel& minLife,
                       ui::UpDownModel& minLength, ui::UpDownModel& history);

    // Ranges and positions from the edited copy, and the arrows' coupling of
    // the two lives (an arrow moving one past the other drags it along).
    RuleChecks open();
    // The mixed-case box may be used only while passwords are case-sensitive.
    static bool mixedCaseEnabled(bool caseSensitive) { return caseSensitive; }

    // The maximum (true) or minimum life edit lost the focus: its spin takes
    // the typed number (or shows its own again) and the other life follows.
    // True when either life now differs from the edited copy.
    bool lifeEditLeft(bool maximum);

    // Stores the spins and boxes into the edited copy, then checks them.
    PageVerdict leave(const RuleChecks& checks);
    ui::ApplyResult apply();

  private:
    ControlCenterSession& session_;
    ui::UpDownModel& maxLife_;
    ui::UpDownModel& minLife_;
    ui::UpDownModel& minLength_;
    ui::UpDownModel& history_;
};

class KeySizeLogic {
  public:
    KeySizeLogic(ControlCenterSession& session, ui::UpDownModel& keySize)
        : session_(session), keySize_(keySize) {}
    void open();
    PageVerdict leave();
    ui::ApplyResult apply();

  private:
    ControlCenterSession& session_;
    ui::UpDownModel& keySize_;
};

class AuditLogic {
  public:
    explicit AuditLogic(ControlCenterSession& session) : session_(session) {}
    // The check box's state, and whether the user may clear the log and
    // switch auditing (right 0x01).
    bool auditing() const { return session_.edited().auditing != 0; }
    bool mayManage() const { return session_.hasRight(kRightClearAudit); }

    // "&View Log...": the audit viewer of the product folder (11370 when it
    // does not start).
    void viewLog();
    // "&Clear Log": asks 11351 and purges after OK (11350 when it fails).
    void clearLog();

    void leave(bool auditing);
    ui::ApplyResult apply();

  private:
    ControlCenterSession& session_;
    bool auditingChanged_ = false;
};

}  // namespace osv::mirka
