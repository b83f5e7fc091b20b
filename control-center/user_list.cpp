/*
 * Keeps an editable list of users and writes its changes to the security library in one pass. load
 * fills the nodes; create, importRecord and remove then change only nodes and their states, until
 * apply walks the list and carries out each state. Removal erases no node but marks it Dropped or
 * ToDelete, and the searches skip nodes whose shown() is false. Passwords and import buffers stay
 * in their node until it is applied or removed.
 */
#include "control-center/user_list.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/win/text.h"

namespace osv::mirka {

namespace {

constexpr std::size_t kNameField = 100;
constexpr std::size_t kPasswordField = 256;
constexpr std::uint32_t kMaxKeySizeLoggable = 512;

// Text as long as the field fills it with no terminator, so readers must bound their search, as
// recordName does. Shorter text is padded with zeros and longer text is cut.
void copyField(char* field, std::size_t size, std::string_view text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

}  // namespace

std::string recordName(const tdKVXUSER& user) {
    return std::string(user.name, strnlen(user.name, sizeof user.name));
}

// Only spaces are removed; a text of nothing but spaces comes back empty, which create refuses as
// a blank name.
std::string trimTrailingBlanks(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return std::string(text);
}

bool sameUserName(std::string_view a, std::string_view b) {
    return win::toUpper(a) == win::toUpper(b);
}

std::string UserNode::name() const {
    return recordName(user);
}

// Swapping with an empty temporary gives up the memory at the end of that statement, instead of
// just setting the size to 0.
void UserNode::dropImport() {
    // SecureBytes wipes the sealed key as the memory goes back.
    win::SecureBytes().swap(importBuffer);
    importRequest.reset();
    bodyAt = 0;
}

// Writes at most 255 bytes: a text of 300 is cut to 255.
void UserNode::setPassword(std::string_view text) {
    password.emplace();
    copyField((*password)->newPassword, kPasswordField - 1, text);
}

UserList::LoadResult UserList::load(SecurityLibrary& library, UserPrompts& prompts,
                                    const LoadProgress& progress) {
    // Reset first, so that an early failure leaves an empty list with loaded_ false.
    nodes_.clear();
    loaded_ = false;
    std::uint16_t count = 0;
    if (!library.userCount(count)) {
        prompts.message(kMsgListUnreadable);
        return LoadResult::Failed;
    }
    if (count == 0) {
        prompts.message(kMsgNoUsers);
        loaded_ = true;
        return LoadResult::Empty;
    }
    std::vector<char> names;
    try {
        // The names come as 100-byte slots back to back, so name i starts at i * 100: the third is
        // at 200.
        names.assign(std::size_t{count} * kNameField, 0);
    } catch (const std::bad_alloc&) {
        prompts.message(kMsgListAllocation);
        return LoadResult::Failed;
    }
    if (!library.userList(names.data(), count)) {
        prompts.message(kMsgListUnreadable);
        return LoadResult::Failed;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // Cancelling empties the list and leaves loaded_ false; an unreadable record below keeps
        // the users read before it and sets loaded_.
        if (progress && !progress(i, count)) {
            nodes_.clear();
            return LoadResult::Cancelled;
        }
        UserNode& node = nodes_.emplace_back();
        std::memcpy(node.user.name, names.data() + i * kNameField, kNameField);
        if (!library.userGet(node.user)) {
            prompts.message(kMsgRecordUnreadable);
            nodes_.pop_back();
            loaded_ = true;
            return LoadResult::Failed;
        }
    }
    if (progress) progress(count, count);
    loaded_ = true;
    return LoadResult::Loaded;
}

std::size_t UserList::countClass(std::uint16_t userClass) const {
    return static_cast<std::size_t>(std::count_if(nodes_.begin(), nodes_.end(), [&](const UserNode& n) {
        return n.shown() && n.user.userClass == userClass;
    }));
}

UserNode* UserList::findName(std::string_view name, const UserNode* except) {
    for (auto& node : nodes_)
        if (&node != except && node.shown() && sameUserName(node.name(), name)) return &node;
    return nullptr;
}

// Returns 0 or the number of the message to show, but may also change the list: when the
// identifier matches a key-chain user and replaceKeyChain is set, that node is marked for removal
// and 0 is returned without comparing names. Call it only when the candidate is otherwise ready to
// be added.
std::uint32_t UserList::checkDuplicate(const tdKVXUSER& candidate, bool checkIdentifier,
                                       bool replaceKeyChain) {
    if (checkIdentifier) {
        for (auto& node : nodes_) {
            if (!node.shown() || std::memcmp(&node.user.id, &candidate.id, sizeof candidate.id) != 0)
                continue;
            if (!replaceKeyChain || node.user.userClass != kKeyChainUserClass) return kMsgAlreadyOnSystem;
            if (node.pending()) {
                node.state = UserState::Dropped;
                node.dropImport();
            } else {
                node.state = UserState::ToDelete;
            }
            node.dropPassword();
            return 0;
        }
    }
    if (findName(recordName(candidate))) return kMsgNameConflict;
    return 0;
}

UserNode* UserList::create(std::string_view name, std::string_view description, std::string_view password,
                           std::string_view confirmation, std::uint16_t userClass, bool caseSensitive,
                           UserPrompts& prompts) {
    const bool match = caseSensitive ? password == confirmation : win::equalsNoCase(password, confirmation);
    if (!match) {
        prompts.message(kMsgPasswordsDiffer);
        return nullptr;
    }
    // Cut before trimming: 99 letters, a blank and more text become 100 bytes, then 99 without the
    // blank. The other order could leave a blank at the end.
    const std::string trimmed = trimTrailingBlanks(name.substr(0, std::min(name.size(), kNameField)));
    if (trimmed.empty()) {
        prompts.message(kMsgBlankName);
        return nullptr;
    }
    UserNode node;
    copyField(node.user.name, sizeof node.user.name, trimmed);
    copyField(node.user.description, sizeof node.user.description,
              description.substr(0, std::min(description.size(), kNameField)));
    node.setPassword(password);
    if (const auto conflict = checkDuplicate(node.user, false, false)) {
        prompts.message(conflict);
        return nullptr;
    }
    node.user.loggable = 1;
    node.user.origin = kOriginLocal;
    node.user.userClass = userClass;
    node.user.rights = userClass == kPrimaryUserClass ? kAllRights : 0;
    node.state = UserState::New;
    return &nodes_.emplace_back(std::move(node));
}

UserNode* UserList::importRecord(std::span<const std::uint8_t> bytes, const ImportTarget& target,
                                 UserPrompts& prompts) {
    ExportedUser record;
    if (const auto wrong = checkExportedUser(bytes, record)) {
        prompts.message(target.download ? kMsgDownloadFailed : wrong);
        return nullptr;
    }
    bool keyChain = target.keyChain;
    // Settles whether the user can be a system user. With keySize 1024 a download is refused,
    // while an import with a private key is offered as a key-chain user; 512 passes. An import
    // without a private key is offered the same way, but a download without one goes on as a
    // system user.
    if (!keyChain) {
        if (target.download) {
            if (record.user.keySize > kMaxKeySizeLoggable) {
                prompts.message(kMsgDownloadKeyTooLarge);
                return nullptr;
            }
        } else if (record.user.keySize > kMaxKeySizeLoggable && record.hasPrivateKey) {
            if (!prompts.ask(kMsgLargeKeyToKeyChain)) return nullptr;
            keyChain = true;
        } else if (!record.hasPrivateKey) {
            if (!prompts.ask(kMsgNoPrivateKey)) return nullptr;
            keyChain = true;
        }
        // A key-chain user never logs on here, so the logon warning is only
        // for a user who stays a system user.
        if (!keyChain && target.restrictExtended && record.extendedCharacters &&
            (record.hasPrivateKey || target.download) && !prompts.ask(kMsgExtendedImport))
            return nullptr;
    }

    UserNode node;
    node.user = record.user;
    node.importBuffer.assign(kImportBufferSize, 0);
    std::copy(bytes.begin(), bytes.end(), node.importBuffer.begin());
    node.bodyAt = record.bodyAt;
    const bool systemUser = !keyChain;
    // Comes after the questions and refusals above because it may mark the key-chain user being
    // replaced; past this point nothing refuses the record.
    if (const auto conflict =
            checkDuplicate(node.user, true, systemUser && (record.hasPrivateKey || target.download))) {
        prompts.message(conflict);
        return nullptr;
    }
    tdKVXUSERTRANSFER request{};
    request.userClass = systemUser ? target.userClass : kKeyChainUserClass;
    request.rights = request.userClass == kPrimaryUserClass ? kAllRights : 0;
    request.acceptUnsigned = target.download ? 1 : 0;
    node.importRequest = request;
    // The request's class and rights replace those of the record, so the node agrees with what
    // apply sends.
    node.user.userClass = request.userClass;
    node.user.rights = request.rights;
    node.user.origin = kOriginImported;
    node.state = UserState::Imported;
    return &nodes_.emplace_back(std::move(node));
}

// The password goes in both cases, as changed() would count one left on a Dropped node.
void UserList::remove(UserNode& node) {
    if (node.pending()) {
        node.state = UserState::Dropped;
        node.dropImport();
    } else {
        node.state = UserState::ToDelete;
    }
    node.dropPassword();
}

// A Dropped node counts for nothing by its state, but a password on an Unchanged one is a change.
bool UserList::changed() const {
    return std::any_of(nodes_.begin(), nodes_.end(), [](const UserNode& n) {
        return (n.state != UserState::Unchanged && n.state != UserState::Dropped) || n.password.has_value();
    });
}

// Works in list order. create and importRecord append, so a key-chain user marked by
// checkDuplicate is deleted before the import that replaces it. A failure is reported and the loop
// goes on; each node ends Unchanged or Dropped. The result is true when a New user, or an imported
// one outside the key-chain class, was added.
bool UserList::apply(SecurityLibrary& library, UserPrompts& prompts) {
    bool usersAdded = false;
    for (auto& node : nodes_) {
        switch (node.state) {
            case UserState::Modified: {
                std::int32_t code = 0;
                if (!library.userSet(node.user, code)) prompts.message(kMsgUpdateFailed);
                node.state = UserState::Unchanged;
                break;
            }
            case UserState::New: {
                prompts.keysDialog(true);
                tdKVXPWCHANGE none{};
                const bool ok = library.userAdd(node.user, node.password ? node.password->get() : none);
                prompts.keysDialog(false);
                if (ok) {
                    node.state = UserState::Unchanged;
                    usersAdded = true;
                } else {
                    prompts.message(kMsgAddFailed);
                    node.state = UserState::Dropped;
                }
                // userAdd has already been given the password; dropping it keeps the step after
                // the switch from setting it again.
                node.dropPassword();
                break;
            }
            case UserState::Imported: {
                std::int32_t code = 0;
                tdKVXUSERTRANSFER request = node.importRequest.value_or(tdKVXUSERTRANSFER{});
                bool ok =
                    !node.importBuffer.empty() && library.userImport(request, node.importBuffer.data(), code);
                // Only this code leads to a second try, and only after consent. code is cleared
                // first so that the error chosen below depends on the second call.
                if (!ok && code == kCodeUnknownExporter && prompts.acceptUnvalidated(node.name())) {
                    request.acceptUnsigned = 1;
                    code = 0;
                    ok = library.userImport(request, node.importBuffer.data(), code);
                }
                if (ok) {
                    node.state = UserState::Unchanged;
                    if (node.user.userClass != kKeyChainUserClass) usersAdded = true;
                } else {
                    prompts.importError(node.name(),
                                        code == kCodeDeletedUser ? kMsgDeletedUser : kMsgCannotImport);
                    node.state = UserState::Dropped;
                }
                node.dropImport();
                break;
            }
            case UserState::ToDelete:
                if (!library.userDelete(node.user)) prompts.message(kMsgDeleteFailed);
                node.state = UserState::Dropped;
                break;
            case UserState::Unchanged:
            case UserState::Dropped:
                break;
        }
        // Runs after the switch so that the new state decides: a password for a user whose import
        // just failed is discarded without a call.
        if (node.password) {
            if (node.state != UserState::Dropped && !library.passwordUserSet(node.user, node.password->get()))
                prompts.message(kMsgPasswordUpdateFailed);
            node.dropPassword();
        }
    }
    return usersAdded;
}

}  // namespace osv::mirka
