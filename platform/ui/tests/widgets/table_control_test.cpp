/*
 * Drives a real TableControl through its public calls, mouse clicks and sort dialog, and compares
 * the resulting row order, selection and signals with literal values. Rows are integer keys; the
 * control gets cell texts and comparisons through callbacks into an Owner that the fixture keeps
 * beside it. The fixture's five rows hold duplicate names and times, so that the expected orders
 * also show how ties are treated. Sorting changes the display order while keys stay the same, so a
 * position and a key agree only until the first sort.
 */
#include "platform/ui/table_control.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <map>

#include "platform/ui/drop_down_list.h"
#include "platform/ui/sort_dialog.h"
#include "platform/ui/testing/ui_testing.h"
#include "platform/win/message_box.h"
#include "platform/win/qt/testing/qt_test.h"

using namespace osv::ui;
using namespace osv::ui::testing;

namespace {

constexpr std::uint32_t kName = 61441;
constexpr std::uint32_t kTime = 61445;

// The table's owner: rows are records by index, texts are formed on request
// and counted.
struct Owner {
    // Both vectors are indexed by row key, so they must have the same length and cover each key
    // added to the table.
    std::vector<std::string> names;
    std::vector<int> times;
    mutable int textsAsked = 0;

    // Any column other than kName is answered with the time. A key outside the vectors throws from
    // at(), so a wrong key from the control shows up as an exception.
    std::string text(std::int32_t key, std::uint32_t column) const {
        ++textsAsked;
        auto k = static_cast<std::size_t>(key);
        return column == kName ? names.at(k) : std::to_string(times.at(k));
    }
    // Negative, zero or positive as a comes before, ties with or follows b. Keys with equal values
    // give zero, which leaves their order to the sort itself.
    int compare(std::int32_t a, std::int32_t b, std::uint32_t column) const {
        auto ka = static_cast<std::size_t>(a), kb = static_cast<std::size_t>(b);
        if (column == kName) return names[ka].compare(names[kb]);
        return times[ka] - times[kb];
    }
};

class TableTest : public osv::testing::QtTest {
  protected:
    void SetUp() override {
        QtTest::SetUp();
        owner.names = {"delta", "alpha", "charlie", "alpha", "bravo"};
        owner.times = {5, 3, 3, 1, 3};
        // The callbacks set below capture the fixture and read owner whenever the control asks, so
        // owner has to outlive the table.
        table = std::make_unique<TableControl>(
            nullptr, 1062,
            std::vector<TableButton>{
                {1085, "&Detail"}, {1086, "&Fields"}, {1087, "&Refresh"}, {1088, "Help"}});
        table->setCellTextSource([this](std::int32_t k, std::uint32_t c) { return owner.text(k, c); });
        auto cmp = [this](std::int32_t a, std::int32_t b, std::uint32_t c) { return owner.compare(a, b, c); };
        table->setColumns({{"User Name", kName, cmp, 16}, {"Time", kTime, cmp, 8}});
        // Keys 0 to 4 are added in order, so every test starts with the display order 0, 1, 2, 3,
        // 4.
        for (int k = 0; k < 5; ++k) table->addRow(k);
        table->resize(400, 300);
    }
    void TearDown() override {
        // The widget is destroyed before the base class tears down its part, and while the owner
        // behind its callbacks still exists.
        table.reset();
        QtTest::TearDown();
    }
    std::vector<std::int32_t> order() const { return table->displayOrder(); }

