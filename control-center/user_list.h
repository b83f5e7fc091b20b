#pragma once
// The users of the workstation as the User Management and Key Chain pages
// keep them: one list of every user, loaded once, in load and addition
// order. A change is only marked on its node; Apply hands the marked nodes
// to the security library in list order.
//
// Secrets stay in wiped memory: a node's password request is wiped when it
// is applied, when the node is removed and when the list goes; an import
// buffer holds a sealed private key and is wiped when it is freed.
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>

#include "control-center/exported_user.h"
#include "control-center/security_library.h"
#include "platform/win/secure_memory.h"

namespace osv::mirka {

inline constexpr std::uint16_t kKeyChainUserClass = 4005;
inline constexpr std::uint16_t kOriginLocal = 3501;
inline constexpr std::uint16_t kOriginImported = 3502;
inline constexpr std::uint32_t kAllRights = 0xff;
inline constexpr std::size_t kMaxSecondaryLines = 46;
inline constexpr std::size_t kMaxKeyChainLines = 32000;

// Messages of the user list.
inline constexpr std::uint32_t kMsgNoUsers = 11325;
inline constexpr std::uint32_t kMsgLoadingUsers = 11218;
inline constexpr std::uint32_t kMsgListAllocation = 11303;
inline constexpr std::uint32_t kMsgListUnreadable = 11322;
inline constexpr std::uint32_t kMsgRecordAllocation = 11302;
inline constexpr std::uint32_t kMsgRecordUnreadable = 11321;
inline constexpr std::uint32_t kMsgAlreadyOnSystem = 11305;
inline constexpr std::uint32_t kMsgNameConflict = 11336;
inline constexpr std::uint32_t kMsgUpdateFailed = 11326;
inline constexpr std::uint32_t kMsgAddFailed = 11327;
inline constexpr std::uint32_t kMsgDeleteFailed = 11328;
inline constexpr std::uint32_t kMsgPasswordUpdateFailed = 11335;
inline constexpr std::uint32_t kMsgDeletedUser = 11366;
inline constexpr std::uint32_t kMsgCannotImport = 11367;
inline constexpr std::uint32_t kMsgPasswordsDiffer = 11319;
inline constexpr std::uint32_t kMsgBlankName = 11348;
inline constexpr std::uint32_t kMsgExtendedRestricted = 11353;
inline constexpr std::uint32_t kMsgTooManySystemUsers = 11352;
inline constexpr std::uint32_t kMsgRemoveUser = 11208;
inline constexpr std::uint32_t kMsgRemoveUserCaption = 11207;
inline constexpr std::uint32_t kMsgLargeKeyToKeyChain = 11221;
inline constexpr std::uint32_t kMsgNoPrivateKey = 11210;
inline constexpr std::uint32_t kMsgExtendedImport = 11222;
inline constexpr std::uint32_t kMsgDownloadFailed = 11337;
inline constexpr std::uint32_t kMsgDownloadKeyTooLarge = 11360;
inline constexpr std::uint32_t kMsgKeyChainImported = 11220;
inline constexpr std::uint32_t kMsgExportBeforeApply = 11345;
inline constexpr std::uint32_t kMsgExportAllocation = 11341;
inline constexpr std::uint32_t kMsgExportFailed = 11342;
inline constexpr std::uint32_t kMsgExportOpen = 11343;
inline constexpr std::uint32_t kMsgExportWrite = 11344;
inline constexpr std::uint32_t kMsgGuestLogonsRange = 11334;

// Status codes of the library the list acts on.
inline constexpr std::int32_t kCodeUnknownExporter = 16;
inline constexpr std::int32_t kCodeDeletedUser = 42;

enum class UserState : std::uint16_t {
    Unchanged = 1,
    Modified = 2,
    New = 3,       // created here, not yet added
    Imported = 4,  // imported or downloaded, not yet added
    ToDelete = 5,
    Dropped = 6,  // deleted, removed before it was added, or failed
};

struct UserNode {
    tdKVXUSER user{};
    // The temporary password of a new user or a new password from the
    // properties.
    std::optional<win::Wiped<tdKVXPWCHANGE>> password;
    // The exported or downloaded record as read; empty when there is none.
    win::SecureBytes importBuffer;
    std::size_t bodyAt = 0;
    std::optional<tdKVXUSERTRANSFER> importRequest;
    UserState state = UserState::Unchanged;

