#include "security-library/core/value_classes.h"

#include <string.h>

#include <algorithm>

#include "platform/win/text.h"
#include "security-library/core/label_info_setting.h"
#include "security-library/core/library_strings.h"

using osv::kvx::refuseValue;

void CKVXUSERCLASS::GetDisplayName(std::string& name) const {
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
    explicit_bzero(key_.data(), key_.size());
}

bool CKVXSYMKEY::IsZero() const {
    return std::all_of(key_.begin(), key_.end(), [](std::uint8_t b) { return b == 0; });
}

void CKVXSIGNATURE::Set(const std::uint8_t* bytes, std::uint16_t length) {
    bytes_.assign(bytes, bytes + length);
}
