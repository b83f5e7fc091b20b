// The report window's commands: Select All, Copy, Export, Reset Columns,
// Sort, Refresh and Clear Log, driven through the frame as the menus and
// keys run them.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "audit-log-library/tests/log_holder.h"
#include "audit-viewer/column_ids.h"
#include "audit-viewer/report_text.h"
#include "audit-viewer/testing/fake_logon.h"
#include "audit-viewer/tests/widgets/viewer_ui_test.h"
#include "audit-viewer/ui/audit_viewer_app.h"
#include "audit-viewer/ui/field_definition_dlg.h"
#include "audit-viewer/ui/load_progress_dlg.h"
#include "audit-viewer/ui/log_entry_dlg.h"
#include "audit-viewer/ui/main_frame.h"
#include "audit-viewer/ui/report_options_dlg.h"
#include "audit-viewer/ui/report_window.h"
#include "audit-viewer/viewer_help.h"
#include "audit-viewer/viewer_ids.h"
#include "platform/ui/drag_list.h"
#include "platform/ui/sort_dialog.h"

using namespace osv::tesslor;
using namespace osv::tesslor::testing;
using osv::ui::testing::findById;

namespace {

// Drives the report window inside a running CAuditViewerApp and checks what it shows, copies,
// exports and clears. A test writes a log first, then calls startApp with the rights of a fake
// user, then openReport, which loads the log into a new window. Commands then go through the frame
// by id, through a button, or straight to the window, and the results are read from the table
// model, the clipboard and the recorded message boxes, file dialogs and help topics. A modal
// dialog blocks the call that opens it, so its handler or scripted answer has to be set up before
// the command runs. ReportFillTest adds logs of many thousands of records, so that a load is still
// going on when a test steps in.
std::string fileText(const std::filesystem::path& path) {
    // Binary mode keeps each "\r\n" as it stands in the file, which the export checks compare. A
    // file that cannot be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class ReportCommandsTest : public ViewerUiTest {
  protected:
    // The program ends before the fixture takes its windows down.
    void TearDown() override {
        app.reset();
        ViewerUiTest::TearDown();
    }
    // Starts the program for a user with `rights`, the start's report
    // options cancelled.
    void startApp(std::uint32_t rights) {
        // The raw pointer is taken before the fake is moved into the program, so that a test can
        // still change the logged-on user while the program runs.
        auto fake = std::make_unique<FakeLogon>(calls, true, ViewerUser{"ann", 4001, rights});
        logon = fake.get();
        app = std::make_unique<CAuditViewerApp>(std::move(fake));
        whenModal<CReportOptionsDlg>([](CReportOptionsDlg* d) {
            QTest::mouseClick(findById<QPushButton>(d, kIdCancel), Qt::LeftButton);
        });
        // InitInstance does not return until the options dialog is closed, so the Cancel handler
        // above must already be waiting. Its timer fires inside the dialog's own event loop.
        ASSERT_TRUE(app->InitInstance());
    }
    // File New with the default options: every record of the log.
    ReportWindow* openReport() {
        whenModal<CReportOptionsDlg>(
            [](CReportOptionsDlg* d) { QTest::mouseClick(findById<QPushButton>(d, kIdOk), Qt::LeftButton); });
        // EXPECT is used because the ASSERT macros need a function that returns void. A failed
        // start of the report therefore shows up as a null pointer, which the tests check for
        // themselves.
        EXPECT_TRUE(frame()->runCommand(kCmdFileNew));
        return frame()->currentReport();
    }
    // Needs startApp to have run, since app is null until then.
    CMainFrame* frame() { return app->mainFrame(); }

    // Replaces the selection with the given rows. Row numbers are positions in the table as now
    // sorted, not log positions. An empty list leaves nothing selected, and the order of the list
    // does not matter to the selection.
    static void selectRows(ReportWindow* report, std::initializer_list<int> rows) {
        QItemSelectionModel* selection = report->table()->selectionModel();
        selection->clearSelection();
        for (int r : rows)
            selection->select(report->model()->index(r, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    static std::string clipboardText() { return QGuiApplication::clipboard()->text().toStdString(); }

    // Passed to the fake logon and declared ahead of app, so it is destroyed after the program.
    LogonCalls calls;
    // Not owned here: it points into the logon object handed to app, and is null until startApp.
    FakeLogon* logon = nullptr;
    std::unique_ptr<CAuditViewerApp> app;
};

TEST_F(ReportCommandsTest, CopyPutsTheSelectedRowsInDisplayOrderOnTheClipboard) {
    writeSmallLog();
    startApp(0);
    ReportWindow* report = openReport();
    ASSERT_NE(report, nullptr);
    ASSERT_EQ(report->model()->rowCount(), 5);
    report->model()->setColumns({kColumnUser, kColumnData1});
    // Sorted by user: ann's three rows, then bob's two, each in log order.
    selectRows(report, {4, 0, 2});
    ASSERT_TRUE(frame()->runCommand(kCmdCopy));
    // The rows were selected as 4, 0, 2 but come out as 0, 2, 4. Row 0 is ann's logon with an
    // empty Data 1, row 2 her /etc/shadow and row 4 bob's /usr/bin/editor. A tab stands between
    // cells, not after the last, and each row ends in "\r\n".
    EXPECT_EQ(clipboardText(), "ann\t\r\nann\t/etc/shadow\r\nbob\t/usr/bin/editor\r\n");
    // Nothing selected: an empty text, whatever the clipboard held.
    selectRows(report, {});
    // Copy still counts as run with no selection, and it replaces the three rows put on the
    // clipboard just before.
    ASSERT_TRUE(frame()->runCommand(kCmdCopy));
    EXPECT_EQ(clipboardText(), "");
}

TEST_F(ReportCommandsTest, SelectAllSelectsEveryRowAndDetailNeedsExactlyOne) {
    writeSmallLog();
    startApp(0);
    ReportWindow* report = openReport();
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(report->handles(kCmdDetail));  // the first row is selected
    ASSERT_TRUE(frame()->runCommand(kCmdSelectAll));
    EXPECT_EQ(report->selectedRowCount(), 5);
    EXPECT_EQ(report->selectedKeys().size(), 5u);
    // The action's enabled state is brought up to date by this call, so it comes before the action
    // is read. The window's own handles() is asked directly and has to agree with it.
    frame()->updateCommandUi();
    EXPECT_FALSE(frame()->action(kCmdDetail)->isEnabled());
    EXPECT_FALSE(report->handles(kCmdDetail));
}

// The boundary case of Select All: with one row in the log, all rows is also exactly one row, so
// Detail depends on the number selected and not on how they were selected.
TEST_F(ReportCommandsTest, SelectAllOfOneRowLeavesDetailOn) {
    AuditLogWriter w;
    w.at({2021, 5, 1, 8, 0, 0});
    w.logon("ann");
    ASSERT_TRUE(w.flush());
    startApp(0);
    ReportWindow* report = openReport();
    ASSERT_NE(report, nullptr);
    ASSERT_EQ(report->model()->rowCount(), 1);
    ASSERT_TRUE(frame()->runCommand(kCmdSelectAll));
    EXPECT_TRUE(report->handles(kCmdDetail));
}

TEST_F(ReportCommandsTest, SelectAllCoversRowsBeyondSixteenBits) {
    {
        // The block destroys the writer before the program starts to read the log.
        AuditLogWriter w;
        w.at({2021, 5, 1, 8, 0, 0});
        w.logon("ann");
        for (int i = 0; i < 70000; ++i) ASSERT_TRUE(w.add(27, "/f"));
        ASSERT_TRUE(w.flush());
    }
    startApp(0);
    ReportWindow* report = openReport();
    ASSERT_NE(report, nullptr);
    // One logon and 70000 added records make 70001 rows. A count cut to sixteen bits would give
    // 70001 - 65536 = 4465, so the selection check below would notice it.
    ASSERT_EQ(report->model()->rowCount(), 70001);
    ASSERT_TRUE(frame()->runCommand(kCmdSelectAll));
    EXPECT_EQ(report->selectedRowCount(), 70001);
}

TEST_F(ReportCommandsTest, ExportWritesEveryRowAsShown) {
    writeSmallLog();
    startApp(0);
    ReportWindow* report = openReport();
    ASSERT_NE(report, nullptr);
    const std::filesystem::path saved = root.dir() / "report";
    // The answer is queued first because the export asks for the file name while the command is
    // running.
    files.answer(saved.string());
    ASSERT_TRUE(frame()->runCommand(kCmdExport));
    ASSERT_EQ(files.shown().size(), 1u);
    const osv::ui::FileDialogRequest& asked = files.shown()[0];
    EXPECT_EQ(asked.kind, osv::ui::FileDialogRequest::Kind::Save);
    EXPECT_EQ(asked.proposedName, "Ostrival");
    EXPECT_EQ(asked.filter, "CSV (Comma Delimited)|*.csv||");
    EXPECT_EQ(asked.defaultExtension, "csv");
    EXPECT_TRUE(asked.confirmOverwrite);
    EXPECT_TRUE(asked.mustExist);
    // The name typed without an extension gets ".csv".
    const std::string written = fileText(root.dir() / "report.csv");
    // This compares the file with the library's own text for the model, so it would pass even if
    // that text were wrong. The literal first line checked next pins the format itself.
    EXPECT_EQ(written, reportCsv(*report->model()));
    // The + 2 takes in the line end. Seven columns give seven quoted fields, each followed by a
    // comma, including the last two, which are empty for a logon.
    EXPECT_EQ(written.substr(0, written.find("\r\n") + 2),
              "\"ann\",\"Logon\",\"Success\",\"5/1/21\",\"8:00am\",\"\",\"\",\r\n");
    EXPECT_TRUE(boxes.shown().empty());

    // Cancel writes nothing.
    files.answer(std::nullopt);
    // An answer of nullopt stands for Cancel. The command still reports that it ran, and no
    // message box appears.
    ASSERT_TRUE(frame()->runCommand(kCmdExport));
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(ReportCommandsTest, AnExportThatCannotBeWrittenSaysSoAndKeepsWhatWasThere) {
    writeSmallLog();
    startApp(0);
    ReportWindow* report = openReport();
    ASSERT_NE(report, nullptr);
    // The parent folder does not exist, so the file cannot be created there.
    const std::filesystem::path missing = root.dir() / "no-such-folder" / "r.csv";
    files.answer(missing.string());
    ASSERT_TRUE(frame()->runCommand(kCmdExport));
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "The report could not be written to " + missing.string() + ".");
    EXPECT_FALSE(std::filesystem::exists(missing));
    // A folder of that name is never replaced by the file.
    const std::filesystem::path folder = root.dir() / "taken.csv";
    std::filesystem::create_directory(folder);
    // The temporary stream is closed at the end of this statement, so "kept" is on disk before the
    // export is tried on the folder.
    std::ofstream(folder / "inside") << "kept";
    files.answer(folder.string());
    ASSERT_TRUE(frame()->runCommand(kCmdExport));
    // The recorded boxes add up over the test: the first is from the missing folder, the second
    // from this attempt.
    ASSERT_EQ(boxes.shown().size(), 2u);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(fileText(folder / "inside"), "kept");
}

TEST_F(ReportCommandsTest, ResetColumnsAndSort) {
    writeSmallLog();
    startApp(0);
    ReportWindow* report = openReport();
    ASSERT_NE(report, nullptr);
    report->model()->setColumns({kColumnData1, kColumnDate});
    // Sort offers the current columns, ascending only.
    whenModal<osv::ui::SortDialog>([](osv::ui::SortDialog* d) {
        auto* columns = qobject_cast<QComboBox*>(osv::ui::findControl(d, osv::ui::kSortColumnList));
        // A failed ASSERT leaves only this lambda, not the test. The dialog would then stay open
        // until whenModal's five-second fallback rejects it and records a failure.
        ASSERT_NE(columns, nullptr);
        EXPECT_EQ(columns->count(), 2);
        columns->setCurrentIndex(columns->findText("Date"));
        EXPECT_FALSE(findById<QRadioButton>(d, osv::ui::kSortDescending)->isVisible());
        QTest::mouseClick(findById<QPushButton>(d, kIdOk), Qt::LeftButton);
    });
    ASSERT_TRUE(frame()->runCommand(kCmdSort));
    EXPECT_EQ(report->model()->sortedColumnId(), kColumnDate);
    // sortedColumn() is the position in the current layout, where Date stands second, while
    // sortedColumnId() names the column itself. Sorting also moves the selection to the new first
    // row.
    EXPECT_EQ(report->sortedColumn(), 1);
    EXPECT_EQ(report->selectedKeys(), (std::vector<std::int32_t>{report->model()->rowKey(0)}));

    ASSERT_TRUE(frame()->runCommand(kCmdResetColumns));
    EXPECT_EQ(report->model()->columnIds(),
              std::vector<std::uint32_t>(kDefaultColumns.begin(), kDefaultColumns.end()));
    // Resetting the layout also drops the sort by Date and goes back to User, the first default
    // column.
    EXPECT_EQ(report->model()->sortedColumnId(), kColumnUser);
    EXPECT_EQ(report->sortedColumn(), 0);
}

TEST_F(ReportCommandsTest, FieldsWithOnlyDateSortsByDate) {
    writeSmallLog();
    startApp(0);
    ReportWindow* report = openReport();
    ASSERT_NE(report, nullptr);
    whenModal<CFieldDefinitionDlg>([](CFieldDefinitionDlg* d) {
        QTest::mouseClick(findById<QPushButton>(d, kIdcClearFields), Qt::LeftButton);
        auto* fields = findById<osv::ui::DragList>(d, kIdcFields);
        // Add acts on the selected fields, so any earlier selection is cleared to leave Date as
        // the only one added.
        fields->clearSelection();
        fields->item(3)->setSelected(true);  // Date
        QTest::mouseClick(findById<QPushButton>(d, kIdcAddField), Qt::LeftButton);
        QTest::mouseClick(findById<QPushButton>(d, kIdOk), Qt::LeftButton);
    });
    ASSERT_TRUE(frame()->runCommand(kCmdFields));
    EXPECT_EQ(report->model()->columnIds(), (std::vector<std::uint32_t>{kColumnDate}));
    // The report was sorted by User, which the new layout no longer has, so the sort has to move
    // to a column that is still there.
    EXPECT_EQ(report->model()->sortedColumnId(), kColumnDate);
    EXPECT_EQ(report->sortedColumn(), 0);
    const CHvAuditDoc& doc = report->model()->document();
    // Each row is compared with the one before it, by row key and not by table position. Records
    // of the same day may compare equal, so the check allows 0 as well as a negative result.
    for (int r = 1; r < report->model()->rowCount(); ++r)
        EXPECT_LE(
            doc.CompareAuditRows(report->model()->rowKey(r - 1), report->model()->rowKey(r), kColumnDate), 0);
    EXPECT_EQ(report->selectedKeys(), (std::vector<std::int32_t>{report->model()->rowKey(0)}));
}

TEST_F(ReportCommandsTest, RefreshTakesNewRecordsInTheSortOrder) {
    writeSmallLog();
    startApp(0);
    ReportWindow* report = openReport();
    ASSERT_NE(report, nullptr);
    report->model()->setColumns({kColumnUser, kColumnData1});
    ASSERT_TRUE(report->model()->sortByColumnId(kColumnData1));
    {
        AuditLogWriter w;
        w.at({2021, 5, 3, 7, 0, 0});
        w.logon("cid");
        // In text order "/aaa" comes before paths such as /usr/bin/editor, so new rows merely put
        // at the end of the table would fail the order check below.
        w.add(27, "/aaa");
        ASSERT_TRUE(w.flush());
    }
    ASSERT_TRUE(frame()->runCommand(kCmdRefresh));
    // The five old records and the two just written, a logon and an update.
    ASSERT_EQ(report->model()->rowCount(), 7);
    EXPECT_EQ(report->model()->columnIds(), (std::vector<std::uint32_t>{kColumnUser, kColumnData1}));
    EXPECT_EQ(report->model()->sortedColumnId(), kColumnData1);
    // The rows stand in Data 1 order, the new ones among the old.
    const CHvAuditDoc& doc = report->model()->document();
    for (int r = 1; r < 7; ++r)
        EXPECT_LE(
            doc.CompareAuditRows(report->model()->rowKey(r - 1), report->model()->rowKey(r), kColumnData1), 0)
            << r;
}

TEST_F(ReportCommandsTest, ClearLogNeedsTheRightOfTheUserLoggedOnNow) {
    writeSmallLog();
    startApp(0);
    ReportWindow* report = openReport();
    ASSERT_NE(report, nullptr);
    frame()->updateCommandUi();
    EXPECT_FALSE(frame()->action(kCmdClearLog)->isEnabled());
    // Run anyway (as a key press racing the menu would): refused, nothing
    // asked, the log kept.
    report->OnClearLog();
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "The user logged on now may not clear the audit log.");
    EXPECT_EQ(boxes.shown()[0].caption, "Clear Audit log");
    // Refresh reads the log again, so five rows here show that the log itself was kept and not
    // just the rows already in the window.
    ASSERT_TRUE(frame()->runCommand(kCmdRefresh));
    EXPECT_EQ(report->model()->rowCount(), 5);
}

TEST_F(ReportCommandsTest, ClearLogCancelOkAndALaterUserWithoutTheRight) {
    writeSmallLog();
    startApp(kRightClearAuditLog);
    ReportWindow* first = openReport();
    // Two windows on the same log, so that the test can tell which of them a clear refreshes.
    ReportWindow* second = openReport();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(first, second);
    frame()->updateCommandUi();
    EXPECT_TRUE(frame()->action(kCmdClearLog)->isEnabled());

    // Cancel: nothing.
    boxes.answer(osv::win::kIdCancel);
    first->OnClearLog();
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text,
              "Warning, this will clear all of the entries in the audit log. Continue?");
    EXPECT_EQ(boxes.shown()[0].caption, "Clear Audit log");
    // The mask leaves only the choice of buttons, so an icon or default button in the style does
    // not affect the check.
    EXPECT_EQ(boxes.shown()[0].style & osv::win::kMbTypeMask, osv::win::kMbOkCancel);
    EXPECT_EQ(first->model()->rowCount(), 5);

    // OK: the log holds one record naming the current user (a record no
    // report category shows); only this window is refreshed.
    boxes.answer(osv::win::kIdOk);
    first->OnClearLog();
    // Only the warning was added. A clear that succeeds shows no second box.
    EXPECT_EQ(boxes.shown().size(), 2u);
    EXPECT_EQ(first->model()->rowCount(), 0);
    EXPECT_EQ(second->model()->rowCount(), 5);
    {
        // The log is read directly because the one record left in it does not appear in a report.
        CTrelmark log;
        ASSERT_TRUE(log.OpenFile(auditLogPath().c_str()));
        std::vector<std::pair<int, std::string>> records;
        HV_AUDITINFO record;
        while (log.ReadAuditRecord(&record)) records.emplace_back(record.code, record.user);
        log.CloseFile();
        // The name is bob, whom writeSmallLog logged on last, although the fake logon gives the
        // program's user as ann.
        EXPECT_EQ(records, (std::vector<std::pair<int, std::string>>{{58, "bob"}}));
    }

    // Another user logs on who does not hold the right: refused.
    writeSmallLog();
    // The user changes while both windows stay open, so a right looked up once at the start or
    // when the window opened would wrongly let this clear through.
    logon->setUser(ViewerUser{"cid", 4001, 0});
    second->OnClearLog();
    ASSERT_EQ(boxes.shown().size(), 3u);
    EXPECT_EQ(boxes.shown()[2].text, "The user logged on now may not clear the audit log.");
    // The five records written since stay.
    ASSERT_TRUE(second->onCommand(kCmdRefresh));
    EXPECT_EQ(second->model()->rowCount(), 5);
    // Nobody logged on: refused too.
    logon->setUser(std::nullopt);
    second->OnClearLog();
    EXPECT_EQ(boxes.shown().size(), 4u);
}

}  // namespace

namespace {

TEST_F(ReportCommandsTest, AClearThatFailsSaysSoAndKeepsTheReport) {
    writeSmallLog();
    startApp(kRightClearAuditLog);
    ReportWindow* report = openReport();
    ASSERT_NE(report, nullptr);
    // Another holder of the log (the collection agent copying it) keeps the
    // log mutex past the library's wait.
    osv::trelmark::testing::LogHolder holder;
    // Without the lock in other hands the clear would succeed and the test would prove nothing.
    ASSERT_TRUE(holder.held());
    boxes.answer(osv::win::kIdOk);
    report->OnClearLog();
    // Released before the Refresh below, which has to read the log.
    holder.release();
    // The first box is the warning, answered with OK, and the second reports the failure.
    ASSERT_EQ(boxes.shown().size(), 2u);
    EXPECT_EQ(boxes.shown()[1].text, "Audit log reset failed.");
    EXPECT_EQ(boxes.shown()[1].caption, "Clear Audit log");
    // Checked before and after the Refresh: first that the window kept its rows, then that the log
    // kept its records.
    EXPECT_EQ(report->model()->rowCount(), 5);
    ASSERT_TRUE(frame()->runCommand(kCmdRefresh));
    EXPECT_EQ(report->model()->rowCount(), 5);
}

}  // namespace

namespace {

// Adds a log big enough that loading takes many steps, so a test can act in the middle of one.
class ReportFillTest : public ReportCommandsTest {
  protected:
    // A log of `n` program runs of ann, every one shown.
    static void writeLargeLog(int n) {
        AuditLogWriter w;
        w.at({2021, 5, 1, 8, 0, 0});
        w.logon("ann");
        // The paths repeat after 97 records, so in Data 1 order records from all over the log
        // stand together and the sort differs from the log order. With the logon the log holds n +
        // 1 records. A failed ASSERT ends only this helper, so tests check the row count where it
        // matters.
        for (int i = 0; i < n; ++i) ASSERT_TRUE(w.add(27, "/f" + std::to_string(i % 97)));
        ASSERT_TRUE(w.flush());
    }
};

TEST_F(ReportFillTest, CancelKeepsTheRowsAddedAndCommandsWaitForTheFill) {
    writeLargeLog(200000);
    startApp(kRightClearAuditLog);
    ReportWindow* report = openReport();
    ASSERT_NE(report, nullptr);
    ASSERT_EQ(report->model()->rowCount(), 200001);
    ASSERT_TRUE(report->model()->sortByColumnId(kColumnData1));
    // No delay before the progress dialog, so it is already up when the timer below fires.
    report->setProgressDelay(0);
    // At the first look at waiting events: the dialog is up, the commands
    // that would change what the fill reads are off, then Cancel.
    bool looked = false;
    // A zero timer runs only when events are next processed. Nothing does that before the Refresh
    // below, so the lambda runs inside that command, while the fill is under way.
    QTimer::singleShot(0, report, [&] {
        looked = true;
        EXPECT_TRUE(report->filling());
        for (std::uint32_t id :
             {kCmdRefresh, kCmdFields, kCmdResetColumns, kCmdClearLog, kCmdSort, kCmdPrint, kCmdPrintPreview})
            EXPECT_FALSE(report->handles(id)) << id;
        // Copy only reads rows already in the table, so it stays available during the fill.
        EXPECT_TRUE(report->handles(kCmdCopy));
        EXPECT_FALSE(report->button(kIdcRefreshButton)->isEnabled());
        EXPECT_FALSE(report->button(kIdcFieldsButton)->isEnabled());
        auto* progress = report->findChild<CLoadProgressDlg*>();
        ASSERT_NE(progress, nullptr);
        EXPECT_EQ(progress->steps(), 200001);
        // The bar moves a record at a time and lets events through at each.
        EXPECT_GE(progress->value(), 1);
        EXPECT_LE(progress->value(), static_cast<long>(ReportWindow::kFillChunk));
        QTest::mouseClick(progress->cancelButton(), Qt::LeftButton);
    });
    // The command counts as run even though the fill is cancelled partway.
    ASSERT_TRUE(frame()->runCommand(kCmdRefresh));
    EXPECT_TRUE(looked);
    EXPECT_FALSE(report->filling());
    // The rows of the first step, in the order of the sort column.
    const int rows = report->model()->rowCount();
    // Cancel is pressed with the bar anywhere from 1 to kFillChunk, yet the count is exactly
    // kFillChunk: the fill finishes its chunk and stops at the boundary.
    EXPECT_EQ(rows, static_cast<int>(ReportWindow::kFillChunk));
    const CHvAuditDoc& doc = report->model()->document();
    // ASSERT stops at the first pair out of order, where EXPECT could report thousands of them.
    for (int r = 1; r < rows; ++r)
        ASSERT_LE(
            doc.CompareAuditRows(report->model()->rowKey(r - 1), report->model()->rowKey(r), kColumnData1),
            0);
    EXPECT_EQ(report->findChild<CLoadProgressDlg*>(), nullptr);
    EXPECT_TRUE(report->handles(kCmdRefresh));
    EXPECT_TRUE(report->button(kIdcRefreshButton)->isEnabled());
    // Refresh again, uninterrupted: the report whole.
    ASSERT_TRUE(frame()->runCommand(kCmdRefresh));
    EXPECT_EQ(report->model()->rowCount(), 200001);
}

TEST_F(ReportFillTest, ClosingTheWindowStopsTheFillFirst) {
    writeLargeLog(50000);
    startApp(0);
    ReportWindow* report = openReport();
    ASSERT_NE(report, nullptr);
    // Becomes null if the window is deleted, which may happen once the delayed close goes through.
    // The plain pointer would not tell.
    QPointer<ReportWindow> window = report;
    bool asked = false;
    QTimer::singleShot(0, report, [&] {
        asked = true;
        EXPECT_FALSE(report->close());  // refused while filling; closes after
    });
    ASSERT_TRUE(frame()->runCommand(kCmdRefresh));
    EXPECT_TRUE(asked);
    // Fewer than the 50000 added records plus the logon, so the close request cut the fill short.
    EXPECT_LT(report->model()->rowCount(), 50001);
    // The close happens later, from the event loop. This waits up to 50 times 10 ms, half a
    // second, and tests the pointer before using it because the window may be gone.
    for (int i = 0; i < 50 && window && window->isVisible(); ++i) QTest::qWait(10);
    EXPECT_TRUE(!window || !window->isVisible());
}

}  // namespace

namespace {

TEST_F(ReportCommandsTest, ColumnsFitTheirLongestTextAndAreMeasuredOncePerLayout) {
    {
        AuditLogWriter w;
        w.at({2021, 5, 1, 8, 0, 0});
        w.logon("ann");
        w.add(27, "/a/very/long/path/that/is/wider/than/any/heading/of/the/report.txt");
        ASSERT_TRUE(w.flush());
    }
    startApp(0);
    ReportWindow* report = openReport();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->widthsComputed(), 1);
    const QFontMetrics metrics(report->table()->font());
    // Section 5, counted from zero, is Data 1 in the default layout.
    const int data1 = report->table()->horizontalHeader()->sectionSize(5);
    // The expected width is the longest text in the table's own font plus three average characters
    // of margin.
    EXPECT_EQ(data1, metrics.horizontalAdvance(
                         "/a/very/long/path/that/is/wider/than/any/heading/of/the/report.txt") +
                         3 * metrics.averageCharWidth());
    // A resize or the same layout again reuses the widths; a new load
    // measures again.
    report->SizeColumns();
    report->resize(report->size() + QSize(40, 40));
    // The default columns are already in place, so this resets to the same layout and must not
    // measure again.
    ASSERT_TRUE(frame()->runCommand(kCmdResetColumns));
    EXPECT_EQ(report->widthsComputed(), 1);
    // The records are the same as before, but a new load always counts as a reason to measure, so
    // the counter goes to 2.
    ASSERT_TRUE(frame()->runCommand(kCmdRefresh));
    EXPECT_EQ(report->widthsComputed(), 2);
}

}  // namespace

