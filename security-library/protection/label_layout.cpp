/*
 * Computes how far a label must grow, in whole 1024-byte steps, to hold its header and both parts.
 */
#include "security-library/protection/label_layout.h"

namespace osv::kvx::label {

std::uint64_t raisedLabelLength(std::uint64_t current, std::uint64_t partA, std::uint64_t partB) {
    const std::uint64_t minimum = kHeaderSize + partA + partB;
    if (current >= minimum) return current;
    // Rounds up; the return above keeps the subtraction from wrapping. From 1000 with a minimum of
    // 1100, (100 + 1023) / 1024 gives one step, so 2024.
    const std::uint64_t steps = (minimum - current + kLengthStep - 1) / kLengthStep;
    return current + steps * kLengthStep;
}

}  // namespace osv::kvx::label
