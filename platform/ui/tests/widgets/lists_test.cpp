/*
 * Fills three list widgets with texts and integer data and reads back their rows, data and
 * selection. The sorted list and the drop-down list are checked through their methods alone. The
 * multi-select list is also shown and clicked, because its selection depends on the mouse and on
 * the modifier keys held.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "platform/ui/drop_down_list.h"
#include "platform/ui/multi_select_list.h"
#include "platform/ui/sorted_icon_list.h"
#include "platform/ui/testing/ui_testing.h"
#include "platform/win/qt/testing/qt_test.h"
#include "platform/win/text.h"

using namespace osv::ui;
using namespace osv::ui::testing;

namespace {

class ListTest : public osv::testing::QtTest {};

std::vector<std::string> texts(const QListWidget& l) {
    std::vector<std::string> out;
    for (int i = 0; i < l.count(); ++i) out.push_back(l.item(i)->text().toStdString());
    return out;
}

TEST_F(ListTest, SortedIconListKeepsTheCallersOrderAndEqualsInArrivalOrder) {
    SortedIconList list(nullptr, 4110);
    EXPECT_EQ(list.objectName(), "4110");
    // System users (data 1) first, then key-chain users (data 2), each by name.
    list.setComparator([](const ListEntry& a, const ListEntry& b) {
        // The data decides first and the name only breaks ties, so "SYSTEM" with data 1 comes
        // before "Alpha" with data 2. A negative result puts `a` in front of `b`.
        if (a.data != b.data) return a.data < b.data ? -1 : 1;
        return osv::win::compareNoCase(a.text, b.text);
    });
    list.addEntry("zeta", {}, 2);
    list.addEntry("Alpha", {}, 2);
    list.addEntry("SYSTEM", {}, 1);
    list.addEntry("alpha", {}, 2);  // equal to "Alpha" ignoring case: after it
    list.addEntry("admin", {}, 1);
    EXPECT_EQ(texts(list), (std::vector<std::string>{"admin", "SYSTEM", "Alpha", "alpha", "zeta"}));
    EXPECT_EQ(list.itemData(2), 2);
    // Rows 0 and 1 both carry data 1, and the first of them is returned. Data that no row has
    // gives -1.
    EXPECT_EQ(list.findData(1), 0);
    EXPECT_EQ(list.findData(9), -1);

    list.setCurrentRow(4);
    // Setting a comparator sorts the existing entries again at once. The swapped arguments give
    // descending order, and compare() minds case, so lowercase names come before uppercase ones.
    // The current row, "zeta", moves from row 4 to row 0.
    list.setComparator([](const ListEntry& a, const ListEntry& b) { return b.text.compare(a.text); });
    EXPECT_EQ(texts(list), (std::vector<std::string>{"zeta", "alpha", "admin", "SYSTEM", "Alpha"}));
    EXPECT_EQ(list.currentItem()->text(), "zeta") << "the current item stays current";
}

TEST_F(ListTest, SortedIconListDefaultsToNamesIgnoringCase) {
    SortedIconList list;
    for (const char* n : {"b", "C", "a"}) list.addEntry(n, {}, 0);
    EXPECT_EQ(texts(list), (std::vector<std::string>{"a", "b", "C"}));
}

TEST_F(ListTest, MultiSelectListExtendsWithShiftAndCtrl) {
    MultiSelectList list(nullptr, 1094);
    for (int i = 0; i < 5; ++i) list.addEntry("item " + std::to_string(i), 100 + i);
    ASSERT_TRUE(showAndActivate(&list));
    // visualItemRect() is in viewport coordinates, so the click goes to the viewport and not to
    // the list itself.
    auto click = [&](int row, Qt::KeyboardModifiers mods) {
        QRect r = list.visualItemRect(list.item(row));
        QTest::mouseClick(list.viewport(), Qt::LeftButton, mods, r.center());
    };
    click(1, Qt::NoModifier);
    // The plain click on row 1 is the anchor, and Shift extends the selection from there to row 3.
    // The Ctrl click that follows takes out row 2 alone.
    click(3, Qt::ShiftModifier);
    EXPECT_EQ(list.selectedIndices(), (std::vector<int>{1, 2, 3}));
    click(2, Qt::ControlModifier);
    EXPECT_EQ(list.selectedIndices(), (std::vector<int>{1, 3}));
    EXPECT_EQ(list.itemData(3), 103);
    // The end, 9, lies beyond the last row, 4; the range is still applied to the rows that exist.
    list.setSelectedRange(0, 9, false);
    EXPECT_TRUE(list.selectedIndices().empty());
    list.insertEntry(0, "first", 7);
    EXPECT_EQ(list.itemData(0), 7);

    // With the third argument true, selecting row 2 must leave row 0 selected.
    MultiSelectList toggling(nullptr, 1, true);
    for (int i = 0; i < 3; ++i) toggling.addEntry("t", i);
    toggling.item(0)->setSelected(true);
    toggling.item(2)->setSelected(true);
    EXPECT_EQ(toggling.selectedIndices(), (std::vector<int>{0, 2}));
}

TEST_F(ListTest, DropDownListTakesNoTypingAndSortsWhenAsked) {
    DropDownList users(nullptr, 1051);
    EXPECT_FALSE(users.isEditable());
    users.addEntry("All Users", 0);
    users.addEntry("zed", 2);
    users.addEntry("Bea", 1);
    EXPECT_EQ(users.textAt(1), "zed") << "unsorted lists keep the order given";
    EXPECT_TRUE(users.selectText("Bea"));
    EXPECT_EQ(users.selectedText(), "Bea");
    // The data follows its entry and is not the row number: "Bea" is in row 2 and carries 1.
    EXPECT_EQ(users.itemDataAt(users.currentIndex()), 1);
    EXPECT_FALSE(users.selectText("bea")) << "selection by text is exact";

    // The third argument turns sorting on. Ignoring case gives a, B, m, Z; a plain character
    // comparison would put "B" and "Z" first.
    DropDownList sorted(nullptr, 7, true);
    for (const char* n : {"m", "B", "a", "Z"}) sorted.addEntry(n);
    EXPECT_EQ(sorted.textAt(0), "a");
    EXPECT_EQ(sorted.textAt(1), "B");
    EXPECT_EQ(sorted.textAt(3), "Z");
}

}  // namespace