namespace {

TEST_F(ReportFillTest, ScrollingToTheBottomAsksOnlyForTheRowsShown) {
    writeLargeLog(200000);
    startApp(0);
    ReportWindow* report = openReport();
    ASSERT_NE(report, nullptr);
    // The window has to be on screen, or the table would have no real height and would paint
    // nothing.
    ASSERT_TRUE(osv::ui::testing::showAndActivate(frame()));
    QApplication::processEvents();
    // The counter runs on from the first painting, which the processEvents call above has let
    // finish, so only the difference belongs to the scroll.
    const std::uint64_t before = report->model()->textsFormed();
    report->table()->scrollToBottom();
    QApplication::processEvents();
    report->table()->viewport()->repaint();
    const std::uint64_t asked = report->model()->textsFormed() - before;
    // A few screens of rows at most, of seven columns each.
    const int rowsShown =
        report->table()->viewport()->height() / report->table()->verticalHeader()->defaultSectionSize() + 1;
    // Shows that the table did paint after the scroll. With no texts formed, the upper limit below
    // would hold without meaning anything.
    EXPECT_GT(asked, 0u);
    // With 10 full rows in view, rowsShown is 11 and the limit 4 * 11 * 7 = 308 texts, against
    // 1400007 for all 200001 rows.
    EXPECT_LE(asked, static_cast<std::uint64_t>(4 * rowsShown * 7));
    // The last row counted from zero, found at the bottom pixel of the view, so the scroll did
    // reach the end.
    EXPECT_EQ(report->table()->rowAt(report->table()->viewport()->height() - 1), 200000);
}

}  // namespace

