#pragma once
// The rules of the User Management and Key Chain pages that do not need a
// window: the type list, which buttons are enabled, where the focus goes,
// which lines are shown and in what order, the properties' checks, export.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control-center/user_list.h"

namespace osv::mirka {

inline constexpr std::uint32_t kListUserType = 4000;
inline constexpr std::uint32_t kListUsers = 4001;
inline constexpr std::uint32_t kButtonAddUser = 4002;
inline constexpr std::uint32_t kButtonUserProperties = 4003;
inline constexpr std::uint32_t kButtonRemoveUser = 4004;
inline constexpr std::uint32_t kButtonExportUser = 4005;
inline constexpr std::uint32_t kListKeyChain = 4114;
inline constexpr std::uint32_t kButtonAddKeyChain = 4115;
inline constexpr std::uint32_t kButtonRemoveKeyChain = 4116;
inline constexpr std::uint32_t kButtonKeyChainProperties = 4176;
inline constexpr std::uint32_t kButtonExportKeyChain = 4117;
inline constexpr int kGuestLogonsHighest = 999;
inline constexpr std::uint32_t kIconKeyChainUser = 3124;
inline constexpr std::uint32_t kIconSystemUser = 3125;

struct UserButtons {
    bool add = false;
    bool remove = false;
    bool properties = false;
    bool exportUser = false;
    bool operator==(const UserButtons&) const = default;
};

// The classes of the User Management type list, in order: Super only for a
// super user. The entry chosen first is the second.
std::vector<std::uint16_t> userTypeEntries(std::uint16_t currentClass);
inline constexpr std::size_t kFirstTypeEntry = 1;

// The buttons of User Management for the chosen type, the current user's
// class and the number of lines of that type.
UserButtons userManagementButtons(std::uint16_t type, std::uint16_t currentClass, std::size_t lines);
// The buttons of Key Chain; `selectedClass` 0 when no line is selected.
UserButtons keyChainButtons(std::uint16_t selectedClass, std::size_t lines);

// A focused button that has just been disabled hands the focus (and the
// default-button role) to its partner (Add/Remove, Properties/Export), or to
// the list when the partner is off too. Returns the control to focus.
std::uint32_t focusAfterUpdate(std::uint32_t focused, const UserButtons& buttons);

// The shown nodes of one page, sorted by name byte for byte.
std::vector<UserNode*> userManagementLines(UserList& list, std::uint16_t type);
std::vector<UserNode*> keyChainLines(UserList& list);
// Icon of a line: 3124 for a key-chain user, 3125 otherwise.
std::uint32_t lineIcon(const UserNode& node);

// Leaving General: the name without trailing blanks into `trimmed`; 0, or
// 11348 for an empty name, 11336 for one another user has (case ignored).
std::uint32_t checkRename(UserList& list, const UserNode& node, std::string_view name, std::string& trimmed);
// Leaving Guest General: 0, or 11334 outside 0-999.
std::uint32_t checkGuestLogons(long value);
// Whether New Password may be used on `node`: the library refuses a new
// password for an imported user whoever asks.
bool newPasswordAllowed(const UserNode& node);

// What the user properties sheet finished with; unset fields were not
// changed.
struct UserEdit {
    std::optional<std::string> name;  // already checked with checkRename
    std::optional<std::string> description;
    std::optional<bool> disabled;
    std::optional<std::uint16_t> guestLogons;
    std::optional<std::uint32_t> rights;
    std::optional<win::SecureString> newPassword;
};
// Stores the edit in the node: state 2 unless the node is still pending
// (its record then goes to the library as created or imported), rights of a
// pending import in its request too, a new password in the node's password
// request (never for an imported user). True when anything changed.
bool applyUserEdit(UserNode& node, const UserEdit& edit);

// The public key shown for `node` (DER): none yet for a created user; an
// import's or download's from its record; a stored user's from the library
// (at most 500 bytes). nullopt when it cannot be had.
std::optional<std::vector<std::uint8_t>> publicKeyOf(SecurityLibrary& library, const UserNode& node);
inline constexpr std::uint16_t kPublicKeyRoom = 500;

// Exports `node` to `path` (mode 0600, replacing it whole or not at all):
// 0, or the message of the failure.
std::uint32_t exportUser(SecurityLibrary& library, const UserNode& node, const std::string& path,
                         bool includePrivateKey);

}  // namespace osv::mirka
