// The application: the user check at start, the end, File New and the
// report windows, the frame.
#include "audit-viewer/ui/audit_viewer_app.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QToolBar>

#include "audit-viewer/testing/fake_logon.h"
#include "audit-viewer/tests/widgets/viewer_ui_test.h"
#include "audit-viewer/ui/about_dlg.h"
#include "audit-viewer/ui/log_entry_dlg.h"
#include "audit-viewer/ui/main_frame.h"
#include "audit-viewer/ui/program_icon.h"
#include "audit-viewer/ui/report_options_dlg.h"
#include "audit-viewer/ui/report_window.h"
#include "audit-viewer/viewer_ids.h"
#include "platform/ui/sort_dialog.h"

using namespace osv::tesslor;
using namespace osv::tesslor::testing;
using osv::ui::testing::findById;

namespace {

// Drives the whole application with a fake logon and real widgets: starting it runs the user
// check, opens the report options dialog and leaves a main frame, whose commands open report
// windows and further dialogs. A modal dialog holds up the call that opens it, so its answer is
// registered with whenModal before that call and must end the dialog. Most checks read the frame,
// its reports and their models afterwards. Tests that need records write the small log before the
// start, and message boxes are recorded by the fixture.
class AppTest : public ViewerUiTest {
  protected:
    // With the default rights of 0 the user ann passes the check but may not clear the log.
    std::unique_ptr<CAuditViewerApp> makeApp(std::uint32_t rights = 0) {
        return std::make_unique<CAuditViewerApp>(
            std::make_unique<FakeLogon>(calls, true, ViewerUser{"ann", 4001, rights}));
    }
    // Starts the program with the report options answered by `act`.
    std::unique_ptr<CAuditViewerApp> start(std::function<void(CReportOptionsDlg*)> act,
                                           std::uint32_t rights = 0) {
        auto app = makeApp(rights);
        // Must come before InitInstance, which opens the dialog and does not return until it is
        // answered.
        whenModal<CReportOptionsDlg>(std::move(act));
        // EXPECT and not ASSERT, as a function that returns a value cannot use the fatal form.
        EXPECT_TRUE(app->InitInstance());
        return app;
    }
    static void cancel(CReportOptionsDlg* d) {
        QTest::mouseClick(findById<QPushButton>(d, kIdCancel), Qt::LeftButton);
    }
    static void ok(CReportOptionsDlg* d) {
        QTest::mouseClick(findById<QPushButton>(d, kIdOk), Qt::LeftButton);
    }

