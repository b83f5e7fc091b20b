/*
 * Checks a progress dialog that the caller advances while it works. Each step moves the bar and
 * lets pending events run, so a click on Cancel is noticed inside a step and written to a flag the
 * caller owns. That flag is passed by pointer and is therefore declared before the dialog in each
 * test. Once cancelled, the dialog ignores further steps.
 */
#include "platform/ui/progress_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "platform/ui/testing/ui_testing.h"
#include "platform/win/qt/testing/qt_test.h"

using namespace osv::ui;
using namespace osv::ui::testing;

namespace {

class ProgressTest : public osv::testing::QtTest {};

TEST_F(ProgressTest, StepsFillTheBarAndCancelSetsTheCallersFlag) {
    QWidget view;
    view.show();
    bool cancelled = false;
    ProgressDialog d(123, &view, "Ostrival Audit Log", "Loading entries for Audit Log", 10, &cancelled, 1109);
    d.showModeless();
    EXPECT_FALSE(d.isModal());
    EXPECT_EQ(d.objectName(), "123");
    auto* bar = findById<QProgressBar>(&d, 1109);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 10);
    for (int i = 0; i < 3; ++i) d.step();
    EXPECT_EQ(bar->value(), 3);

    // The click is seen inside the next step, as a person's click during loading would be.
    QTimer::singleShot(0, [&] { QTest::mouseClick(d.cancelButton(), Qt::LeftButton); });
    // The queued click runs while this step handles events. The step itself still counts, giving
    // 4; the one after it does not.
    d.step();
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(d.cancelled());
    EXPECT_FALSE(d.isVisible());
    d.step();
    EXPECT_EQ(d.value(), 4) << "no step after Cancel";
}

TEST_F(ProgressTest, TheBarSpansEveryStepBeyondSixteenBits) {
    bool cancelled = false;
    ProgressDialog d(123, nullptr, "c", "t", 1'000'000, &cancelled, 1109);
    EXPECT_EQ(d.bar()->maximum(), 1'000'000);
    // Ten thousand million does not fit the int range of a QProgressBar. The exact maximum is left
    // open, but a careless cast could make it zero or negative.
    ProgressDialog huge(123, nullptr, "c", "t", 10'000'000'000L, &cancelled, 1109);
    EXPECT_GT(huge.bar()->maximum(), 0);
    for (int i = 0; i < 5; ++i) d.step();
    EXPECT_EQ(d.bar()->value(), 5);
    EXPECT_FALSE(cancelled);
}

TEST_F(ProgressTest, StepToMovesOnNeverBackNorPastTheEndAndSeesCancel) {
    bool cancelled = false;
    ProgressDialog d(123, nullptr, "c", "t", 10, &cancelled, 1109);
    d.showModeless();
    // Each pair is the target and the value expected after it, run in order on one dialog: from 4,
    // a move to 2 stays at 4, and 25 stops at the end, 10.
    const std::pair<long, long> moves[] = {{4, 4}, {2, 4}, {4, 4}, {25, 10}};
    for (const auto& [to, value] : moves) {
        d.stepTo(to);
        EXPECT_EQ(d.value(), value) << to;
        EXPECT_EQ(d.bar()->value(), value) << to;
    }
    // A fresh dialog is needed because the first is already at its end. It shares the flag, which
    // is still false.
    ProgressDialog second(123, nullptr, "c", "t", 10, &cancelled, 1109);
    second.showModeless();
    QTimer::singleShot(0, [&] { QTest::mouseClick(second.cancelButton(), Qt::LeftButton); });
    second.stepTo(3);
    EXPECT_TRUE(cancelled);
    second.stepTo(6);
    EXPECT_EQ(second.value(), 3) << "no step after Cancel";
}

TEST_F(ProgressTest, EscapeIsCancel) {
    bool cancelled = false;
    ProgressDialog d(123, nullptr, "c", "t", 5, &cancelled, 1109);
    ASSERT_TRUE(showAndActivate(&d));
    // Escape sets the same flag as the button, so a caller has one thing to test.
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_TRUE(cancelled);
}

TEST_F(ProgressTest, LaysOutCleanlyAndIsPictured) {
    bool cancelled = false;
    ProgressDialog d(123, nullptr, "Ostrival Audit Log", "Loading entries for Audit Log", 100, &cancelled,
                     1109);
    ASSERT_TRUE(showAndActivate(&d));
    // Forty of a hundred steps leave the bar partly filled for the picture.
    for (int i = 0; i < 40; ++i) d.step();
    EXPECT_TRUE(layoutIsClean(&d));
    EXPECT_FALSE(saveScreenshot(&d, "ui/progress").empty());
}

}  // namespace
