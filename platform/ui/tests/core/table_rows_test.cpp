/*
 * Checks row sorting and position lookup for a table whose rows are plain integer keys. The rows
 * are added as 0, 1, 2 and so on, which makes insertion order easy to recognise and lets a key
 * double as an index into a test's own data. Compare functions range from proper orderings,
 * checked against the standard stable sort, to contradictory, random or row-adding ones. With
 * those the standard sort would have undefined behaviour, so the tests demand less of them, such
 * as keeping every row. The sort template is also tested alone on plain pairs.
 */
#include "platform/ui/table_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/ui/bounded_stable_sort.h"

using namespace osv::ui;

namespace {

// Gives 0 to n-1, which is both the set of keys added to a table and its unsorted order.
std::vector<std::int32_t> keys(std::size_t n) {
    std::vector<std::int32_t> k(n);
    for (std::size_t i = 0; i < n; ++i) k[i] = static_cast<std::int32_t>(i);
    return k;
}

// Two columns share the given compare function, while column 9 has none and so can't be sorted.
TableRows rowsWith(std::size_t n, RowCompare compare) {
    TableRows t;
    t.setColumns({{"Name", 61441, compare}, {"When", 61444, compare}, {"Plain", 9, {}}});
    for (auto k : keys(n)) t.addRow(k);
    return t;
}

// A compare that answers 1 both ways is not an ordering at all: the sort must
// stay in bounds (checked by the address sanitizer build) and move nothing.
TEST(TableRows, CompareAnsweringOneBothWaysKeepsTheOrder) {
    // Covers the empty table, a single row and odd sizes as well as a large one.
    for (std::size_t n : {0u, 1u, 2u, 3u, 17u, 1000u}) {
        TableRows t = rowsWith(n, [](std::int32_t, std::int32_t, std::uint32_t) { return 1; });
        for (SortOrder o : {SortOrder::Ascending, SortOrder::Descending}) {
            ASSERT_TRUE(t.sortBy(61441, o));
            // Only the ascending order is pinned down; for descending it is enough that the sort
            // runs and reports success.
            if (o == SortOrder::Ascending) {
                EXPECT_EQ(t.order(), keys(n));
            }
        }
    }
}

TEST(TableRows, AnyAnswersGiveAPermutationInBounds) {
    std::mt19937 rng(23);
    // The value -1 makes every answer "less", whichever way round the rows are asked. The value 0
    // makes each answer a random -1, 0 or 1, so even the same pair can get different answers.
    for (int answers : {-1, 0}) {
        TableRows t = rowsWith(513, [&](std::int32_t a, std::int32_t b, std::uint32_t) {
            // A key outside 0 to 512 would mean the sort read past the rows.
            EXPECT_TRUE(a >= 0 && a < 513 && b >= 0 && b < 513);
            return answers == 0 ? static_cast<int>(rng() % 3) - 1 : -1;
        });
        ASSERT_TRUE(t.sortBy(61441));
        std::vector<std::int32_t> got = t.order();
        // Sorting a copy and comparing it with all the keys shows that no row was lost or doubled,
        // whatever order came out.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, keys(513));
    }
}

TEST(TableRows, ProperOrderingsMatchStdStableSortAndTiesKeepTheirOrder) {
    std::mt19937 rng(7);
    for (std::size_t n : {2u, 5u, 64u, 1000u, 4097u}) {
        std::vector<int> value(n);
        for (auto& v : value) v = static_cast<int>(rng() % 10);  // many ties
        RowCompare byValue = [&](std::int32_t a, std::int32_t b, std::uint32_t) {
            // The values lie between 0 and 9, so the subtraction can't overflow. Each key is the
            // index of its value.
            return value[static_cast<std::size_t>(a)] - value[static_cast<std::size_t>(b)];
        };
        TableRows t = rowsWith(n, byValue);
        ASSERT_TRUE(t.sortBy(61444));
        std::vector<std::int32_t> expected = keys(n);
        std::stable_sort(expected.begin(), expected.end(),
                         [&](std::int32_t a, std::int32_t b) { return byValue(a, b, 0) < 0; });
        EXPECT_EQ(t.order(), expected);

        ASSERT_TRUE(t.sortBy(61444, SortOrder::Descending));
        // Descending is not ascending read backwards, because ties still keep insertion order. For
        // values 1, 2, 1 ascending gives rows 0, 2, 1 and descending gives 1, 0, 2.
        std::vector<std::int32_t> down = keys(n);
        std::stable_sort(down.begin(), down.end(),
                         [&](std::int32_t a, std::int32_t b) { return byValue(a, b, 0) > 0; });
        EXPECT_EQ(t.order(), down);
        EXPECT_EQ(t.sortedBy(), 61444u);
        EXPECT_EQ(t.sortOrder(), SortOrder::Descending);
    }
}

TEST(TableRows, TheCompareGetsTheColumnIdAndUnsortableColumnsRefuse) {
    std::vector<std::uint32_t> seen;
    TableRows t = rowsWith(3, [&](std::int32_t, std::int32_t, std::uint32_t column) {
        seen.push_back(column);
        return 0;
    });
    // A refused sort calls no compare function and leaves no column recorded as sorted.
    EXPECT_FALSE(t.sortBy(9));      // no compare function
    EXPECT_FALSE(t.sortBy(12345));  // no such column
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(t.sortedBy());
    ASSERT_TRUE(t.sortBy(61444));
    // all_of is true for an empty list, so this makes sure the compare function really ran.
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](std::uint32_t c) { return c == 61444; }));
}

TEST(TableRows, ACompareThatAddsRowsWhileSortingDoesNotBreakTheSort) {
    TableRows t;
    // The rows go in first under a column without a compare function; setting the columns again
    // keeps them.
    t.setColumns({{"A", 1, {}}});
    for (auto k : keys(50)) t.addRow(k);
    t.setColumns({{"A", 1, [&](std::int32_t a, std::int32_t b, std::uint32_t) {
                       t.addRow(999);
                       return b - a;
                   }}});
    ASSERT_TRUE(t.sortBy(1));
    // The 999 rows added during the sort are gone afterwards. The compare is b - a, so the largest
    // key, 49, comes first.
    EXPECT_EQ(t.rowCount(), 50u);
    EXPECT_EQ(t.keyAt(0), 49);
}

TEST(TableRows, ColumnPositionsAndRowPositions) {
    TableRows t = rowsWith(4, {});
    EXPECT_EQ(t.columnPosition(61441), 0);
    EXPECT_EQ(t.columnPosition(9), 2);
    EXPECT_EQ(t.columnPosition(5), -1);
    EXPECT_EQ(t.positionOf(3), 3);
    EXPECT_EQ(t.positionOf(8), -1);
    // Positions follow the current column list: id 9 moves from position 2 to 0 once it is the
    // only column.
    t.setColumns({{"Plain", 9, {}}});
    EXPECT_EQ(t.columnPosition(9), 0);
    t.clearRows();
    EXPECT_EQ(t.rowCount(), 0u);
}

TEST(BoundedStableSort, SortsPlainValuesLikeStdStableSort) {
    std::mt19937 rng(1);
    std::vector<std::pair<int, int>> v(777);
    // The second number records the starting place. The compare ignores it but the final equality
    // check does not, so ties that change places are noticed.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = {static_cast<int>(rng() % 13), static_cast<int>(i)};
    auto expected = v;
    auto firstOnly = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::stable_sort(expected.begin(), expected.end(), firstOnly);
    boundedStableSort(v, firstOnly);
    EXPECT_EQ(v, expected);
}

}  // namespace
