// The toolkit's chooser: the methods an object may pick, in the order the
// walk tries them.
#include "security-library/core/toolkit/methods.h"

namespace {

using osv::kvx::toolkit::AlgorithmType;
using namespace osv::kvx::toolkit;

constexpr CryptoMethodDescriptor kMd5{AlgorithmType::kMd5, kDirectionNone, nullptr, createMd5Method};
constexpr CryptoMethodDescriptor kMd5Random{AlgorithmType::kMd5Random, kDirectionNone, nullptr, createMd5RandomMethod};

}  // namespace

const CryptoMethodDescriptor* const CryptoChooser[] = {
    &kMd5,
    &kMd5Random,
    nullptr,
};
