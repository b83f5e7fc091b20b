/*
 * Works out what the two user pages show and allow. The functions keep no state of their own:
 * userManagementLines and keyChainLines hand out pointers into the UserList, and applyUserEdit
 * writes straight into such a node and marks it, leaving the library untouched. checkRename and
 * checkGuestLogons must run before their values go into a UserEdit, because applyUserEdit stores
 * what it is given. publicKeyOf and exportUser are the two that call the security library, and
 * they change no node.
 */
#include "control-center/user_pages_logic.h"

#include "control-center/exported_user.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/win/byte_order.h"
#include "platform/win/files.h"

namespace osv::mirka {

namespace {

constexpr std::uint32_t kExportRecordSmallest = 28;

// The comparison stops at the field size, so a name that fills the field without a closing zero is
// not read past its end. Upper case sorts before lower case: "Zoe" comes before "adam". Equal
// names keep their list order because the sort is stable.
std::vector<UserNode*> sortedByName(std::vector<UserNode*> lines) {
    std::stable_sort(lines.begin(), lines.end(), [](const UserNode* a, const UserNode* b) {
        return std::strncmp(a->user.name, b->user.name, sizeof a->user.name) < 0;
    });
    return lines;
}

}  // namespace

// The entry at kFirstTypeEntry depends on the caller: a super user gets Super, Primary, Secondary,
// Guest and starts on Primary; anyone else gets Primary, Secondary, Guest and starts on Secondary.
std::vector<std::uint16_t> userTypeEntries(std::uint16_t currentClass) {
    std::vector<std::uint16_t> entries;
    if (currentClass == kSuperUserClass) entries.push_back(kSuperUserClass);
    entries.insert(entries.end(), {kPrimaryUserClass, kSecondaryUserClass, kGuestUserClass});
    return entries;
}

UserButtons userManagementButtons(std::uint16_t type, std::uint16_t currentClass, std::size_t lines) {
    const bool any = lines > 0;
    switch (type) {
        case kSuperUserClass:
            return {false, false, true, true};
        case kPrimaryUserClass:
            if (currentClass != kSuperUserClass) return {false, false, any, any};
            // The values are add, remove, properties, export. A super user may add a primary user
            // only while there is none, so Add and Remove are never on together here.
            return {!any, any, any, any};
        case kSecondaryUserClass:
            return {lines <= kMaxSecondaryLines, any, any, any};
        case kGuestUserClass:
            return {false, false, true, false};
        default:
            return {};
    }
}

UserButtons keyChainButtons(std::uint16_t selectedClass, std::size_t lines) {
    // The page also lists system users, so Remove looks at the class of the selected line and not
    // just at the count. With nothing selected the class is 0, which does not match, and Remove
    // stays off.
    return {lines<kMaxKeyChainLines, selectedClass == kKeyChainUserClass, lines> 0, lines > 0};
}

std::uint32_t focusAfterUpdate(std::uint32_t focused, const UserButtons& b) {
    struct Pair {
        std::uint32_t button;
        bool on;
        std::uint32_t partner;
        bool partnerOn;
        std::uint32_t list;
    };
    // Both pages share one table, since a control id occurs in one row only. With Add User focused
    // and just turned off, the focus goes to Remove User if that is on, otherwise to kListUsers. A
    // focus on any other control matches no row and stays put.
    const Pair pairs[] = {
        {kButtonAddUser, b.add, kButtonRemoveUser, b.remove, kListUsers},
        {kButtonRemoveUser, b.remove, kButtonAddUser, b.add, kListUsers},
        {kButtonUserProperties, b.properties, kButtonExportUser, b.exportUser, kListUsers},
        {kButtonExportUser, b.exportUser, kButtonUserProperties, b.properties, kListUsers},
        {kButtonAddKeyChain, b.add, kButtonRemoveKeyChain, b.remove, kListKeyChain},
        {kButtonRemoveKeyChain, b.remove, kButtonAddKeyChain, b.add, kListKeyChain},
        {kButtonKeyChainProperties, b.properties, kButtonExportKeyChain, b.exportUser, kListKeyChain},
        {kButtonExportKeyChain, b.exportUser, kButtonKeyChainProperties, b.properties, kListKeyChain},
    };
    for (const auto& p : pairs) {
        if (p.button != focused) continue;
        if (p.on) return focused;
        return p.partnerOn ? p.partner : p.list;
    }
    return focused;
}

std::vector<UserNode*> userManagementLines(UserList& list, std::uint16_t type) {
    std::vector<UserNode*> lines;
    // The pointers stay valid while their nodes are in the std::list, even when others are added.
    // Nodes marked for deletion or dropped are left out.
    for (auto& node : list.nodes())
        if (node.shown() && node.user.userClass == type) lines.push_back(&node);
    return sortedByName(std::move(lines));
}

std::vector<UserNode*> keyChainLines(UserList& list) {
    std::vector<UserNode*> lines;
    for (auto& node : list.nodes()) {
        const auto c = node.user.userClass;
        // Guests are the one user class of the type list that gets no line here.
        if (node.shown() && (c == kSuperUserClass || c == kPrimaryUserClass || c == kSecondaryUserClass ||
                             c == kKeyChainUserClass))
            lines.push_back(&node);
    }
    return sortedByName(std::move(lines));
}

std::uint32_t lineIcon(const UserNode& node) {
    return node.user.userClass == kKeyChainUserClass ? kIconKeyChainUser : kIconSystemUser;
}

std::uint32_t checkRename(UserList& list, const UserNode& node, std::string_view name, std::string& trimmed) {
    // The trimmed name is written even when a check fails. The node itself is left out of the
    // search, so "anna" can be renamed to "ANNA".
    trimmed = trimTrailingBlanks(name);
    if (trimmed.empty()) return kMsgBlankName;
    if (list.findName(trimmed, &node)) return kMsgNameConflict;
    return 0;
}

// The value comes as a long so that it is judged before it is narrowed: 70000 is refused here,
// where a 16-bit field would turn it into 4464.
std::uint32_t checkGuestLogons(long value) {
    return value < 0 || value > kGuestLogonsHighest ? kMsgGuestLogonsRange : 0;
}

bool newPasswordAllowed(const UserNode& node) {
    // The origin decides, not the state: an imported user that has since been marked Modified is
    // still refused.
    return node.user.origin != kOriginImported;
}

bool applyUserEdit(UserNode& node, const UserEdit& edit) {
    bool changed = false;
    const auto setText = [&](char* field, std::size_t size, const std::optional<std::string>& text) {
        if (!text || std::string(field, strnlen(field, size)) == *text) return;
        // The whole field is cleared first. Copying "Al" over "Albert" without this would change
        // two bytes and leave "Albert" standing.
        std::memset(field, 0, size);
        std::memcpy(field, text->data(), std::min(size, text->size()));
        changed = true;
    };
    setText(node.user.name, sizeof node.user.name, edit.name);
    setText(node.user.description, sizeof node.user.description, edit.description);
    // The stored flag is compared as a truth value, so any nonzero number already counts as
    // disabled.
    if (edit.disabled && (node.user.disabled != 0) != *edit.disabled) {
        node.user.disabled = *edit.disabled ? 1 : 0;
        changed = true;
    }
    if (edit.guestLogons && node.user.guestLogonsLeft != *edit.guestLogons) {
        node.user.guestLogonsLeft = *edit.guestLogons;
        changed = true;
    }
    if (edit.rights && node.user.rights != *edit.rights) {
        node.user.rights = *edit.rights;
        if (node.importRequest) node.importRequest->rights = *edit.rights;
        changed = true;
    }
    // A new password counts as a change without any comparison.
    if (edit.newPassword && newPasswordAllowed(node)) {
        node.setPassword(*edit.newPassword);
        changed = true;
    }
    // A pending node keeps its state; as Modified it would no longer count as an addition. A node
    // marked for deletion would be turned back into a modified one, so pass shown nodes only.
    if (changed && !node.pending()) node.state = UserState::Modified;
    return changed;
}

std::optional<std::vector<std::uint8_t>> publicKeyOf(SecurityLibrary& library, const UserNode& node) {
    // An empty vector means that there is no key yet, which callers must tell apart from nullopt,
    // the failure.
    if (node.state == UserState::New) return std::vector<std::uint8_t>{};
    if (!node.importBuffer.empty()) {
        ExportedUser record;
        // The key's offset and length are used only after the record has passed its check.
        if (checkExportedUser(node.importBuffer, record) != 0 || record.publicKeyLength == 0)
            return std::nullopt;
        const auto at = node.importBuffer.begin() + static_cast<std::ptrdiff_t>(record.publicKeyAt);
        return std::vector<std::uint8_t>(at, at + static_cast<std::ptrdiff_t>(record.publicKeyLength));
    }
    std::vector<std::uint8_t> der;
    if (!library.publicKey(node.user, der, kPublicKeyRoom)) return std::nullopt;
    return der;
}

std::uint32_t exportUser(SecurityLibrary& library, const UserNode& node, const std::string& path,
                         bool includePrivateKey) {
    // The library does not hold a pending user yet, so there is nothing to export before Apply.
    if (node.pending()) return kMsgExportBeforeApply;
    win::SecureBytes record;
    try {
        record.assign(kImportBufferSize, 0);
    } catch (const std::bad_alloc&) {
        return kMsgExportAllocation;
    }
    tdKVXUSERTRANSFER request{};
    std::memcpy(request.name, node.user.name, sizeof request.name);
    request.fullRecord = includePrivateKey ? 1 : 0;
    if (!library.userExport(request, record.data(), static_cast<std::uint32_t>(record.size())))
        return kMsgExportFailed;
    // The length word decides how much is written: it must describe a slot
    // that fits the buffer the library filled.
    const std::uint32_t length = win::loadU32(record.data());
    if (length < kExportRecordSmallest || length > kImportBufferSize) return kMsgExportFailed;
    try {
        // The record carries a sealed private key: owner only, and written
        // whole or not at all.
        win::replaceFileDurably(path, std::span<const std::uint8_t>(record.data(), length), 0600);
    } catch (const std::exception&) {
        // Whichever step of the replacement throws, the caller gets this one message.
        return kMsgExportOpen;
    }
    return 0;
}

}  // namespace osv::mirka