    Owner owner;
    std::unique_ptr<TableControl> table;
};

TEST_F(TableTest, ColumnsAndCellTextsComeFromTheOwner) {
    ASSERT_TRUE(showAndActivate(table.get()));
    EXPECT_EQ(table->objectName(), "1062");
    EXPECT_EQ(table->listBox()->model()->headerData(0, Qt::Horizontal).toString(), "User Name");
    EXPECT_EQ(table->columnPosition(kTime), 1);
    // An id that no column has gives -1, not an exception.
    EXPECT_EQ(table->columnPosition(61447), -1);
    EXPECT_EQ(table->rowTexts(2), (std::vector<std::string>{"charlie", "3"}));
    EXPECT_GT(owner.textsAsked, 0);

    // Nothing is kept: a change of the owner's data shows after a refresh.
    owner.names[0] = "echo";
    // The changed name needs no call that hands the new text over: the refresh is enough for the
    // model to give "echo" for the first cell.
    table->refresh();
    EXPECT_EQ(table->listBox()->model()->index(0, 0).data().toString(), "echo");
}

TEST_F(TableTest, SortingIsStableAndReported) {
    std::vector<std::uint32_t> sorted;
    QObject::connect(table.get(), &TableControl::sorted, [&](std::uint32_t c) { sorted.push_back(c); });
    ASSERT_TRUE(table->sortByColumn(kTime));
    // Times by key are 5, 3, 3, 1, 3: key 3 comes first with 1, then keys 1, 2 and 4 with 3 in
    // their earlier order, then key 0 with 5.
    EXPECT_EQ(order(), (std::vector<std::int32_t>{3, 1, 2, 4, 0})) << "equal times keep their order";
    ASSERT_TRUE(table->sortByColumn(kName, SortOrder::Descending));
    // This sort starts from 3, 1, 2, 4, 0, so alpha 3 stays ahead of alpha 1. Reversing a stable
    // ascending result would give 1 before 3, so descending must not be done by turning the list
    // around.
    EXPECT_EQ(order(), (std::vector<std::int32_t>{0, 2, 4, 3, 1}))
        << "the two alphas keep the order they had";
    // Sorting by an unknown column returns false and emits nothing: the list checked next holds
    // just the two successful sorts.
    EXPECT_FALSE(table->sortByColumn(61447));
    EXPECT_EQ(sorted, (std::vector<std::uint32_t>{kTime, kName}));
}

// A compare that returns 1 for (a, b) and for (b, a) is no strict weak ordering, and std::sort or
// std::stable_sort has undefined behaviour with such a predicate. The control must still pass only
// keys it was given and leave the rows as they were.
TEST_F(TableTest, ACompareAnsweringOneBothWaysStaysInBoundsAndKeepsTheOrder) {
    TableControl t(nullptr, 1062);
    t.setCellTextSource([](std::int32_t k, std::uint32_t) { return std::to_string(k); });
    int calls = 0;
    t.setColumns({{"Time", kTime, [&](std::int32_t a, std::int32_t b, std::uint32_t) {
                       ++calls;
                       EXPECT_TRUE(a >= 0 && a < 3000 && b >= 0 && b < 3000);
                       return 1;
                   }}});
    // The keys equal their positions, so the same vector serves as input, as bounds for the
    // compare and as the expected order.
    std::vector<std::int32_t> keys(3000);
    for (int i = 0; i < 3000; ++i) keys[static_cast<std::size_t>(i)] = i;
    t.addRows(keys);
    ASSERT_TRUE(t.sortByColumn(kTime));
    EXPECT_GT(calls, 0);
    EXPECT_EQ(t.displayOrder(), keys);
}

TEST_F(TableTest, AHeadingClickSortsAndASecondTurnsTheOrder) {
    ASSERT_TRUE(showAndActivate(table.get()));
    QHeaderView* h = table->listBox()->header();
    // The click lands in the middle of the section, away from its edges, where a header takes the
    // mouse for resizing. Positions are relative to the header's viewport, so the event goes
    // there.
    auto clickHeading = [&](int section) {
        QTest::mouseClick(
            h->viewport(), Qt::LeftButton, {},
            QPoint(h->sectionViewportPosition(section) + h->sectionSize(section) / 2, h->height() / 2));
    };
    clickHeading(0);
    EXPECT_EQ(order(), (std::vector<std::int32_t>{1, 3, 4, 2, 0}));
    clickHeading(0);
    // The second click sorts descending from 1, 3, 4, 2, 0, so the alphas stay 1 before 3.
    EXPECT_EQ(order(), (std::vector<std::int32_t>{0, 2, 4, 1, 3}));
}

TEST_F(TableTest, TheSelectionFollowsItsRowsThroughASort) {
    ASSERT_TRUE(showAndActivate(table.get()));
    table->selectRange(0, 1, true);  // rows 0 and 1: keys 0 and 1
    EXPECT_EQ(table->selectedKeys(), (std::vector<std::int32_t>{0, 1}));
    table->sortByColumn(kName);
    // Selected keys come in display order. The sort by name gives 1, 3, 4, 2, 0, so key 1 is now
    // at position 0 and key 0 at position 4.
    EXPECT_EQ(table->selectedKeys(), (std::vector<std::int32_t>{1, 0}));
    EXPECT_EQ(table->selectedPositions(), (std::vector<int>{0, 4}));
    table->selectAll();
    EXPECT_EQ(table->selectedPositions().size(), 5u);
}

TEST_F(TableTest, SelectionDoubleClickAndButtonsAreReported) {
    ASSERT_TRUE(showAndActivate(table.get()));
    int selections = 0;
    std::vector<std::int32_t> opened;
    std::vector<std::uint32_t> pressed;
    QObject::connect(table.get(), &TableControl::selectionChanged, [&] { ++selections; });
    QObject::connect(table.get(), &TableControl::rowDoubleClicked,
                     [&](std::int32_t k) { opened.push_back(k); });
    QObject::connect(table.get(), &TableControl::buttonClicked,
                     [&](std::uint32_t id) { pressed.push_back(id); });
    // Sorting comes before the rectangle is taken: the order becomes 1, 3, 4, 2, 0, which puts key
    // 4 at position 2. The signals must then carry the key 4, not the position.
    table->sortByColumn(kName);
    QTreeView* list = table->listBox();
    QRect r = list->visualRect(list->model()->index(2, 0));  // key 4, "bravo"
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    // The number of selection signals for one click is left open; at least one is required.
    EXPECT_GE(selections, 1);
    EXPECT_EQ(table->selectedKeys(), (std::vector<std::int32_t>{4}));
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(opened, (std::vector<std::int32_t>{4}));
    for (std::uint32_t id : {1085u, 1088u}) QTest::mouseClick(table->button(id), Qt::LeftButton);
    EXPECT_EQ(pressed, (std::vector<std::uint32_t>{1085, 1088}));
    EXPECT_EQ(table->button(1086)->text(), "&Fields");
}

TEST_F(TableTest, TheSortDialogSortsByTheChosenColumnAndWay) {
    std::vector<std::uint32_t> sorted;
    QObject::connect(table.get(), &TableControl::sorted, [&](std::uint32_t c) { sorted.push_back(c); });
    // Queued before the dialog opens, since runSortDialog() returns only after it closes. The
    // timer fires in the dialog's own event loop, when it is the active modal widget.
    QTimer::singleShot(0, [] {
        auto* d = qobject_cast<SortDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        auto* list = findById<DropDownList>(d, kSortColumnList);
        ASSERT_EQ(list->count(), 2);
        list->setCurrentIndex(1);  // Time
        QTest::mouseClick(findById<QRadioButton>(d, kSortDescending), Qt::LeftButton);
        QTest::mouseClick(findById<QPushButton>(d, osv::win::kIdOk), Qt::LeftButton);
    });
    table->runSortDialog();
    EXPECT_EQ(sorted, (std::vector<std::uint32_t>{kTime}));
    // Descending by time gives key 0 with 5, then 1, 2 and 4 with 3 in their old order, then key 3
    // with 1.
    EXPECT_EQ(order(), (std::vector<std::int32_t>{0, 1, 2, 4, 3}));

    QTimer::singleShot(0, [] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape); });
    table->runSortDialog();
    EXPECT_EQ(sorted.size(), 1u) << "Cancel sorts nothing";
}

TEST_F(TableTest, SortDialogLaysOutCleanlyAndIsPictured) {
    SortDialog d(nullptr, table->columns(), kName, SortOrder::Ascending);
    ASSERT_TRUE(showAndActivate(&d));
    EXPECT_TRUE(layoutIsClean(&d));
    EXPECT_TRUE(checkMnemonics(&d).empty());
    // The radio buttons count as one tab stop, the checked one, which is ascending because the
    // dialog was opened with that order.
    EXPECT_TRUE(expectTabChain(&d, {kSortColumnList, kSortAscending, osv::win::kIdOk, osv::win::kIdCancel}));
    EXPECT_FALSE(saveScreenshot(&d, "ui/sort-dialog").empty());
}

}  // namespace