    // The fake logon counts into this member. The fixture outlives the application made in a test
    // body, so the counters are still there when the application ends.
    LogonCalls calls;
};

struct StartCase {
    const char* what;
    bool installed;
    std::optional<ViewerUser> user;
    bool starts;
    bool clearLogAllowed;
};

// The guest row has the right's bit set and must still be refused, so the bit does not help a user
// who is not let in.
const StartCase kStartCases[] = {
    {"not installed", false, std::nullopt, false, false},
    {"nobody logged on", true, std::nullopt, false, false},
    {"the guest", true, ViewerUser{"Guest", 4004, 0x01}, false, false},
    {"a user without the right", true, ViewerUser{"ann", 4001, 0}, true, false},
    {"a user with the right", true, ViewerUser{"bob", 4001, 0x01}, true, true},
};

TEST_F(AppTest, EveryStartEndsWithOneStopOfTheSecurityLibrary) {
    for (const StartCase& c : kStartCases) {
        // Declared outside the inner block so that it can be read after the application is
        // destroyed.
        LogonCalls counted;
        {
            CAuditViewerApp app(std::make_unique<FakeLogon>(counted, c.installed, c.user));
            whenModal<CReportOptionsDlg>(cancel);
            EXPECT_EQ(app.InitInstance(), c.starts) << c.what;
            EXPECT_EQ(app.mainFrame() != nullptr, c.starts) << c.what;
            EXPECT_EQ(app.clearLogAllowed(), c.clearLogAllowed) << c.what;
            // Neither a refused start nor a successful one stops the library; that waits for
            // ExitInstance.
            EXPECT_EQ(counted.term, 0) << c.what;
            app.ExitInstance();
            EXPECT_EQ(counted.term, 1) << c.what;
            EXPECT_EQ(app.mainFrame(), nullptr) << c.what;
        }
        // The count is still one after the destructor, so the destructor must not repeat the stop
        // that ExitInstance made.
        EXPECT_EQ(counted.term, 1) << c.what << ": the end stops the library once";
        EXPECT_EQ(counted.init, 1) << c.what;
        // Runs events still pending from this row's application before the next row makes its own.
        QApplication::processEvents();
    }
    // The three refusals said why.
    const auto shown = boxes.shown();
    // The boxes add up over the rows in table order: not installed, nobody logged on, the guest.
    // The count is asserted first because the lines below index into the list.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text, "Tavisk Ostrival is not installed on this system.");
    EXPECT_EQ(shown[2].text, "The Guest user cannot view audit information.");
}

TEST_F(AppTest, TheStartAsksForReportOptionsAndCancelLeavesTheEmptyFrame) {
    writeSmallLog();
    bool asked = false;
    auto app = start([&](CReportOptionsDlg* d) {
        asked = true;
        // At the start the dialog has no window as its parent.
        EXPECT_EQ(d->parentWidget(), nullptr);
        cancel(d);
    });
    // Without this flag, a start that opened no dialog would pass the checks on the empty frame as
    // well.
    EXPECT_TRUE(asked);
    CMainFrame* frame = app->mainFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(frame->views().empty());
    EXPECT_EQ(frame->windowTitle(), "Ostrival Audit Viewer");
    // The menu without a report.
    QStringList menus;
    for (QAction* a : frame->menuBar()->actions()) menus << a->text();
    EXPECT_EQ(menus, (QStringList{"&File", "&View", "&Help"}));

    // File New asks again; OK opens a report window.
    whenModal<CReportOptionsDlg>(ok);
    ASSERT_TRUE(frame->runCommand(kCmdFileNew));
    ASSERT_EQ(frame->views().size(), 1u);
    auto* report = qobject_cast<ReportWindow*>(frame->views().front());
    ASSERT_NE(report, nullptr);
    // The small log holds five records, three of ann and two of bob, and the untouched options let
    // all of them through.
    EXPECT_EQ(report->model()->rowCount(), 5);
    EXPECT_EQ(frame->windowTitle(), "Ostrival Audit Viewer - Audit Log");
    menus.clear();
    for (QAction* a : frame->menuBar()->actions()) menus << a->text();
    EXPECT_EQ(menus, (QStringList{"&File", "&Edit", "&View", "&Report", "&Window", "&Help"}));
    // Sorted by user at first, the first row selected.
    EXPECT_EQ(report->model()->sortedColumnId(), 61441u);
    // Selected keys are record numbers, not rows: the first row after the sort by user shows
    // record 0.
    EXPECT_EQ(report->selectedKeys(), (std::vector<std::int32_t>{0}));
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(AppTest, AReportOfTheChosenUserHoldsOnlyTheirRecords) {
    writeSmallLog();
    auto app = start([](CReportOptionsDlg* d) {
        auto* users = findById<QComboBox>(d, kIdcUserList);
        // The entry for everybody and one for each of the two users in the log.
        ASSERT_EQ(users->count(), 3);
        EXPECT_EQ(users->itemText(0), "All Users");
        // Chosen by name, so the test does not depend on the order of the users.
        users->setCurrentIndex(users->findText("bob"));
        ok(d);
    });
    ReportWindow* report = app->mainFrame()->currentReport();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->model()->rowCount(), 2);
}

TEST_F(AppTest, ALogThatCannotBeOpenedOpensNoReport) {
    // Takes away the folder the log belongs in, not just the log.
    std::filesystem::remove_all(std::filesystem::path(auditLogPath()).parent_path());
    auto app = makeApp();
    // No answer is registered, because the dialog must end by itself. The start still succeeds and
    // leaves a frame without reports: a log that cannot be opened does not end the program.
    ASSERT_TRUE(app->InitInstance());  // the dialog ends as cancelled
    EXPECT_TRUE(app->mainFrame()->views().empty());
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "Error opening local log file, aborting...");
    EXPECT_EQ(boxes.shown()[0].caption, "Error");
}

