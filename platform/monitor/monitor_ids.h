#pragma once
// Ids of the library's windows and their controls (each one's object name),
// by which tests and screenshots find them.
#include <cstdint>

namespace osv::monitor {

inline constexpr std::uint32_t kLogonDialogId = 1001;
inline constexpr std::uint32_t kLockWindowId = 1002;
inline constexpr std::uint32_t kPasswordChangeDialogId = 1003;
inline constexpr std::uint32_t kSuspendDialogId = 1004;

inline constexpr std::uint32_t kOkButtonId = 1;
inline constexpr std::uint32_t kCancelButtonId = 2;  // "Cancel" or "Later"
inline constexpr std::uint32_t kNameEditId = 1101;
inline constexpr std::uint32_t kPasswordEditId = 1102;
inline constexpr std::uint32_t kOldPasswordEditId = 1103;
inline constexpr std::uint32_t kNewPasswordEditId = 1104;
inline constexpr std::uint32_t kConfirmEditId = 1105;
inline constexpr std::uint32_t kMessageLabelId = 1106;  // what went wrong, on the lock screens
inline constexpr std::uint32_t kIntroLabelId = 1107;

}  // namespace osv::monitor