    bool shown() const { return state != UserState::ToDelete && state != UserState::Dropped; }
    bool pending() const { return state == UserState::New || state == UserState::Imported; }
    std::string name() const;
    void dropPassword() { password.reset(); }
    void dropImport();
    // Stores `text` (at most 255 bytes) as the node's password request.
    void setPassword(std::string_view text);
};

// Where the list asks the user. The pages answer with dialogs and message
// boxes; tests answer from a script.
class UserPrompts {
  public:
    virtual ~UserPrompts() = default;
    // A message box with the control center's caption and OK.
    virtual void message(std::uint32_t stringId) = 0;
    // A Yes/No question: true for Yes.
    virtual bool ask(std::uint32_t stringId) = 0;
    // The import validation warning 3122: true for OK.
    virtual bool acceptUnvalidated(const std::string& name) = 0;
    // The import error 3133 with the user's name and the reason.
    virtual void importError(const std::string& name, std::uint32_t reasonId) = 0;
    // The keys dialog 3128, shown while a new user's keys are made.
    virtual void keysDialog(bool shown) = 0;
};

// Name of a public record: up to the first zero, at most 100 bytes.
std::string recordName(const tdKVXUSER& user);
// `text` without its trailing blanks.
std::string trimTrailingBlanks(std::string_view text);
// The library keeps names in upper case, so two names that differ only in
// case are one user.
bool sameUserName(std::string_view a, std::string_view b);

struct ImportTarget {
    bool keyChain = false;          // import as a key-chain user
    std::uint16_t userClass = 0;    // the chosen type for a system user
    bool restrictExtended = false;  // extended characters restricted here
    bool download = false;          // the record came from the enterprise database
};

class UserList {
  public:
    using Nodes = std::list<UserNode>;

    // Called before each user is read, with the number read so far; false
    // when the loading was cancelled.
    using LoadProgress = std::function<bool(std::size_t done, std::size_t count)>;
    enum class LoadResult { Loaded, Empty, Failed, Cancelled };
    LoadResult load(SecurityLibrary& library, UserPrompts& prompts, const LoadProgress& progress = {});
    bool loaded() const { return loaded_; }

    Nodes& nodes() { return nodes_; }
    const Nodes& nodes() const { return nodes_; }

    // The shown nodes whose class is `userClass`.
    std::size_t countClass(std::uint16_t userClass) const;
    // The shown node with that name (case ignored), other than `except`.
    UserNode* findName(std::string_view name, const UserNode* except = nullptr);

    // Duplicate check of a new user: 0, or the message of the conflict. With
    // `replaceKeyChain`, a key-chain entry with the same identifier is marked
    // for deletion (dropped when it was itself pending) instead.
    std::uint32_t checkDuplicate(const tdKVXUSER& candidate, bool checkIdentifier, bool replaceKeyChain);

    // Create User's OK. The passwords are compared with case when
    // `caseSensitive`. Returns the new node or nullptr after a message.
    UserNode* create(std::string_view name, std::string_view description, std::string_view password,
                     std::string_view confirmation, std::uint16_t userClass, bool caseSensitive,
                     UserPrompts& prompts);

    // A file's or download's bytes as a new user; asks what the record needs.
    // Returns the new node or nullptr (after a message, or when the user
    // answered No).
    UserNode* importRecord(std::span<const std::uint8_t> bytes, const ImportTarget& target,
                           UserPrompts& prompts);

    // Remove: state 6 for a pending node, 5 otherwise; the password goes.
    void remove(UserNode& node);

    // Apply the marked changes. Returns true when a system user was added.
    bool apply(SecurityLibrary& library, UserPrompts& prompts);
    bool changed() const;

  private:
    Nodes nodes_;
    bool loaded_ = false;
};

}  // namespace osv::mirka
