/*
 * Implements the value classes whose setters do more than store a word or text: they normalise,
 * check, and only then replace the held value, so a refusal by exception leaves the old one. Key
 * and password bytes are also wiped once no longer needed. New passwords pass through
 * CKVXNEWPASSWORD::Check, which may rewrite the caller's password before judging it.
 */
#include "security-library/core/value_classes.h"

#include <string.h>

#include <algorithm>

#include "platform/win/text.h"
#include "security-library/core/label_info_setting.h"
#include "security-library/core/library_strings.h"

using osv::kvx::refuseValue;

void CKVXUSERCLASS::GetDisplayName(std::string& name) const {
    // Class 4001, for example, loads string 3201.
    name = osv::kvx::libraryStrings().load(Get() - osv::kvx::kUserClassNameOffset);
}

std::string CKVXUSERCLASS::GetDisplayName() const {
    std::string name;
    GetDisplayName(name);
    return name;
}

void CKVXVERSION::Check(std::int16_t major, std::int16_t) {
    if (major == 0) refuseValue(kClassNumber);
}

void CKVXVERSION::Set(std::int16_t major, std::int16_t minor) {
    // Runs before either member is assigned, so a refused major leaves the previous version whole.
    Check(major, minor);
    major_ = major;
    minor_ = minor;
}

// Upper-casing can change the byte length of a UTF-8 name, so the limit is
// applied to the form that is stored; otherwise a name that passed could
// overflow the 100-byte fields it is copied into.
void CKVXUSERNAME::Check(std::string_view candidate) {
    if (osv::win::toUpper(candidate).size() > kMaxLength) refuseValue(kClassNumber);
}

void CKVXUSERNAME::Set(std::string_view candidate) {
    std::string upper = osv::win::toUpper(candidate);
    if (upper.size() > kMaxLength) refuseValue(kClassNumber);
    text_ = std::move(upper);
}

CKVXLABELTEXT::CKVXLABELTEXT() {
    Set(osv::kvx::libraryStrings().load(osv::kvx::kLabelTextString));
}

CKVXLABELINFO::CKVXLABELINFO() {
    Set(osv::kvx::labelInfoSetting());
}

CKVXSYMKEY::~CKVXSYMKEY() {
    Clear();
}

void CKVXSYMKEY::Set(const std::uint8_t* bytes) {
    std::copy_n(bytes, kKeyLength, key_.begin());
}

void CKVXSYMKEY::Clear() {
    // Unlike a plain memset, explicit_bzero is not optimised away when the key is about to be
    // destroyed.
    explicit_bzero(key_.data(), key_.size());
}

bool CKVXSYMKEY::IsZero() const {
    return std::all_of(key_.begin(), key_.end(), [](std::uint8_t b) { return b == 0; });
}

void CKVXSIGNATURE::Set(const std::uint8_t* bytes, std::uint16_t length) {
    bytes_.assign(bytes, bytes + length);
}

// ---- passwords ------------------------------------------------------------------

void CKVXPASSWORD::SetFromField(const char* field) {
    const std::size_t length = field ? strnlen(field, kBufferSize) : 0;
    // strnlen returns 256 only when no zero was found. The old password is cleared first because
    // refuseValue does not return.
    if (length == kBufferSize) {
        Clear();
        refuseValue(CKVXNEWPASSWORD::kClassNumber);
    }
    Set(std::string_view(field ? field : "", length));
}

void CKVXPASSWORD::Set(std::string_view text) {
    const std::size_t zero = text.find('\0');
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    if (text.size() > kMaxLength) refuseValue(CKVXNEWPASSWORD::kClassNumber);
    // Building the text in a separate buffer leaves no tail of a longer old password, and lets the
    // text point into buffer_ itself.
    osv::kvx::SecureArray<kBufferSize> fresh;
    std::copy(text.begin(), text.end(), fresh->begin());
    buffer_ = fresh;
}

std::string_view CKVXPASSWORD::Get() const {
    const char* text = reinterpret_cast<const char*>(buffer_->data());
    return std::string_view(text, strnlen(text, kBufferSize));
}

void CKVXPASSWORD::FoldToLower() {
    std::string lower = osv::win::toLower(Get());
    // The folded copy is the password too.
    struct Wipe {
        std::string& text;
        // Wipe is declared after the string, so it runs before the string frees its memory, also
        // when Set throws. Using the capacity covers bytes beyond the current size.
        ~Wipe() { osv::kvx::secureWipe(text.data(), text.capacity()); }
    } wipe{lower};
    Set(lower);
}

bool CKVXPASSWORD::HasHighBytes() const {
    const std::string_view text = Get();
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
}

void CKVXNEWPASSWORD::Check(CKVXPASSWORD& password, const osv::kvx::PasswordRules& rules) {
    // Folding must precede Get, whose view points into the password's buffer and would otherwise
    // show the unfolded text.
    if (!rules.caseSensitive) password.FoldToLower();
    const std::string_view text = password.Get();
    std::size_t characters = 0;
    bool letter = false, nonLetter = false, upper = false, lower = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const osv::win::Utf8Unit u = osv::win::utf8UnitAt(text, pos);
        pos += u.length;
        ++characters;
        // An invalid unit still counts as one character and as a non-letter.
        const bool isLetter = u.valid && osv::win::isLetter(u.value);
        letter |= isLetter;
        nonLetter |= !isLetter;
        upper |= u.valid && osv::win::isUpperCase(u.value);
        lower |= u.valid && osv::win::isLowerCase(u.value);
    }
    if (characters < rules.minLength) refuseValue(kClassNumber);
    // "abc1" passes here; "abcd", "1234" and an empty password do not.
    if (rules.lettersAndDigits && !(letter && nonLetter)) refuseValue(kClassNumber);
    if (rules.mixedCase && !(upper && lower)) refuseValue(kClassNumber);
}