namespace {

TEST_F(ReportCommandsTest, ACopyTheClipboardDoesNotTakeSaysSo) {
    writeSmallLog();
    startApp(0);
    ReportWindow* report = openReport();
    ASSERT_NE(report, nullptr);
    QString offered;
    // Stands in for the real clipboard: it keeps the text it is offered and returns false, which
    // tells the window that the copy was not taken.
    report->setClipboardWriter([&](const QString& text) {
        offered = text;
        return false;
    });
    selectRows(report, {0});
    ASSERT_TRUE(frame()->runCommand(kCmdCopy));
    // Seven cells with six tabs. Data 1 and Data 2 are empty for a logon, which leaves two tabs
    // before the line end.
    EXPECT_EQ(offered.toStdString(), "ann\tLogon\tSuccess\t5/1/21\t8:00am\t\t\r\n");
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "The selected rows could not be put on the Clipboard.");
    EXPECT_EQ(boxes.shown()[0].caption, "Ostrival Audit Viewer");
}

}  // namespace

namespace {

TEST_F(ReportCommandsTest, TheButtonStripFollowsTheSelectionAndRunsItsCommands) {
    writeSmallLog();
    startApp(0);
    ReportWindow* report = openReport();
    ASSERT_NE(report, nullptr);
    const std::pair<std::uint32_t, const char*> captions[] = {{kIdcDetailButton, "Detail"},
                                                              {kIdcFieldsButton, "Fields"},
                                                              {kIdcRefreshButton, "Refresh"},
                                                              {kIdcHelpButton, "Help"}};
    for (const auto& [id, caption] : captions) {
        ASSERT_NE(report->button(id), nullptr) << id;
        EXPECT_EQ(report->button(id)->text().toStdString(), caption);
    }
    struct Case {
        // The list refers to an array that lives as long as this member only because the braces
        // below initialise it directly. Passing the list through a constructor would leave it
        // dangling.
        std::initializer_list<int> rows;
        bool detail;
    };
    // One row, none, two, and the last row alone. The last case also leaves one row selected,
    // which the click on Detail further down needs.
    const Case cases[] = {{{0}, true}, {{}, false}, {{0, 3}, false}, {{4}, true}};
    for (const Case& c : cases) {
        selectRows(report, c.rows);
        EXPECT_EQ(report->button(kIdcDetailButton)->isEnabled(), c.detail) << c.rows.size();
    }
    // Detail opens the entry of the selected row.
    bool shown = false;
    whenModal<CLogEntryDlg>([&](CLogEntryDlg* d) {
        shown = true;
        d->reject();
    });
    // click() returns only after the entry dialog is closed, so shown is already set when it is
    // checked.
    report->button(kIdcDetailButton)->click();
    EXPECT_TRUE(shown);
    // Refresh takes what was added since.
    {
        AuditLogWriter w;
        w.at({2021, 5, 3, 9, 0, 0});
        w.logon("cat");
        ASSERT_TRUE(w.flush());
    }
    report->button(kIdcRefreshButton)->click();
    EXPECT_EQ(report->model()->rowCount(), 6);
    // Help opens the view's own topic.
    help.clear();
    report->button(kIdcHelpButton)->click();
    EXPECT_EQ(help.topics(), std::vector<std::uint32_t>{kHelpReportView});
}

TEST_F(ReportCommandsTest, HelpForEachPartOfTheView) {
    writeSmallLog();
    startApp(0);
    ReportWindow* report = openReport();
    ASSERT_NE(report, nullptr);
    // Keyboard focus needs an active window, and F1 goes by the control that has it.
    ASSERT_TRUE(osv::ui::testing::showAndActivate(frame()));
    QHeaderView* header = report->table()->horizontalHeader();
    // F1 on the control with the focus.
    const std::pair<QWidget*, std::uint32_t> keys[] = {
        {report->table(), kIdcReportTable},
        {report->button(kIdcFieldsButton), kIdcFieldsButton},
        {report->button(kIdcRefreshButton), kIdcRefreshButton},
        {report->button(kIdcHelpButton), kHelpReportView},
    };
    // The table and two of the buttons answer with their own ids, while the Help button answers
    // with the topic of the whole view.
    for (const auto& [widget, topic] : keys) {
        help.clear();
        widget->setFocus();
        QTest::keyClick(widget, Qt::Key_F1);
        EXPECT_EQ(help.topics(), std::vector<std::uint32_t>{topic}) << topic;
    }
    // "What's This?" from the right button: the rows, and each heading by
    // its column.
    const auto whatsThis = [&](QWidget* over, QPoint at) {
        help.clear();
        // The event is sent to the report and not to the widget under the point, so the point is
        // turned into the report's coordinates and the report has to work out which part lies
        // there.
        const QPoint inView = over->mapTo(report, at);
        QContextMenuEvent event(QContextMenuEvent::Mouse, inView, report->mapToGlobal(inView));
        QApplication::sendEvent(report, &event);
        auto* menu = report->findChild<QMenu*>("whatsThisMenu");
        // With no menu the list comes back empty, so the comparison fails cleanly and nothing is
        // read through a null pointer.
        if (!menu || menu->actions().isEmpty()) return std::vector<std::uint32_t>{};
        menu->actions().front()->trigger();
        // Deleted after its action has run, so the next search by name cannot find this old menu.
        delete menu;
        return help.topics();
    };
    EXPECT_EQ(whatsThis(report->table()->viewport(), {5, 5}), std::vector<std::uint32_t>{kIdcReportRows});
    for (int section = 0; section < 3; ++section) {
        // Three pixels inside the left edge and halfway down, clear of the border between two
        // headings.
        const QPoint at(header->sectionViewportPosition(section) + 3, header->height() / 2);
        EXPECT_EQ(whatsThis(header->viewport(), at), std::vector<std::uint32_t>{kDefaultColumns[section]})
            << section;
    }
    // The table of help pairs: every part its own number.
    std::vector<std::uint32_t> ids;
    for (const auto& pair : reportViewHelp()) {
        EXPECT_EQ(pair.controlId, pair.topic);
        ids.push_back(pair.controlId);
    }
    // Sorted so that the order of the table does not matter. A missing, extra or repeated id still
    // makes the lists differ.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{1062, 1085, 1086, 1087, 4096, 61441, 61442, 61443, 61444,
                                               61445, 61446, 61447}));
}

}  // namespace
