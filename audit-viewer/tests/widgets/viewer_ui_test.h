#pragma once
// What the viewer's widget tests share: a machine root, scripted boxes, file
// dialogs and help, a log to show, and a way to act on a modal dialog while
// it runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <functional>

#include "audit-viewer/testing/audit_log_writer.h"
#include "platform/ui/testing/scripted_seams.h"
#include "platform/ui/testing/ui_testing.h"
#include "platform/win/qt/testing/qt_test.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "platform/win/testing/temp_root.h"

namespace osv::tesslor::testing {

// Runs `act` on the next modal dialog of type T as soon as it shows. A
// dialog `act` leaves open is cancelled after a while, so a test that goes
// wrong ends instead of waiting.
template <class T>
void whenModal(std::function<void(T*)> act) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dialog) return;
        timer->stop();
        timer->deleteLater();
        act(dialog);
        QPointer<T> left = dialog;
        QTimer::singleShot(5000, [left] {
            if (left && left->isVisible()) {
                ADD_FAILURE() << "a dialog was left open";
                left->reject();
            }
        });
    });
    timer->start();
}

class ViewerUiTest : public osv::testing::QtTest {
  protected:
    void SetUp() override {
        QtTest::SetUp();
        ASSERT_EQ(DateTimeInit(), 1);
    }

    // A log of two users: ann's logon, an update and a violation on 5/1/21,
    // bob's logon and a program start on 5/2/21.
    static void writeSmallLog() {
        AuditLogWriter w;
        w.at({2021, 5, 1, 8, 0, 0});
        w.logon("ann");
        w.at({2021, 5, 1, 8, 30, 0});
        w.add(27, "/home/ann/plan.txt");
        w.at({2021, 5, 1, 9, 0, 0});
        w.add(12, "/etc/shadow");
        w.at({2021, 5, 2, 10, 0, 0});
        w.logon("bob");
        w.at({2021, 5, 2, 10, 15, 0});
        w.add(38, "/usr/bin/editor");
        w.flush();
    }

    osv::testing::TempRoot root;
    osv::testing::ScriptedMessageBoxes boxes;
    osv::ui::testing::ScriptedFileDialogs files;
    osv::ui::testing::RecordedHelp help;
};

}  // namespace osv::tesslor::testing
