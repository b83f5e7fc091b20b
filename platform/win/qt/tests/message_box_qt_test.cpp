/*
 * Drives real message boxes from inside their own modal loop and checks answers, texts and icon.
 * showQtMessageBox blocks until the box closes, so a test first queues an action with whenShown
 * and then opens the box. The action runs in that loop and has to close the box for the call to
 * return.
 */
#include "platform/win/qt/message_box_qt.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>

#include "platform/win/qt/testing/qt_test.h"

using namespace osv::win;
using namespace osv::win::qt;

namespace {

class QtMessageBox : public osv::testing::QtTest {
  protected:
    // The handler is process-wide, so it is taken out before the QApplication goes; a later
    // messageBox() would otherwise open a Qt box without one.
    void TearDown() override {
        setMessageBoxHandler({});
        QtTest::TearDown();
    }

    // Acts on the box once it is showing, as a person would.
    void whenShown(std::function<void(QMessageBox*)> act) {
        // A zero timer fires only once an event loop runs. If no modal box is active yet, the
        // action is queued again, with `act` copied along.
        QTimer::singleShot(0, [this, act] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return whenShown(act);
            seen_ = box;
            act(box);
        });
    }
    QAbstractButton* buttonNamed(QMessageBox* box, const char* text) {
        // Drops the mnemonic mark, so "&Yes" matches "Yes".
        for (auto* b : box->buttons())
            if (b->text().remove('&') == text) return b;
        return nullptr;
    }

    // Good only for a null check after the call: the box is a local of showQtMessageBox and is
    // gone by then.
    QMessageBox* seen_ = nullptr;
};

TEST_F(QtMessageBox, ClickedButtonGivesItsAnswer) {
    struct Case {
        std::uint32_t style;
        const char* click;
        int answer;
    };
    const Case cases[] = {
        {kMbOk, "OK", kIdOk},
        {kMbOkCancel, "Cancel", kIdCancel},
        {kMbYesNo, "No", kIdNo},
        {kMbYesNoCancel, "Yes", kIdYes},
        {kMbRetryCancel, "Retry", kIdRetry},
        {kMbAbortRetryIgnore, "Ignore", kIdIgnore},
    };
    for (const auto& c : cases) {
        whenShown([&](QMessageBox* box) {
            auto* b = buttonNamed(box, c.click);
            ASSERT_NE(b, nullptr) << c.click;
            QTest::mouseClick(b, Qt::LeftButton);
        });
        EXPECT_EQ(showQtMessageBox({"Delete the user?", "Users", c.style, 0}), c.answer) << c.click;
    }
}

TEST_F(QtMessageBox, EnterTakesTheDefaultButtonAndEscapeCancels) {
    installQtMessageBoxes();
    whenShown([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); });
    EXPECT_EQ(messageBox("Save changes?", "Control Center", kMbYesNoCancel | kMbDefButton2 | kMbIconQuestion),
              kIdNo);
    ASSERT_NE(seen_, nullptr);

    whenShown([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
    EXPECT_EQ(messageBox("Retry the copy?", "Copy", kMbRetryCancel), kIdCancel);
}

TEST_F(QtMessageBox, ShowsCaptionTextAndIcon) {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The properties are copied out while the box shows, as it does not outlive the call.
    whenShown([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        QTest::keyClick(box, Qt::Key_Return);
    });
    showQtMessageBox({"The disk is full.", "Audit", kMbOk | kMbIconHand, 0});
    EXPECT_EQ(title, "Audit");
    EXPECT_EQ(text, "The disk is full.");
    EXPECT_EQ(icon, QMessageBox::Critical);
}

}  // namespace
