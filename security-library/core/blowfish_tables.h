#pragma once
#include <cstdint>

namespace osv::kvx::blowfish {

// The standard initial P-array and S-boxes that every key schedule starts from.
extern const std::uint32_t kInitialP[18];
extern const std::uint32_t kInitialS[4][256];

}  // namespace osv::kvx::blowfish
