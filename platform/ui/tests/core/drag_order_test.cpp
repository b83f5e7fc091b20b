/*
 * Pins down how a dragged selection is moved as one block, how the resulting order is applied to
 * real items, and which numbers the notification codes have. An order lists old indexes in their
 * new sequence, and the same order links the first two tests.
 */
#include "platform/ui/drag_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace osv::ui;

namespace {

using Order = std::vector<std::size_t>;

TEST(DragOrder, SelectedItemsMoveTogetherToTheDropPosition) {
    struct Case {
        const char* name;
        std::size_t count;
        Order selected;
        std::size_t position;
        Order expected;
    };
    // The position refers to the list before the move. With 0 and 4 selected and position 2, the
    // rest is 1, 2, 3 and the block lands before item 2, giving 1, 0, 4, 2, 3.
    const Case cases[] = {
        {"items 0 and 4 of five onto 2", 5, {0, 4}, 2, {1, 0, 4, 2, 3}},
        {"selection given out of order", 5, {4, 0}, 2, {1, 0, 4, 2, 3}},
        {"onto an item of the block stays", 5, {1, 2}, 2, {0, 1, 2, 3, 4}},
        {"onto the first of the block", 5, {1, 2}, 1, {0, 1, 2, 3, 4}},
        {"past the end", 5, {0, 2}, 5, {1, 3, 4, 0, 2}},
        {"far past the end", 5, {1}, 99, {0, 2, 3, 4, 1}},
        {"onto the front", 5, {3, 4}, 0, {3, 4, 0, 1, 2}},
        {"block onto its own end slides past", 5, {3, 4}, 4, {0, 1, 2, 3, 4}},
        {"nothing selected", 3, {}, 1, {0, 1, 2}},
        {"repeats and strays ignored", 4, {2, 2, 9}, 0, {2, 0, 1, 3}},
        {"empty list", 0, {0}, 0, {}},
    };
    for (const auto& c : cases) {
        // Names the failing case, since the assertion line is the same throughout the table.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(orderAfterMove(c.count, c.selected, c.position), c.expected);
    }
}

TEST(DragOrder, ReorderedAppliesTheOrderToItems) {
    std::vector<std::string> items{"User", "Activity", "Status", "Date", "Time"};
    // The order is 1, 0, 4, 2, 3, so the first place takes item 1, "Activity".
    auto order = orderAfterMove(items.size(), {0, 4}, 2);
    EXPECT_EQ(reordered(items, order),
              (std::vector<std::string>{"Activity", "User", "Time", "Status", "Date"}));
}

TEST(DragOrder, CodesAreTheOnesOwnersCompareAgainst) {
    EXPECT_EQ(static_cast<std::uint32_t>(DragListCode::Drop), 256u);
    EXPECT_EQ(static_cast<std::uint32_t>(DragListCode::MayDrop), 257u);
    EXPECT_EQ(static_cast<std::uint32_t>(DragListCode::MayStart), 258u);
}

}  // namespace
