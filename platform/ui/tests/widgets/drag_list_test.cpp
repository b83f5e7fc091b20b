/*
 * Drives two DragList widgets with simulated mouse and key input and checks both what their owner
 * is asked and what the lists hold afterwards. The two lists share one handler, the fixture's
 * answer(), which records each notification in `seen`, grants or denies it through its return
 * value, and carries out the drop itself. The tests therefore read two results: the texts left in
 * the lists and the codes in `seen`. The window has to be shown before item positions are used,
 * because the mouse points are worked out from the laid-out rows.
 */
#include "platform/ui/drag_list.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QTest>
#include <QTimer>

#include "platform/ui/drag_order.h"
#include "platform/ui/testing/ui_testing.h"
#include "platform/win/qt/testing/qt_test.h"

using namespace osv::ui;
using namespace osv::ui::testing;

namespace {

// The ids given to the two lists come back as sourceId and targetId in the notifications. They
// must differ, because answer() tells a copy from a move by them.
constexpr int kFields = 1097;
constexpr int kSelected = 1094;

std::vector<std::string> texts(const DragList& l) {
    std::vector<std::string> out;
    for (int i = 0; i < l.count(); ++i) out.push_back(l.item(i)->text().toStdString());
    return out;
}

// Two lists as a field-choosing dialog has them: drags start in either, drops
// are taken only by the chosen list; a drop from the offer inserts copies, a
// drop inside the chosen list moves the selection there as one block.
class DragListTest : public osv::testing::QtTest {
  protected:
    void SetUp() override {
        QtTest::SetUp();
        window = std::make_unique<QWidget>();
        // The window is the parent of both lists and owns them, so the fixture keeps plain
        // pointers that are valid only until TearDown().
        fields = new DragList(window.get(), kFields);
        selected = new DragList(window.get(), kSelected);
        auto* l = new QHBoxLayout(window.get());
        l->addWidget(fields);
        l->addWidget(selected);
        for (const char* t : {"User Name", "Activity", "Status"}) fields->addEntry(t, 0);
        for (int i = 0; i < 5; ++i) selected->addEntry("item " + std::to_string(i), i);
        auto handler = [this](const DragListNotify& n) { return answer(n); };
        fields->setHandler(handler);
        selected->setHandler(handler);
        window->resize(500, 300);
    }
    void TearDown() override {
        // Deletes the lists while the members their handler uses still exist. `window` is declared
        // before `seen`, so leaving this to the fixture's destructor would destroy `seen` first.
        window.reset();
        QtTest::TearDown();
    }

    // Plays the owner of both lists: 1 grants a request or reports a drop as done, 0 denies it.
    // Each notification is recorded before it is answered, so refused requests show up in `seen`
    // too.
    int answer(const DragListNotify& n) {
        seen.push_back(n);
        switch (n.code) {
            case DragListCode::MayStart:
                return mayStart ? 1 : 0;
            case DragListCode::MayDrop:
                return n.targetId == kSelected ? 1 : 0;
            case DragListCode::Drop: {
                // The point is in the list's own coordinates, not those of its viewport, as
                // itemFromPoint() expects. A miss gives -1, which is turned into the position
                // after the last entry, so a drop on the empty area appends.
                int at = selected->itemFromPoint(QPoint(n.x, n.y));
                std::size_t position =
                    at < 0 ? static_cast<std::size_t>(selected->count()) : static_cast<std::size_t>(at);
                if (n.sourceId == kFields) {
                    int insertAt = static_cast<int>(position);
                    // `insertAt` moves on with each copy, so several entries dropped on row 1 land
                    // on rows 1, 2 and so on instead of in reverse.
                    for (int i : fields->selectedIndices())
                        selected->insertEntry(insertAt++, fields->item(i)->text().toStdString(), 0);
                } else {
                    // The selection and the texts must be read before clear(), which deletes the
                    // items together with their selected state. The rebuilt entries all get data
                    // 0; only their texts survive the move.
                    std::vector<std::size_t> chosen;
                    for (int i : selected->selectedIndices()) chosen.push_back(static_cast<std::size_t>(i));
                    std::vector<std::string> before = texts(*selected);
                    // With five entries, chosen rows 0 and 4 and position 2, the block goes in
                    // front of old row 2 and the new order is 1, 0, 4, 2, 3.
                    auto order = orderAfterMove(before.size(), chosen, position);
                    selected->clear();
                    for (const auto& t : reordered(before, order)) selected->addEntry(t, 0);
                }
                return 1;
            }
        }
        return 0;
    }

    // visualItemRect() answers in viewport coordinates, so the centre is mapped to the list's own,
    // which itemFromPoint() and dragAndDrop()'s `at` both use.
    QPoint itemCentre(DragList* l, int row) {
        return l->viewport()->mapTo(l, l->visualItemRect(l->item(row)).center());
    }

    // Presses on `row` of `from`, drags to `to`'s point and lets go there, as
    // a person would.
    void dragAndDrop(DragList* from, int row, DragList* to, QPoint at) {
        QPoint start = from->visualItemRect(from->item(row)).center();
        QTest::mousePress(from->viewport(), Qt::LeftButton, {}, start);
        // The first move stays near the press and the second goes well past the distance at which
        // Qt counts a drag. With a distance of 10, the pointer is 1 and then 30 pixels below the
        // press.
        QTest::mouseMove(from->viewport(), start + QPoint(0, 1));
        QTest::mouseMove(from->viewport(), start + QPoint(0, 3 * QApplication::startDragDistance()));
        // `at` is in the coordinates of `to`, while the mouse events go to its viewport, so the
        // point is mapped back. The last move and the release are sent to the target list even
        // when the drag began in the other one.
        QPoint target = to->viewport()->mapFrom(to, at);
        QTest::mouseMove(to->viewport(), target);
        QTest::mouseRelease(to->viewport(), Qt::LeftButton, {}, target);
    }

