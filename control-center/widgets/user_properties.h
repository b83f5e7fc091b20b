#pragma once
// The user properties sheet: "User Properties - " and the name, OK, Cancel
// and Help but no Apply. A guest gets the Guest General page (3116); other
// users General (3113) and Public Key (3114), and a primary user seen by a
// super user the Rights page (3115). A key-chain user's properties are the
// Public Key page alone.
#include <cstdint>

#include <QWidget>

#include "control-center/session.h"
#include "control-center/user_list.h"

namespace osv::mirka {

inline constexpr std::uint32_t kPageUserGeneral = 3113;
inline constexpr std::uint32_t kPageUserPublicKey = 3114;
inline constexpr std::uint32_t kPageUserRights = 3115;
inline constexpr std::uint32_t kPageGuestGeneral = 3116;
inline constexpr std::uint32_t kEditUserName = 4018;
inline constexpr std::uint32_t kEditUserDescription = 4019;
inline constexpr std::uint32_t kCheckUserDisabled = 4020;
inline constexpr std::uint32_t kButtonNewPassword = 4021;
inline constexpr std::uint32_t kSpinGuestLogons = 4022;
inline constexpr std::uint32_t kEditGuestLogons = 4023;
inline constexpr std::uint32_t kEditPublicKey = 4017;
inline constexpr std::uint32_t kTextKeySize = 4153;
inline constexpr std::uint32_t kCheckFirstRight = 4025;

// Runs the sheet over `node`; the pages' changes are stored in the node when
// it ends with OK. True when anything changed.
bool runUserProperties(QWidget* parent, ControlCenterSession& session, UserNode& node);
// The Public Key page alone; it changes nothing.
void runKeyChainProperties(QWidget* parent, ControlCenterSession& session, const UserNode& node);

}  // namespace osv::mirka
