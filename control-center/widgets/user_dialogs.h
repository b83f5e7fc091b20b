#pragma once
// The dialogs the User Management and Key Chain pages open: Add User, Create
// User, Download, New User Password, Export with Private Key and the loading
// dialog, and the pieces they share.
#include <QString>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "control-center/session.h"
#include "control-center/user_download.h"
#include "control-center/user_list.h"
#include "platform/ui/dialog.h"
#include "platform/ui/progress_dialog.h"
#include "platform/win/secure_memory.h"

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace osv::mirka {

inline constexpr std::uint32_t kDialogCreateUser = 3110;
inline constexpr std::uint32_t kDialogDownload = 3112;
inline constexpr std::uint32_t kHelpKeyChainDownload = 3111;
inline constexpr std::uint32_t kDialogNewUserPassword = 3117;
inline constexpr std::uint32_t kDialogAddUser = 3118;
inline constexpr std::uint32_t kDialogAddUserNoDownload = 3119;
inline constexpr std::uint32_t kDialogAddKeyChainUser = 3120;
inline constexpr std::uint32_t kDialogExportPrivateKey = 3121;
inline constexpr std::uint32_t kDialogLoading = 3126;
inline constexpr std::uint32_t kButtonExportWithKey = 4137;
inline constexpr std::uint32_t kButtonExportWithoutKey = 4136;
inline constexpr std::uint32_t kBarLoading = 4151;
inline constexpr std::uint32_t kTextLoading = 4152;
inline constexpr std::uint32_t kButtonHelp = 9;

QString mirkaText(std::uint32_t id);

// A push button with its id that never takes the default role by focus.
QPushButton* makeButton(QWidget* parent, const char* label, std::uint32_t id);

// OK (1) and Cancel (2) in a row at the foot of `box`; Cancel rejects the
// dialog, OK does what the caller connects. Returns OK.
QPushButton* addOkCancel(ui::Dialog* dialog, QVBoxLayout* box);

// Keeps `ok` enabled only while every edit holds text.
void enableWhileFilled(QPushButton* ok, std::initializer_list<QLineEdit*> edits);

// Create User (3110) for a user of `userClass`: the new node, or nullptr.
UserNode* runCreateUser(QWidget* parent, ControlCenterSession& session, std::uint16_t userClass);

// Download User from Network (3112) over `database`: the node added, or
// nullptr. Help shows 3112 for system users and 3111 for the key chain.
UserNode* runDownload(QWidget* parent, ControlCenterSession& session, const std::string& database,
                      const ImportTarget& target);
// The dialog itself over a library already loaded and the names it offered.
UserNode* runDownloadList(QWidget* parent, ControlCenterSession& session, UserDatabase& library,
                          const std::string& database, const std::vector<std::string>& ids,
                          const ImportTarget& target);

// Add User (3118 with Download, 3119 without, 3120 for the key chain): each
// way that is set becomes a button; the dialog closes once one added a user.
struct AddWays {
    std::function<UserNode*()> download;  // empty: not offered
    std::function<UserNode*()> create;    // empty: not offered
    std::function<UserNode*()> import;
};
UserNode* runAddUser(QWidget* parent, std::uint32_t dialogId, const AddWays& ways);

// New User Password (3117): the password, or nothing after Cancel.
std::optional<win::SecureString> runNewUserPassword(QWidget* parent, bool caseSensitive);

// Export with Private Key (3121): Yes, No (chosen first) or Cancel.
enum class PrivateKeyChoice { Include, Leave, Cancel };
PrivateKeyChoice runExportWithPrivateKey(QWidget* parent);

// The loading dialog (3126): "Loading User Information:" over a bar of
// `count` steps; Cancel sets `cancelled`. Shown at once, without blocking.
std::unique_ptr<ui::ProgressDialog> openLoadingDialog(QWidget* parent, std::size_t count, bool* cancelled);

}  // namespace osv::mirka