    std::unique_ptr<QWidget> window;
    DragList* fields;
    DragList* selected;
    bool mayStart = true;
    std::vector<DragListNotify> seen;
};

TEST_F(DragListTest, ItemFromPointFindsItemsAndMissesElsewhere) {
    ASSERT_TRUE(showAndActivate(window.get()));
    for (int row = 0; row < 5; ++row) EXPECT_EQ(selected->itemFromPoint(itemCentre(selected, row)), row);
    // Five short rows do not fill the list, so a point just above its bottom edge is below the
    // last item and must miss.
    EXPECT_EQ(selected->itemFromPoint(QPoint(5, selected->height() - 5)), -1);
    EXPECT_EQ(selected->itemFromPoint(QPoint(-10, 5)), -1);
}

TEST_F(DragListTest, ItemsZeroAndFourDroppedOnTwoGiveOneZeroFourTwoThree) {
    ASSERT_TRUE(showAndActivate(window.get()));
    selected->item(0)->setSelected(true);
    selected->item(4)->setSelected(true);
    // The press is on row 0, but the whole selection travels. Dropping on the centre of row 2
    // gives position 2, so items 0 and 4 end up together in front of item 2.
    dragAndDrop(selected, 0, selected, itemCentre(selected, 2));
    EXPECT_EQ(texts(*selected), (std::vector<std::string>{"item 1", "item 0", "item 4", "item 2", "item 3"}));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().code, DragListCode::MayStart);
    EXPECT_EQ(seen.back().code, DragListCode::Drop);
    EXPECT_EQ(seen.back().sourceId, kSelected);
    EXPECT_EQ(seen.back().targetId, kSelected);
}

TEST_F(DragListTest, ADragFromTheOtherListCopiesAtTheDropPoint) {
    ASSERT_TRUE(showAndActivate(window.get()));
    fields->item(1)->setSelected(true);
    // The drop on row 1 gives position 1, so the copy of "Activity" pushes "item 1" and those
    // after it down by one.
    dragAndDrop(fields, 1, selected, itemCentre(selected, 1));
    EXPECT_EQ(texts(*selected),
              (std::vector<std::string>{"item 0", "Activity", "item 1", "item 2", "item 3", "item 4"}));
    EXPECT_EQ(fields->count(), 3) << "the offer keeps its entries";
    EXPECT_EQ(seen.back().sourceId, kFields);
}

TEST_F(DragListTest, NothingDropsWhereTheOwnerSaysNoAndNoDragStartsUnasked) {
    ASSERT_TRUE(showAndActivate(window.get()));
    selected->item(3)->setSelected(true);
    // answer() denies MayDrop for any target but the chosen list, so the release over the offer
    // must not lead to a Drop notification.
    dragAndDrop(selected, 3, fields, itemCentre(fields, 0));
    EXPECT_EQ(fields->count(), 3);
    EXPECT_EQ(selected->count(), 5);
    for (const auto& n : seen) EXPECT_NE(n.code, DragListCode::Drop);

    // The second half counts notifications exactly, so those of the first drag are removed. Item 3
    // is still selected from that drag and is cleared as well.
    seen.clear();
    mayStart = false;
    selected->clearSelection();
    selected->item(2)->setSelected(true);
    dragAndDrop(selected, 2, selected, itemCentre(selected, 0));
    // dragAndDrop() sends three moves, yet the owner is asked just once: a refused start holds for
    // the rest of that press, and neither MayDrop nor Drop follows.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].code, DragListCode::MayStart);
    EXPECT_EQ(texts(*selected)[2], "item 2");
}

TEST_F(DragListTest, EscapeOrADropOutsideTheListsDropsNothing) {
    ASSERT_TRUE(showAndActivate(window.get()));
    selected->item(1)->setSelected(true);
    QPoint start = selected->visualItemRect(selected->item(1)).center();
    QTest::mousePress(selected->viewport(), Qt::LeftButton, {}, start);
    QTest::mouseMove(selected->viewport(), start + QPoint(0, 3 * QApplication::startDragDistance()));
    // dragging() is static and tells of a drag in progress without naming a list. The assertion
    // makes sure there is a drag for Escape to cancel.
    ASSERT_TRUE(DragList::dragging());
    QTest::keyClick(selected, Qt::Key_Escape);
    EXPECT_FALSE(DragList::dragging());
    // The button is still down after Escape, so the release is sent as well. It lands over another
    // row of a list that takes drops, where a live drag would have moved item 1.
    QTest::mouseRelease(selected->viewport(), Qt::LeftButton, {}, itemCentre(selected, 3));
    EXPECT_EQ(texts(*selected)[1], "item 1");

    QTest::mousePress(selected->viewport(), Qt::LeftButton, {}, start);
    QTest::mouseMove(selected->viewport(), start + QPoint(0, 3 * QApplication::startDragDistance()));
    ASSERT_TRUE(DragList::dragging());
    // Let go beyond the window: the source holds the mouse, so the release comes to it.
    QTest::mouseRelease(selected->viewport(), Qt::LeftButton, {},
                        QPoint(selected->viewport()->width() + 80, selected->viewport()->height() + 80));
    EXPECT_FALSE(DragList::dragging());
    EXPECT_EQ(texts(*selected)[1], "item 1");
    // `seen` is not cleared between the two halves, so this covers both the cancelled drag and the
    // one let go outside.
    for (const auto& n : seen) EXPECT_NE(n.code, DragListCode::Drop);
}

}  // namespace
