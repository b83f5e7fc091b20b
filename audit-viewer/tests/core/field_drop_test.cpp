// What a drop does to the Selected Fields list.
#include "audit-viewer/field_drop.h"

#include <gtest/gtest.h>

using namespace osv::tesslor;

namespace {

using Ids = std::vector<std::uint32_t>;
using Positions = std::vector<std::size_t>;

// Five entries told apart by their ids: 0-4 stand for old positions.
const Ids kFive = {61441, 61442, 61443, 61444, 61445};

// Turns a list of old positions into the ids that stood there: {1, 0, 4, 2, 3} becomes 61442,
// 61441, 61445, 61443, 61444. Expected results can then be read as a rearrangement.
Ids byOldPositions(std::initializer_list<int> order) {
    Ids out;
    for (int i : order) out.push_back(kFive[static_cast<std::size_t>(i)]);
    return out;
}

// `position` counts in the list as it was before the move. `selectedAfter` holds where the moved
// entries stand in the new list.
struct MoveCase {
    const char* what;
    Positions chosen;
    std::size_t position;
    Ids expected;
    Positions selectedAfter;
};

// Chosen entries leave the list and go back in side by side, in their old order. With 0 and 4
// dropped on 2, entries 1, 2 and 3 remain; entry 0 stood before the drop point, so the block goes
// in at 2 - 1 = 1, giving 1, 0, 4, 2, 3 with 1 and 2 selected. A position past the end means the
// end.
TEST(FieldDrop, MovesInsideSelectedFieldsAsOneBlock) {
    const MoveCase cases[] = {
        {"entries 0 and 4 onto position 2", {0, 4}, 2, byOldPositions({1, 0, 4, 2, 3}), {1, 2}},
        {"an entry already at the position stays", {2, 4}, 2, byOldPositions({0, 1, 2, 4, 3}), {2, 3}},
        {"onto itself", {3}, 3, kFive, {3}},
        {"past the end", {0, 1}, 5, byOldPositions({2, 3, 4, 0, 1}), {3, 4}},
        {"far past the end", {2}, 99, byOldPositions({0, 1, 3, 4, 2}), {4}},
        {"onto the first", {3, 4}, 0, byOldPositions({3, 4, 0, 1, 2}), {0, 1}},
        {"nothing chosen", {}, 1, kFive, {}},
    };
    for (const MoveCase& c : cases) {
        const FieldDropResult r = moveWithinSelected(kFive, c.position, c.chosen);
        EXPECT_EQ(r.ids, c.expected) << c.what;
        EXPECT_EQ(r.selected, c.selectedAfter) << c.what;
    }
}

// Unlike a move, this takes nothing out of the list, and a field may appear twice: Date dropped on
// a list that has it gives two entries.
TEST(FieldDrop, CopiesFromFieldsGoInAtTheDropPoint) {
    struct Case {
        const char* what;
        Ids selected;
        std::size_t position;
        Ids offered;
        Ids expected;
    } cases[] = {
        {"two fields before the second entry",
         {61441, 61442},
         1,
         {61444, 61446},
         {61441, 61444, 61446, 61442}},
        {"Date twice", {61444}, 1, {61444}, {61444, 61444}},
        {"into an empty list", {}, 0, {61447}, {61447}},
        {"past the end", {61441}, 40, {61443}, {61441, 61443}},
    };
    for (const Case& c : cases) {
        const FieldDropResult r = dropFromFields(c.selected, c.position, c.offered);
        EXPECT_EQ(r.ids, c.expected) << c.what;
        // The loop below runs over r.selected, so a list that came back too short would pass it
        // unnoticed without this check.
        EXPECT_EQ(r.selected.size(), c.offered.size()) << c.what;
        for (std::size_t k = 0; k < r.selected.size(); ++k)
            EXPECT_EQ(r.ids[r.selected[k]], c.offered[k])
                << c.what << ": the copies are what stands selected";
    }
}

}  // namespace
