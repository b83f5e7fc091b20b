/*
 * Checks that an item table gives consecutive ids, keeps them valid as it grows and after a drop,
 * and tells its listener about each change.
 */
#include "unlock-disk-builder/item_table.h"

#include <gtest/gtest.h>

using namespace osv::tobrinel;

namespace {

TEST(ItemTable, IdsStayAcrossGrowthAndDrops) {
    ItemTable t;
    std::vector<std::pair<ItemTable::Change, std::uint32_t>> heard;
    t.setListener([&](ItemTable::Change c, const UnlockItem& i) { heard.emplace_back(c, i.id); });
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < 26; ++i) {
        UnlockItem item;
        item.description = "item " + std::to_string(i);
        ids.push_back(t.append(item));
    }
    ASSERT_EQ(t.size(), 26u);
    for (int i = 0; i < 26; ++i) EXPECT_EQ(t.find(ids[i])->description, "item " + std::to_string(i));
    EXPECT_TRUE(t.drop(ids[3]));
    EXPECT_FALSE(t.drop(ids[3]));
    EXPECT_EQ(t.find(ids[3]), nullptr);
    EXPECT_EQ(t.find(ids[4])->description, "item 4");
    UnlockItem late;
    EXPECT_EQ(t.append(late), ids.back() + 1);
    // 26 appends, one drop and the late append make 28; the second drop of the same id returns
    // false and is not reported.
    ASSERT_EQ(heard.size(), 28u);
    EXPECT_EQ(heard[26], std::make_pair(ItemTable::Change::Dropped, ids[3]));
}

}  // namespace
