/*
 * Operates UpDownEdit by keys, clicks and typing, and checks three things that must agree: the
 * position, the text in the edit and the moved signals. Some tests only set values from the
 * program; the others show the widget first, because key and mouse input needs an active window
 * and the right focus.
 */
#include "platform/ui/up_down_edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/ui/testing/ui_testing.h"
#include "platform/win/qt/testing/qt_test.h"

using namespace osv::ui;
using namespace osv::ui::testing;

namespace {

class UpDownEditTest : public osv::testing::QtTest {};

TEST_F(UpDownEditTest, KeysAndArrowsStepBetweenTheRangeEnds) {
    UpDownEdit spin(nullptr, 4163, 4164);
    spin.setRange(5, 120);
    spin.setFirstStep(5);
    spin.setPosition(110);
    std::vector<int> moves;
    // Only arrows that change the position are recorded. The setPosition() call above is not among
    // them, being made before the connection.
    QObject::connect(&spin, &UpDownEdit::moved, [&](int p) { moves.push_back(p); });
    ASSERT_TRUE(showAndActivate(&spin));
    spin.edit()->setFocus();

    QTest::keyClick(spin.edit(), Qt::Key_Up);
    EXPECT_EQ(spin.edit()->text(), "115");
    QTest::keyClick(spin.edit(), Qt::Key_Up);
    QTest::keyClick(spin.edit(), Qt::Key_Up);  // at the end: no move
    EXPECT_EQ(spin.edit()->text(), "120");
    QTest::mouseClick(spin.downButton(), Qt::LeftButton);
    EXPECT_EQ(spin.edit()->text(), "115");
    // Four presses give three signals: 110 to 115, 115 to 120, nothing at the upper end, then back
    // to 115.
    EXPECT_EQ(moves, (std::vector<int>{115, 120, 115}));
}

TEST_F(UpDownEditTest, TypedTextGivesTheAnswerAndIsResetToThePosition) {
    UpDownEdit spin(nullptr, 4163, 4164);
    spin.setRange(5, 120);
    spin.setPosition(30);
    ASSERT_TRUE(showAndActivate(&spin));
    spin.edit()->selectAll();
    QTest::keyClicks(spin.edit(), "200");
    // 200 is above the range, so the answer fails and carries the old position 30. Asking does not
    // rewrite the edit, which shows 200 until resetEdit().
    std::uint32_t word = spin.answer();
    EXPECT_TRUE(UpDownModel::answerFailed(word));
    EXPECT_EQ(UpDownModel::answerPosition(word), 30);
    EXPECT_FALSE(spin.editShowsPosition());
    spin.resetEdit();
    EXPECT_EQ(spin.edit()->text(), "30");

    spin.edit()->selectAll();
    QTest::keyClicks(spin.edit(), "45");
    word = spin.answer();
    // Comparing the whole word also proves that the high half, the failure mark, is zero.
    EXPECT_EQ(word, 45u);
    EXPECT_EQ(spin.position(), 45);
    // The arrows start from the typed number.
    QTest::keyClick(spin.edit(), Qt::Key_Down);
    EXPECT_EQ(spin.edit()->text(), "44");
}

TEST_F(UpDownEditTest, AboutToMoveCouplesTwoSpins) {
    QWidget page;
    auto* maxLife = new UpDownEdit(&page, 4118, 4119);
    auto* minLife = new UpDownEdit(&page, 4120, 4121);
    auto* l = new QVBoxLayout(&page);
    l->addWidget(maxLife);
    l->addWidget(minLife);
    for (UpDownEdit* s : {maxLife, minLife}) s->setRange(1, 255);
    maxLife->setPosition(30);
    minLife->setPosition(30);
    // The hook runs before the move and gets the signed step: 30 with -1 would put the maximum at
    // 29, below the minimum of 30, so the minimum is lowered first. setPosition() does not call
    // the other spin's hook, so the two cannot call each other endlessly.
    maxLife->setAboutToMove([&](int pos, int delta) {
        if (pos + delta < minLife->position()) minLife->setPosition(pos + delta);
        return true;
    });
    minLife->setAboutToMove([&](int pos, int delta) {
        if (pos + delta > maxLife->position()) maxLife->setPosition(pos + delta);
        return true;
    });
    ASSERT_TRUE(showAndActivate(&page));
    QTest::mouseClick(maxLife->downButton(), Qt::LeftButton);
    EXPECT_EQ(maxLife->edit()->text(), "29");
    EXPECT_EQ(minLife->edit()->text(), "29");
    minLife->edit()->setFocus();
    QTest::keyClick(minLife->edit(), Qt::Key_Up);
    QTest::keyClick(minLife->edit(), Qt::Key_Up);
    // Both start at 29 here. Each Up would take the minimum past the maximum, so the maximum is
    // raised along with it to 30 and then 31.
    EXPECT_EQ(minLife->edit()->text(), "31");
    EXPECT_EQ(maxLife->edit()->text(), "31");
}

TEST_F(UpDownEditTest, ANarrowerRangeMovesThePositionAndTheEditShowsIt) {
    UpDownEdit spin(nullptr, 4132, 4133);
    spin.setRange(0, 2048);
    spin.setPosition(1024);
    spin.setRange(384, 512);
    // 1024 lies above the new upper bound and is cut to 512, without a call to setPosition().
    EXPECT_EQ(spin.position(), 512);
    EXPECT_EQ(spin.edit()->text(), "512");
}

TEST_F(UpDownEditTest, TheArrowsNeverTakeTheFocus) {
    UpDownEdit spin(nullptr, 4132, 4133);
    spin.setRange(384, 1024);
    spin.setFirstStep(64);
    spin.setPosition(512);
    ASSERT_TRUE(showAndActivate(&spin));
    spin.edit()->setFocus();
    QTest::mouseClick(spin.upButton(), Qt::LeftButton);
    EXPECT_EQ(spin.edit()->text(), "576");
    // The click reached the button, as 512 + 64 = 576 shows, yet the edit kept the focus.
    EXPECT_EQ(QApplication::focusWidget(), spin.edit());
}

}  // namespace