TEST_F(AppTest, KeysNewAndOpen) {
    writeSmallLog();
    auto app = start(cancel);
    CMainFrame* frame = app->mainFrame();
    // Qt passes a window's shortcuts on only while that window is active.
    ASSERT_TRUE(osv::ui::testing::showAndActivate(frame));
    bool asked = false;
    whenModal<CReportOptionsDlg>([&](CReportOptionsDlg* d) {
        asked = true;
        cancel(d);
    });
    QTest::keyClick(frame, Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(asked);
    QTest::keyClick(frame, Qt::Key_O, Qt::ControlModifier);  // nothing at all
    // Gives a dialog opened by a queued event the chance to appear before the check that there is
    // none.
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(frame->views().empty());
}

TEST_F(AppTest, TheFrameHasItsToolBarAndStatusBar) {
    auto app = start(cancel);
    CMainFrame* frame = app->mainFrame();
    QToolBar* bar = frame->toolBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->windowTitle(), "Ostrival Audit");
    EXPECT_EQ(bar->allowedAreas(), Qt::AllToolBarAreas);
    // Separators are noted as 0 and an action without an id as 1. As the expected list has no 1, a
    // button that lost its id fails; the list also fixes the order and the grouping of the ten
    // commands.
    std::vector<std::uint32_t> entries;
    for (QAction* a : bar->actions())
        entries.push_back(a->isSeparator() ? 0 : osv::ui::controlIdOf(a).value_or(1));
    EXPECT_EQ(entries, (std::vector<std::uint32_t>{32773, 32774, 0, 57634, 32785, 0, 57607, 0, 32786, 32783,
                                                   32787, 32784, 0, 57664}));
    EXPECT_EQ(frame->action(kCmdRefresh)->toolTip(), "Refresh");
    EXPECT_EQ(frame->action(kCmdRefresh)->statusTip(), "Refresh Audit report");
    EXPECT_EQ(frame->action(kCmdFileNew)->shortcut(), QKeySequence("Ctrl+N"));
    for (const char* indicator : {"CAP", "NUM", "SCRL"}) EXPECT_NE(frame->indicator(indicator), nullptr);
    // Without a report its commands are off; Clear Log needs the right too.
    frame->updateCommandUi();
    EXPECT_FALSE(frame->action(kCmdFields)->isEnabled());
    EXPECT_FALSE(frame->action(kCmdClearLog)->isEnabled());
    EXPECT_TRUE(frame->action(kCmdFileNew)->isEnabled());
    // The toolbar and the status bar hide and show again.
    frame->action(kCmdViewToolBar)->trigger();
    // isHidden tells whether the bar itself was hidden, whatever the state of its parent, which
    // isVisible would mix in.
    EXPECT_TRUE(bar->isHidden());
    frame->action(kCmdViewToolBar)->trigger();
    EXPECT_FALSE(bar->isHidden());
}

