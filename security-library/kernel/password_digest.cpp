/*
 * Turns a typed password into the digest that stands for it and decides at logon whether the rules
 * it was set under still hold. PasswordDigest changes both the password buffer and the user on its
 * way to the digest. PolicyStillHolds compares stored flags first and falls back on a full rule
 * check.
 */
#include "security-library/kernel/password_digest.h"

#include "security-library/core/status.h"
#include "security-library/core/toolkit/md5.h"
#include "security-library/kernel/user.h"
#include "security-library/kernel/ws_config.h"

namespace osv::kvx {

void PasswordDigest(CKVXPASSWORD& password, CKVXUSER& user, CKVXPASSHASH& digest) {
    // Folding comes first, since the flag and the digest are both taken from the folded text.
    if (!user.CaseSensitive.IsSet()) password.FoldToLower();
    user.HighAscii.Set(password.HasHighBytes() ? 1 : 0);
    const auto& buffer = password.Buffer();
    toolkit::Md5::digest(buffer.data(), buffer.size(), digest->data());
}

bool SameDigest(const std::uint8_t* a, const std::uint8_t* b) {
    // Differences are gathered over all 16 bytes, with no early exit.
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < 16; ++i) difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

PasswordRules ConfigRules(const CKVXWSConfig& config) {
    return PasswordRules{config.MinLength.Get(), config.LettersAndDigits.IsSet(), config.MixedCase.IsSet(),
                         config.CaseSensitive.IsSet()};
}

int PolicyStillHolds(const CKVXWSConfig& config, const CKVXUSER& user, const CKVXPASSWORD& typed,
                     tdKVXVALIDATE* status) {
    if (config.CaseSensitive.Get() != user.CaseSensitive.Get()) return 0;
    if (config.MixedCase.Get() == user.MixedCase.Get() &&
        config.LettersAndDigits.Get() == user.LettersAndDigits.Get() &&
        config.MinLength.Get() == user.MinLength.Get())
        return 1;
    // The check runs on a copy, so the caller's typed text stays as it was.
    CKVXPASSWORD copy = typed;
    try {
        CKVXNEWPASSWORD::Check(copy, ConfigRules(config));
        return 1;
    } catch (const CKVXException& e) {
        if (status) e.Copy(status);
        return 0;
    }
}

}  // namespace osv::kvx
