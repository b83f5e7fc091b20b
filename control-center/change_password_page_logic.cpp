/*
 * Checks a password change typed into three edits, holds it and hands it to the session's library
 * on request. A change takes two steps: leave tests the texts and, once every test has passed,
 * puts both passwords into stored_ and sets pending_; apply copies them into a request and sends
 * it. While pending_ is unset, apply reports success without calling the library. The rules tested
 * and shown come from the session's loaded configuration, not from the edited copy that the
 * configuration pages write to.
 */
#include "control-center/change_password_page_logic.h"

#include <algorithm>
#include <cstring>

#include "control-center/mirka_strings.h"
#include "platform/win/text.h"

namespace osv::mirka {

namespace {

constexpr std::uint32_t kMsgCaseSensitive = 11211;
constexpr std::uint32_t kMsgNotCaseSensitive = 11212;
constexpr std::uint32_t kMsgMixedCase = 11213;
constexpr std::uint32_t kMsgNonAlphabetic = 11214;
constexpr std::uint32_t kMsgAllocation = 11302;
constexpr std::uint32_t kMsgOldEmpty = 11314;
constexpr std::uint32_t kMsgNewEmpty = 11315;
constexpr std::uint32_t kMsgConfirmEmpty = 11316;
constexpr std::uint32_t kMsgOldWrong = 11317;
constexpr std::uint32_t kMsgTooShort = 11318;
constexpr std::uint32_t kMsgNoMatch = 11319;
constexpr std::uint32_t kMsgReused = 11333;
constexpr std::uint32_t kMsgBreaksRules = 11349;

// Size of one password field with its terminating zero, so 255 bytes of text fit; stored_ holds
// two such fields.
constexpr std::size_t kField = 256;

// A folded copy that is wiped when it goes.
win::SecureString folded(std::string_view text) {
    std::string lower = win::toLower(text);
    win::SecureString out(lower.begin(), lower.end());
    // The plain lower-case string is wiped over its whole capacity, not just its size, so that
    // spare bytes are covered too. This has to come after the copy into out.
    win::secureWipe(lower.data(), lower.capacity());
    return out;
}

// Copies a text into a 256-byte field, zero-terminated.
void putField(std::uint8_t* field, std::string_view text) {
    // Zeroing the whole field removes the tail of a longer password kept there before and supplies
    // the terminator. A text of 300 bytes is cut to 255 without notice, so leave compares the size
    // with kField itself.
    std::memset(field, 0, kField);
    std::memcpy(field, text.data(), std::min(text.size(), kField - 1));
}

}  // namespace

bool ChangePasswordLogic::restrictsExtendedCharacters() const {
    const tdKVXWSCONFIG& cfg = session_.loaded();
    const std::uint16_t word4 = cfg.flagWords[3];
    const std::uint16_t word8 = cfg.flagWords[7];
    return word4 != 0 || word8 != 0;
}

std::string ChangePasswordLogic::minLengthText() const {
    const std::uint16_t n = session_.loaded().minPasswordLength;
    return std::to_string(n);
}

std::string ChangePasswordLogic::rulesText() const {
    const tdKVXWSCONFIG& cfg = session_.loaded();
    const std::uint16_t caseSensitive = cfg.caseSensitive;
    const std::uint16_t mixed = cfg.mixedCase;
    const std::uint16_t nonAlpha = cfg.lettersAndDigits;
    // The parts are joined without a separator, so any blank between them has to come from the
    // loaded strings.
    std::string text = loadString(caseSensitive ? kMsgCaseSensitive : kMsgNotCaseSensitive);
    if (mixed) text += loadString(kMsgMixedCase);
    if (nonAlpha) text += loadString(kMsgNonAlphabetic);
    return text;
}

std::size_t ChangePasswordLogic::passwordLength(std::string_view password, bool caseSensitive) {
    const win::SecureString lower = caseSensitive ? win::SecureString() : folded(password);
    // The view may point into lower, which therefore has to live until the loop ends. Units are
    // counted, not bytes: five characters of two bytes each give 5, not 10.
    const std::string_view text = caseSensitive ? password : std::string_view(lower);
    std::size_t characters = 0;
    for (std::size_t pos = 0; pos < text.size(); ++characters) pos += win::utf8UnitAt(text, pos).length;
    return characters;
}

bool ChangePasswordLogic::passwordsMatch(std::string_view a, std::string_view b, bool caseSensitive) {
    if (caseSensitive) return a == b;
    // Without case sensitivity "Secret" and "SECRET" match; both folded copies are wiped when the
    // comparison is done.
    return folded(a) == folded(b);
}

PageVerdict ChangePasswordLogic::leave(std::string_view oldPassword, std::string_view newPassword,
                                       std::string_view confirm) {
    PageVerdict v;
    if (oldPassword.empty() && newPassword.empty() && confirm.empty()) {
        // Nothing typed now: nothing to send either.
        wipe();
        return v;
    }
    if (oldPassword.empty()) return {kMsgOldEmpty, kEditOldPassword};
    if (newPassword.empty()) return {kMsgNewEmpty, kEditNewPassword};
    if (confirm.empty()) return {kMsgConfirmEmpty, kEditConfirmPassword};

    {
        win::SecureArray<kField> check;
        putField(check->data(), oldPassword);
        // The size test stands before the call because putField cuts a longer text, and its first
        // 255 bytes alone could then pass as the old password.
        const bool valid = oldPassword.size() < kField &&
                           session_.library().userValidate(reinterpret_cast<char*>(check->data()));
        check.wipe();
        if (!valid) return {kMsgOldWrong, kEditOldPassword, true};
    }
    const tdKVXWSCONFIG& cfg = session_.loaded();
    const bool caseSensitive = cfg.caseSensitive != 0;
    const std::uint16_t minLength = cfg.minPasswordLength;
    // The old password has passed by now, so refusals from here on clear only the new and confirm
    // edits and leave the old one standing.
    if (passwordLength(newPassword, caseSensitive) < minLength)
        return {kMsgTooShort, kEditNewPassword, false, true, true};
    if (!passwordsMatch(newPassword, confirm, caseSensitive))
        return {kMsgNoMatch, kEditNewPassword, false, true, true};
    // The library takes at most 255 bytes; a longer text could never be set.
    if (newPassword.size() >= kField) return {kMsgBreaksRules, kEditNewPassword, false, true, true};
    // Reached only when every check has passed, so a refused text never gets into stored_. apply
    // reads the same layout: new password at offset 0, old one at 256.
    putField(stored_->data(), newPassword);
    putField(stored_->data() + kField, oldPassword);
    pending_ = true;
    (void)kMsgAllocation;  // the buffer is part of the page: it cannot fail to exist
    return v;
}

PageVerdict ChangePasswordLogic::apply(ui::ApplyResult& result) {
    result = ui::ApplyResult::Ok;
    if (!pending_) return {};
    win::Wiped<tdKVXPWCHANGE> change;
    std::memcpy(change->newPassword, stored_->data(), kField);
    std::memcpy(change->oldPassword, stored_->data() + kField, kField);
    std::int32_t code = 0;
    const bool ok = session_.library().passwordSet(*change, code);
    change.wipe();
    if (ok) {
        wipe();
        return {0, 0, true, true, true};
    }
    // A refused change stays pending, so another apply sends it again until leave replaces it or
    // wipe drops it.
    result = ui::ApplyResult::InvalidNoPageChange;
    return {code == kCodePasswordReused ? kMsgReused : kMsgBreaksRules, kEditNewPassword, false, true, true};
}

void ChangePasswordLogic::wipe() {
    stored_.wipe();
    pending_ = false;
}

}  // namespace osv::mirka
