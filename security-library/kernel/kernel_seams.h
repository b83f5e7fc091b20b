#pragma once
// The two sources the kernel crypto services draw on, over the databases:
// the saved random seed is configuration record 2000, and a user's public
// key is the blob of the user's entry in the user database's name index.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "security-library/kernel/kernel_crypto.h"

class CKVXKernel;

namespace osv::kvx {

class ConfigSeedStore : public SeedStore {
  public:
    explicit ConfigSeedStore(CKVXKernel& kernel) : kernel_(kernel) {}
    // Record 2000 as stored, signature checked; when it is missing, badly
    // signed or the database is closed, a record that is zero but for its
    // number.
    SecureArray<kWorkstationConfigSize> ReadSeedRecord() override;
    // Record 2000 with the seed in its 255-byte text field (the run of bytes
    // before the first zero: the field holds text). Throws CKVXException.
    void WriteSeedRecord(const std::uint8_t* seed, std::size_t length) override;

  private:
    CKVXKernel& kernel_;
};

class UserIndexKeyDirectory : public PublicKeyDirectory {
  public:
    explicit UserIndexKeyDirectory(CKVXKernel& kernel) : kernel_(kernel) {}
    // NotOpen (29) without a user database, NotFound (10) for a user the
    // index does not know.
    CKVXPublicKey PublicKeyOf(std::string_view userName) override;

  private:
    CKVXKernel& kernel_;
};

}  // namespace osv::kvx