TEST_F(AppTest, AboutShowsTheUserAndTheBuildOnlyOnCtrlV) {
    auto app = start(cancel);
    bool checked = false;
    whenModal<CAuditAboutDlg>([&](CAuditAboutDlg* d) {
        auto* user = findById<QLabel>(d, kIdcAboutUser);
        // The name the fake logon reports, passed on through the user check.
        EXPECT_EQ(user->text(), "ann");
        auto* label = findById<QLabel>(d, kIdcAboutBuildLabel);
        auto* number = findById<QLabel>(d, kIdcAboutBuildNumber);
        EXPECT_TRUE(label->isHidden());
        EXPECT_TRUE(number->isHidden());
        auto* okButton = findById<QPushButton>(d, kIdOk);
        // Ctrl+V elsewhere shows nothing.
        QTest::keyClick(d, Qt::Key_V, Qt::ControlModifier);
        // The keys are sent to the OK button: V alone must change nothing, and the same key with
        // Ctrl must show both the label and the number.
        okButton->setFocus();
        QTest::keyClick(okButton, Qt::Key_V);
        EXPECT_TRUE(label->isHidden());
        QTest::keyClick(okButton, Qt::Key_V, Qt::ControlModifier);
        EXPECT_FALSE(label->isHidden());
        EXPECT_FALSE(number->isHidden());
        checked = true;
        // Ends the dialog; until then runCommand below does not return.
        QTest::mouseClick(okButton, Qt::LeftButton);
    });
    ASSERT_TRUE(app->mainFrame()->runCommand(kCmdAbout));
    EXPECT_TRUE(checked);
}

