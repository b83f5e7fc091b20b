#pragma once
// CKVXACLENTRY: one entry of a label's access list: a user (or the
// workstation's recovery group) and the file key wrapped with that user's
// RSA public key. Its 42-byte image is the record tdKVXACLENTRY; the wrapped
// key follows it in part B.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "security-library/core/date.h"
#include "security-library/core/uuid.h"
#include "security-library/core/value_classes.h"
#include "security-library/kvx.h"
#include "security-library/protection/label_layout.h"

class CKVXKernel;

class CKVXACLENTRY {
  public:
    CKVXACLENTRY();

    // The 42-byte image (entry length, identifier, date, type, version,
    // rights, encrypt type, wrapped-key length) into out.
    void BuildImage(std::uint8_t* out) const;
    // The whole entry as part B holds it: the image and the wrapped key.
    void Encode(std::vector<std::uint8_t>& out) const;
    // Takes the 42-byte image through the value checks: version major 0 is
    // (2, 4), an entry type outside 3400..3499 (2, 64), an encrypt type
    // outside 3301..3303 (2, 65). The wrapped key is not read here.
    void ParseImage(const std::uint8_t* in);

    // Wraps the 16-byte file key for the user `id`: the user's record is
    // read from the user database (a missing user fails with the database's
    // status, NotFound (10)), the entry takes the identifier and the date of
    // the user's public key, and the key encrypted with that key.
    void WrapKey(CKVXKernel& kernel, const tdKVXUUID& id, const std::uint8_t* fileKey);
    // Unwraps the file key into out (16 bytes, written only on success):
    // no wrapped key is NoArea (17), an id not the current user's NotCurrent
    // (18), a result that is not 16 bytes BadSignature (16, 0).
    void UnwrapKey(CKVXKernel& kernel, const tdKVXUUID& id, std::uint8_t* out) const;
    // Frees the wrapped key (the entry stays).
    void DropKey();

    // The entry's length in part B, and the wrapped key's: kept with the
    // wrapped bytes, never apart from them.
    std::uint32_t EntryLength() const {
        return static_cast<std::uint32_t>(osv::kvx::label::kEntryHeaderSize + WrappedKey.size());
    }
    std::uint16_t WrappedLength() const { return static_cast<std::uint16_t>(WrappedKey.size()); }

    // ---- members -------------------------------------------------------------------
    CKVXVERSION Version{1, 0};
    CKVXACLTYPE EntryType;  // 3401 at construction
    std::uint16_t AccessRights = 1;
    CKVXUUID Id;
    CKVXDATE Date;
    CKVXENCRYPTTYPE EncryptType;  // 3301 at construction
    // The file key encrypted with the user's public key; empty in a label of
    // type 3202.
    std::vector<std::uint8_t> WrappedKey;
};
