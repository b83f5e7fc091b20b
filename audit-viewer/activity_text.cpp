/*
 * Turns event codes and success flags into display text loaded by string id. Named codes sit in
 * one constant table, which ActivityText searches by halving and namedEvents hands out as it is.
 * The search depends on the table's order, so that order is checked at compile time.
 */
#include "audit-viewer/activity_text.h"

#include "audit-viewer/viewer_ids.h"
#include "audit-viewer/viewer_strings.h"

namespace osv::tesslor {

namespace {

constexpr EventName name(std::uint8_t code) {
    return EventName{code, kIdsEventNameBase + code};
}

// Codes 54, 59, 67-69, 77-119 and 123-127 have no name.
// clang-format off
constexpr EventName kNamedEvents[kNamedEventCount] = {
    name(0), name(1), name(2), name(3), name(4), name(5), name(6), name(7), name(8), name(9),
    name(10), name(11), name(12), name(13), name(14), name(15), name(16), name(17), name(18), name(19),
    name(20), name(21), name(22), name(23), name(24), name(25), name(26), name(27), name(28), name(29),
    name(30), name(31), name(32), name(33), name(34), name(35), name(36), name(37), name(38), name(39),
    name(40), name(41), name(42), name(43), name(44), name(45), name(46), name(47), name(48), name(49),
    name(50), name(51), name(52), name(53), name(55), name(56), name(57), name(58),
    name(60), name(61), name(62), name(63), name(64), name(65), name(66),
    name(70), name(71), name(72), name(73), name(74), name(75), name(76),
    name(120), name(121), name(122),
};
// clang-format on

constexpr bool ascending() {
    // An entry missing from the list would leave a zero code at the end of the array, which this
    // check rejects too.
    for (int i = 1; i < kNamedEventCount; ++i)
        if (kNamedEvents[i - 1].code >= kNamedEvents[i].code) return false;
    return true;
}
static_assert(ascending(), "the binary search needs the codes in ascending order");

}  // namespace

const EventName* namedEvents() {
    return kNamedEvents;
}

}  // namespace osv::tesslor

using namespace osv::tesslor;

int ActivityText(int code, std::string& text) {
    int low = 0;
    int high = kNamedEventCount - 1;
    while (low <= high) {
        // Code 54, for example, narrows the range to index 54, which holds code 55; high then
        // drops to 53, below low, and the loop ends without a match.
        const int middle = (low + high) / 2;
        const int found = kNamedEvents[middle].code;
        if (found < code) {
            low = middle + 1;
        } else if (found > code) {
            high = middle - 1;
        } else {
            text = loadString(kNamedEvents[middle].stringId);
            return 1;
        }
    }
    // Codes outside the table, negative ones included, end here, so text is set on either return.
    text = loadString(kIdsUnknownActivity);
    return 0;
}

int StatusText(std::int32_t success, std::string& text) {
    text = loadString(success ? kIdsSuccess : kIdsFailure);
    return 1;
}