TEST_F(AppTest, DetailShowsTheOneSelectedRecord) {
    writeSmallLog();
    auto app = start(ok);
    CMainFrame* frame = app->mainFrame();
    ReportWindow* report = frame->currentReport();
    ASSERT_NE(report, nullptr);
    // Sorted by user: ann's three records, then bob's two; row 1 is ann's update.
    report->table()->selectRow(1);
    frame->updateCommandUi();
    EXPECT_TRUE(frame->action(kCmdDetail)->isEnabled());
    QStringList texts;
    whenModal<CLogEntryDlg>([&](CLogEntryDlg* d) {
        // The ids are read in the order of the expected texts below, so a value shown in the wrong
        // field fails too.
        for (std::uint32_t id : {kIdcEntryUser, kIdcEntryDate, kIdcEntryTime, kIdcEntryActivity,
                                 kIdcEntryStatus, kIdcEntryData1, kIdcEntryData2}) {
            auto* e = findById<QLineEdit>(d, id);
            EXPECT_TRUE(e->isReadOnly());
            texts << e->text();
        }
        QTest::mouseClick(findById<QPushButton>(d, kIdOk), Qt::LeftButton);
    });
    ASSERT_TRUE(frame->runCommand(kCmdDetail));
    EXPECT_EQ(texts,
              (QStringList{"ann", "5/1/21", "8:30am", "Encrypt File", "Success", "/home/ann/plan.txt", ""}));

    // A double click opens it too; with two rows selected there is no detail.
    bool shown = false;
    whenModal<CLogEntryDlg>([&](CLogEntryDlg* d) {
        shown = true;
        d->accept();
    });
    // visualRect answers in the coordinates of the viewport, so the clicks go to the viewport and
    // not to the table.
    const QRect cell = report->table()->visualRect(report->model()->index(0, 0));
    // The single click first moves the selection from row 1 to the row that is then
    // double-clicked.
    QTest::mouseClick(report->table()->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(report->table()->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_TRUE(shown);
    report->table()->selectAll();
    frame->updateCommandUi();
    EXPECT_FALSE(frame->action(kCmdDetail)->isEnabled());
}

TEST_F(AppTest, SeveralReportsAndAHeaderClickSortsByThatColumn) {
    writeSmallLog();
    auto app = start(ok);
    CMainFrame* frame = app->mainFrame();
    whenModal<CReportOptionsDlg>([](CReportOptionsDlg* d) {
        // Unticking these four kinds leaves one of the five records, the update.
        for (std::uint32_t id : {kIdcLogonEvents, kIdcViolations, kIdcProgramRuns, kIdcScreenLock})
            findById<QCheckBox>(d, id)->setChecked(false);
        ok(d);
    });
    ASSERT_TRUE(frame->runCommand(kCmdFileNew));
    ASSERT_EQ(frame->views().size(), 2u);
    // The newly opened report is the current one, while the front of the list is still the first.
    ReportWindow* updates = frame->currentReport();
    EXPECT_EQ(updates->model()->rowCount(), 1);

    auto* first = qobject_cast<ReportWindow*>(frame->views().front());
    QHeaderView* header = first->table()->horizontalHeader();
    // Section 4 is Time. Five pixels in from its left edge keeps the click on this section and not
    // on its border.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(4) + 5, header->height() / 2));
    EXPECT_EQ(first->model()->sortedColumnId(), 61445u);
    std::vector<std::string> times;
    for (int r = 0; r < first->model()->rowCount(); ++r)
        times.push_back(
            first->model()->data(first->model()->index(r, 4), Qt::DisplayRole).toString().toStdString());
    // Sorted as texts, "10:00am" would come before "8:00am"; this order shows that the sort goes
    // by the time itself.
    EXPECT_EQ(times, (std::vector<std::string>{"8:00am", "8:30am", "9:00am", "10:00am", "10:15am"}));
    EXPECT_EQ(updates->model()->sortedColumnId(), 61441u) << "the other report keeps its order";

    // With the last report closed the menu without a report comes back.
    frame->mdiArea()->closeAllSubWindows();
    // Qt does not run deferred deletions from processEvents alone, so they are sent explicitly.
    // Several rounds are made because handling events can post further ones.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
    EXPECT_TRUE(frame->views().empty());
    // File, View and Help, the same three menus as before the first report.
    EXPECT_EQ(frame->menuBar()->actions().size(), 3);
    EXPECT_EQ(frame->windowTitle(), "Ostrival Audit Viewer");
}

TEST_F(AppTest, ANewReportFillsTheFrameShowsEveryColumnAndCarriesTheProgramsIcon) {
    writeSmallLog();
    auto app = start(ok);
    QMdiSubWindow* sub = app->mainFrame()->mdiArea()->activeSubWindow();
    ASSERT_NE(sub, nullptr);
    const QRect area = app->mainFrame()->mdiArea()->viewport()->rect();
    EXPECT_TRUE(area.contains(sub->geometry()));
    // At least three quarters of the area, written with whole numbers: in an area 800 wide the
    // window must be 600 or more.
    EXPECT_GE(sub->width() * 4, area.width() * 3);
    EXPECT_GE(sub->height() * 4, area.height() * 3);
    auto* table = sub->findChild<QTableView*>();
    ASSERT_NE(table, nullptr);
    // Lets pending layout work finish, so that the widths measured below are the ones a user would
    // see.
    QApplication::processEvents();
    int width = 0;
    for (int c = 0; c < table->model()->columnCount(); ++c) width += table->columnWidth(c);
    EXPECT_EQ(table->model()->columnCount(), 7);
    EXPECT_LE(width, table->viewport()->width()) << "a column lies beyond the window's edge";
    // QIcon has no comparison of its own, so the icons are drawn at 16 by 16 and compared as
    // images.
    const QImage icon = programIcon().pixmap(16, 16).toImage();
    EXPECT_EQ(sub->windowIcon().pixmap(16, 16).toImage(), icon);
    EXPECT_EQ(app->mainFrame()->windowIcon().pixmap(16, 16).toImage(), icon);
}

TEST_F(AppTest, FrameIsPictured) {
    writeSmallLog();
    auto app = start(ok);
    // As a user meets it: the frame at the size it opens with, and a second
    // report below and right of the first.
    whenModal<CReportOptionsDlg>(ok);
    // Calls the handler directly; it opens the options dialog, which the answer above accepts.
    app->OnFileNew();
    QApplication::processEvents();
    // Checks that a picture was saved, not what it shows.
    EXPECT_FALSE(osv::ui::testing::saveScreenshot(app->mainFrame(), "tesslor/main-frame").empty());
    // The report's Sort dialog offers the one order a report has.
    whenModal<osv::ui::SortDialog>([](osv::ui::SortDialog* d) {
        EXPECT_FALSE(osv::ui::testing::saveScreenshot(d, "tesslor/sort").empty());
        d->reject();
    });
    // The command counts as carried out even though the dialog was rejected.
    EXPECT_TRUE(app->mainFrame()->runCommand(kCmdSort));
}

}  // namespace
