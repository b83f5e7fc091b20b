#pragma once
// What the kernel keeps of the user logged on in this process for its own
// services: the name, identifier and description every record's signature
// block carries, the private key that signs, and the password digest the
// shared block hands to programs started later. The logon fills it; until
// then it is empty and nothing can be signed.
#include <cstdint>

#include "platform/win/secure_memory.h"
#include "security-library/core/toolkit/toolkit.h"
#include "security-library/core/uuid.h"
#include "security-library/core/value_classes.h"

namespace osv::kvx {

constexpr std::size_t kUserDigestSize = 16;

struct CurrentUserIdentity {
    CKVXUSERNAME Name;
    CKVXUUID Id;
    CKVXUSERDESC Description;
    SecureArray<kUserDigestSize> PasswordDigest;
    // The toolkit key object of the user's private key; empty until a logon
    // unseals it.
    toolkit::KeyObject PrivateKey;

    // Forgets the user: empty name, zero identifier and digest, no key.
    void Clear() {
        Name.Set("");
        Id = CKVXUUID();
        Description.Set("");
        PasswordDigest.wipe();
        PrivateKey.reset();
    }
};

}  // namespace osv::kvx
