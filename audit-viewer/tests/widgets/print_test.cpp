// Printing a report: the print dialog's option tab, real prints to PDF read
// back with the poppler tools (pages, text per page, pictures of the pages),
// page setup, and the preview. The PDFs and pictures stay under the build
// folder (audit-viewer/print-samples/) for people to look at.
#include <QCheckBox>
#include <QImage>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "audit-viewer/column_ids.h"
#include "audit-viewer/testing/fake_logon.h"
#include "audit-viewer/tests/widgets/viewer_ui_test.h"
#include "audit-viewer/ui/audit_print_dlg.h"
#include "audit-viewer/ui/audit_viewer_app.h"
#include "audit-viewer/ui/main_frame.h"
#include "audit-viewer/ui/report_options_dlg.h"
#include "audit-viewer/ui/report_window.h"
#include "audit-viewer/viewer_ids.h"
#include "platform/ui/print_runner.h"

using namespace osv::tesslor;
using namespace osv::tesslor::testing;
using osv::ui::testing::findById;
namespace fs = std::filesystem;

namespace {

// The folder comes from the build as a macro. SetUp() creates it, so the helpers can count on it
// being there.
const fs::path kSamples = OSV_PRINT_SAMPLES;

// Runs a shell command and gathers what it writes to standard output. The exit status is not
// passed on and a pipe that can't be opened gives an empty string, so callers judge success by the
// text alone.
std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

bool haveTool(const char* tool) {
    // `command -v` prints where the tool was found, which contains its name, and prints nothing on
    // standard output when there is no such tool.
    return commandOutput(std::string("command -v ") + tool + " 2>/dev/null").find(tool) != std::string::npos;
}

int pdfPages(const fs::path& pdf) {
    const std::string info = commandOutput("pdfinfo '" + pdf.string() + "' 2>/dev/null");
    const auto at = info.find("Pages:");
    // Six is the length of "Pages:", and stoi() skips the blanks that follow. A missing or
    // unreadable PDF has no such line and gives -1, which matches no page count a test expects.
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

std::string pdfPageText(const fs::path& pdf, int page) {
    const std::string p = std::to_string(page);
    // First and last page are the same, so just this page is read, counted from 1. The lone dash
    // sends the text to standard output instead of a file.
    return commandOutput("pdftotext -f " + p + " -l " + p + " '" + pdf.string() + "' - 2>/dev/null");
}

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    // The search goes on behind each match, so overlapping matches count once. `what` must not be
    // empty, or the position would never move on.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Page `page` at 300 dpi without smoothing, so that the heading shading is
// exactly RGB 192, 192, 192 and a line is one black dot wide.
QImage pagePicture(const fs::path& pdf, int page) {
    // The picture is written beside the PDF under the same name, for example "portrait-page1.png"
    // for page 1 of "portrait.pdf".
    const std::string base = (pdf.parent_path() / pdf.stem()).string() + "-page" + std::to_string(page);
    const std::string p = std::to_string(page);
    // With -singlefile the tool adds only ".png" to the base name and no page number, which is why
    // the name read below can be built in advance.
    commandOutput("pdftoppm -r 300 -aa no -aaVector no -png -singlefile -f " + p + " -l " + p + " '" +
                  pdf.string() + "' '" + base + "' 2>/dev/null");
    return QImage(QString::fromStdString(base + ".png"));
}

// What look() measures on a page. The rows stay at -1 when no grey was found, so greyPixels has to
// be checked before the distance between top and bottom means anything.
struct Picture {
    int greyPixels = 0;
    int greyTop = -1;
    int greyBottom = -1;
    int lines = 0;  // horizontal lines at least a quarter of the page wide
};

Picture look(const QImage& image) {
    Picture p;
    bool previousWasLine = false;
    // In this format each dot is one QRgb, which is what makes reading the scan line through the
    // cast below valid.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        int run = 0;
        int longest = 0;
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb c = line[x];
            if (qRed(c) == 192 && qGreen(c) == 192 && qBlue(c) == 192) {
                ++p.greyPixels;
                // Rows are visited from top to bottom, so the first hit fixes the top and the
                // latest hit is the bottom.
                if (p.greyTop < 0) p.greyTop = y;
                p.greyBottom = y;
            }
            // Counts dark dots in a row and starts again at the first light one. The limit of 100
            // lies well below 192, so the grey shading never counts as a line, and letters are too
            // narrow to reach a quarter of the page.
            run = qGray(c) < 100 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        // A line may cover two rows of dots.
        const bool isLine = longest >= rgb.width() / 4;
        // Only the step from no line to line is counted, so a line on rows 10 and 11 counts once.
        // A letter page in portrait is 8.5 * 300 = 2550 dots wide, so a run of 637 dots is enough.
        if (isLine && !previousWasLine) ++p.lines;
        previousWasLine = isLine;
    }
    return p;
}

// Tests start the real application, open a report and print it through the frame's command. A
// handler stands in for the person at the print dialog: it hands the dialog to onDialog, where a
// test sets options and decides between OK and Cancel.
class PrintTest : public ViewerUiTest {
  protected:
    void SetUp() override {
        ViewerUiTest::SetUp();
        if (!haveTool("pdfinfo") || !haveTool("pdftotext") || !haveTool("pdftoppm"))
            GTEST_SKIP() << "poppler-utils is not installed (scripts/setup)";
        fs::create_directories(kSamples);
        // The printer is shared by the whole process and keeps its settings, such as the landscape
        // pages and the page range that one test sets. Each test therefore starts by putting them
        // all back.
        QPrinter& printer = osv::ui::applicationPrinter();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setPageSize(QPageSize(QPageSize::Letter));
        printer.setPageOrientation(QPageLayout::Portrait);
        printer.setPrintRange(QPrinter::AllPages);
        printer.setFromTo(0, 0);
        // True stands for OK and false for Cancel. Without an onDialog the dialog is simply
        // accepted.
        previousDialogs_ = osv::ui::setPrintDialogHandler([this](QPrintDialog& d) {
            ++dialogsShown;
            auto* dialog = dynamic_cast<CAuditPrintDlg*>(&d);
            EXPECT_NE(dialog, nullptr);
            // The check above records the failure but does not stop, so the handler must leave
            // before using the pointer.
            if (!dialog) return false;
            if (onDialog) return onDialog(*dialog);
            return true;
        });
    }
    void TearDown() override {
        // The handler captured this fixture, so the earlier one goes back before the fixture is
        // destroyed. The application then closes while the base fixture is still in place.
        osv::ui::setPrintDialogHandler(std::move(previousDialogs_));
        app.reset();
        ViewerUiTest::TearDown();
    }

    void startApp() {
        auto fake = std::make_unique<FakeLogon>(calls, true, ViewerUser{"ann", 4001, 0});
        app = std::make_unique<CAuditViewerApp>(std::move(fake));
        // Starting up asks for the report options. Cancelling them leaves the application without
        // a report, so each test opens its own with openReport(). The handler has to be in place
        // before InitInstance().
        whenModal<CReportOptionsDlg>([](CReportOptionsDlg* d) {
            QTest::mouseClick(findById<QPushButton>(d, kIdCancel), Qt::LeftButton);
        });
        ASSERT_TRUE(app->InitInstance());
    }
    // Accepts the options as they are offered, so the report covers what the dialog proposes. The
    // result can be null when no report came up, which is why the tests check it first.
    ReportWindow* openReport() {
        whenModal<CReportOptionsDlg>(
            [](CReportOptionsDlg* d) { QTest::mouseClick(findById<QPushButton>(d, kIdOk), Qt::LeftButton); });
        EXPECT_TRUE(frame()->runCommand(kCmdFileNew));
        return frame()->currentReport();
    }
    CMainFrame* frame() { return app->mainFrame(); }

    // ann's logon and `rows` program runs, each with its own marker
    // "mk0001"... in a long Data 1, so that the seven columns are
    // wider than the paper.
    static void writeMarkedLog(int rows) {
        AuditLogWriter w;
        w.at({2021, 5, 1, 8, 0, 0});
        w.logon("ann");
        for (int i = 1; i <= rows; ++i) {
            char marker[16];
            // Four digits each time, so that no marker is part of another one. Without the zeros,
            // "mk1" would also be found in "mk10" and the counts would be wrong.
            std::snprintf(marker, sizeof marker, "mk%04d", i);
            w.advance(std::chrono::seconds(30));
            ASSERT_TRUE(
                w.add(27,
                      std::string("/home/ann/") + marker +
                          "/reports/quarterly/finance/department/archive/2021/summary-of-the-quarter.txt",
                      "/srv/share/archive/department/finance/backups/copy.txt"));
        }
        ASSERT_TRUE(w.flush());
    }

    // Prints the report to `name`.pdf with the option tab set by `set`.
    fs::path print(const std::string& name, std::function<void(CAuditPrintDlg&)> set = {}) {
        const fs::path pdf = kSamples / (name + ".pdf");
        // A PDF from an earlier run would otherwise pass for the result if this print wrote
        // nothing.
        fs::remove(pdf);
        osv::ui::applicationPrinter().setOutputFileName(QString::fromStdString(pdf.string()));
        // `set` is captured by value, because the handler stays in onDialog after this method has
        // returned.
        onDialog = [set](CAuditPrintDlg& d) {
            if (set) set(d);
            return true;
        };
        // The command also returns true when the print is cancelled or fails, so callers have to
        // look at the PDF itself.
        EXPECT_TRUE(frame()->runCommand(kCmdPrint));
        return pdf;
    }
    static void check(CAuditPrintDlg& d, std::uint32_t id) {
        // A click flips the box, so a second call for the same id turns it off again. It relies on
        // each print dialog starting with its boxes unchecked.
        findById<QCheckBox>(d.optionTab(), id)->click();
    }

    LogonCalls calls;
    std::unique_ptr<CAuditViewerApp> app;
    int dialogsShown = 0;
    std::function<bool(CAuditPrintDlg&)> onDialog;

  private:
    osv::ui::PrintDialogHandler previousDialogs_;
};

TEST_F(PrintTest, TheOptionTabAndCancel) {
    writeSmallLog();
    startApp();
    ReportWindow* report = openReport();
    ASSERT_NE(report, nullptr);
    // Set inside the handler and checked afterwards. If the dialog never came up, none of the
    // checks in it would run, and the test would pass without this.
    bool looked = false;
    onDialog = [&](CAuditPrintDlg& d) {
        looked = true;
        auto* header = findById<QLineEdit>(d.optionTab(), kIdcPrintHeader);
        EXPECT_EQ(header->text().toStdString(), "Ostrival Audit Log");
        EXPECT_EQ(header->maxLength(), 79);
        for (std::uint32_t id : {kIdcPrintSelectedRange, kIdcPrintGridLines, kIdcPrintShading,
                                 kIdcPrintSubtotal, kIdcPrintOnlySubtotals})
            EXPECT_FALSE(findById<QCheckBox>(d.optionTab(), id)->isChecked()) << id;
        auto* only = findById<QCheckBox>(d.optionTab(), kIdcPrintOnlySubtotals);
        // "Only subtotals" makes sense only together with subtotals, so its box is off until the
        // other one is checked.
        EXPECT_FALSE(only->isEnabled());
        check(d, kIdcPrintSubtotal);
        EXPECT_TRUE(only->isEnabled());
        only->click();
        EXPECT_TRUE(d.printOptions().onlySubtotals);
        check(d, kIdcPrintSubtotal);
        EXPECT_FALSE(only->isEnabled());
        // Left checked but off with its subtotals.
        EXPECT_FALSE(d.printOptions().onlySubtotals);
        EXPECT_FALSE(d.testOption(QAbstractPrintDialog::PrintSelection));
        EXPECT_EQ(d.maxPage(), 65535);
        return false;  // Cancel
    };
    const fs::path pdf = kSamples / "cancelled.pdf";
    // Removed first, so that finding no file afterwards proves that the cancelled print wrote
    // none.
    fs::remove(pdf);
    osv::ui::applicationPrinter().setOutputFileName(QString::fromStdString(pdf.string()));
    ASSERT_TRUE(frame()->runCommand(kCmdPrint));
    EXPECT_TRUE(looked);
    EXPECT_FALSE(fs::exists(pdf));
    EXPECT_TRUE(boxes.shown().empty()) << "a cancelled print says nothing";

    // OK, but the printer's file cannot be made: the print says it failed.
    const fs::path nowhere = kSamples / "no-such-folder" / "report.pdf";
    osv::ui::applicationPrinter().setOutputFileName(QString::fromStdString(nowhere.string()));
    onDialog = [](CAuditPrintDlg&) { return true; };
    ASSERT_TRUE(frame()->runCommand(kCmdPrint));
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "The report could not be printed.");
}

TEST_F(PrintTest, TheOptionTabAndThePreviewArePictured) {
    writeMarkedLog(40);
    startApp();
    ReportWindow* report = openReport();
    ASSERT_NE(report, nullptr);
    bool pictured = false;
    onDialog = [&](CAuditPrintDlg& d) {
        d.show();
        // The printing system's dialog keeps its option tabs folded away.
        for (QPushButton* b : d.findChildren<QPushButton*>())
            if (b->text().contains("Options")) b->click();
        // A page of a QTabWidget sits in an inner stacked widget, so the tab widget itself is two
        // parents up.
        if (auto* tabs = qobject_cast<QTabWidget*>(d.optionTab()->parentWidget()->parentWidget()))
            tabs->setCurrentWidget(d.optionTab());
        // Lets the dialog lay itself out and paint before the picture is taken.
        QApplication::processEvents();
        EXPECT_TRUE(osv::ui::testing::checkMnemonics(d.optionTab()).empty());
        pictured = !osv::ui::testing::saveScreenshot(&d, "tesslor/print-options").empty();
        d.hide();
        // Cancels, since only the picture is wanted and not a PDF.
        return false;
    };
    ASSERT_TRUE(frame()->runCommand(kCmdPrint));
    EXPECT_TRUE(pictured);
    auto previous = osv::ui::setPreviewHandler([](osv::ui::PrintPreviewDialog& d) {
        d.show();
        QApplication::processEvents();
        EXPECT_FALSE(osv::ui::testing::saveScreenshot(&d, "tesslor/print-preview").empty());
        d.reject();
    });
    ASSERT_TRUE(frame()->runCommand(kCmdPrintPreview));
    // The handler is shared outside this test, so the earlier one is put back at once.
    osv::ui::setPreviewHandler(std::move(previous));
}

// Prints the same rows with different columns and options, then compares each PDF with the page
// plan of that print: number of pages, text on each page, and the shading and lines on page 1.
TEST_F(PrintTest, PrintedPagesAsPlanned) {
    writeMarkedLog(150);
    startApp();
    ReportWindow* report = openReport();
    ASSERT_NE(report, nullptr);
    // 150 program runs and the logon before them.
    ASSERT_EQ(report->model()->rowCount(), 151);

    // `set` checks the options. `grey` and `rowLines` say what the picture of the first page must
    // then show.
    struct Case {
        const char* name;
        bool narrow;  // User Name and Data 1 only
        std::function<void(CAuditPrintDlg&)> set;
        bool grey;
        bool rowLines;
    };
    const Case cases[] = {
        {"narrow-grid-shading", true,
         [](CAuditPrintDlg& d) { check(d, kIdcPrintGridLines), check(d, kIdcPrintShading); }, true, true},
        {"narrow-shading-only", true, [](CAuditPrintDlg& d) { check(d, kIdcPrintShading); }, true, false},
        {"narrow-grid-only", true, [](CAuditPrintDlg& d) { check(d, kIdcPrintGridLines); }, false, true},
        {"narrow-plain", true, {}, false, false},
        {"wide-bands", false,
         [](CAuditPrintDlg& d) { check(d, kIdcPrintGridLines), check(d, kIdcPrintShading); }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two columns fit across the paper. The default columns don't, so the rows are split into
        // bands of columns that go on separate pages.
        if (c.narrow)
            report->model()->setColumns({kColumnUser, kColumnData1});
        else
            report->model()->setColumns(
                std::vector<std::uint32_t>(kDefaultColumns.begin(), kDefaultColumns.end()));
        ASSERT_TRUE(report->model()->sortByColumnId(kColumnUser));
        const fs::path pdf = print(c.name, c.set);
        // The plan is that of the latest print, so it is read after print(). It has one entry for
        // each page, with the row and column at which that page starts.
        const auto& plan = report->printSteps().lastPlan();
        ASSERT_GT(plan.size(), 1u);
        ASSERT_EQ(pdfPages(pdf), static_cast<int>(plan.size()));
        if (!c.narrow) {
            // A page that starts after column 0 proves that the wide report was really split.
            EXPECT_TRUE(std::any_of(plan.begin(), plan.end(), [](auto& p) { return p.firstColumn > 0; }));
        }
        // Counts each marker over all pages together. A row lost at a page break gives 0 and a
        // repeated one gives 2. Adding even a count of 0 creates the entry, so missing markers are
        // caught as well.
        std::map<std::string, int> markers;
        for (int p = 1; p <= static_cast<int>(plan.size()); ++p) {
            const std::string text = pdfPageText(pdf, p);
            EXPECT_EQ(occurrences(text, "Ostrival Audit Log"), 1) << "page " << p;
            // The heading "User Name" belongs to the first column, so it is expected only on pages
            // whose band starts there. Pages count from 1 and the plan from 0.
            if (plan[static_cast<std::size_t>(p - 1)].firstColumn == 0) {
                EXPECT_EQ(occurrences(text, "User Name"), 1);
            }
            for (int i = 1; i <= 150; ++i) {
                char marker[16];
                std::snprintf(marker, sizeof marker, "mk%04d", i);
                markers[marker] += occurrences(text, marker);
            }
        }
        for (const auto& [marker, count] : markers) EXPECT_EQ(count, 1) << marker;
        const Picture first = look(pagePicture(pdf, 1));
        if (c.grey) {
            EXPECT_GT(first.greyPixels, 1000);
            // One heading row of 38/300 inch and its leading.
            EXPECT_LT(first.greyBottom - first.greyTop, 60);
        } else {
            EXPECT_EQ(first.greyPixels, 0);
        }
        // Page 1 starts at row 0, so the first row of the next page with new rows is the number of
        // rows on page 1. If page 2 shows the same rows in a second band, that is page 3.
        const int rowsOnPage =
            static_cast<int>(plan[1].firstColumn == 0 ? plan[1].firstRow : plan[2].firstRow);
        if (c.rowLines) {
            // Each row needs at least one line of its own. Without grid lines a plain page has
            // none at all, and a shaded one may have two at most.
            EXPECT_GE(first.lines, rowsOnPage);
        } else {
            EXPECT_LE(first.lines, c.grey ? 2 : 0);
        }
    }
}

TEST_F(PrintTest, SubtotalsAndARangeOfPages) {
    {
        // In a block of its own, so the writer is gone before the application opens the log.
        AuditLogWriter w;
        w.at({2021, 5, 1, 8, 0, 0});
        w.logon("userA");
        w.add(27, "/a");
        w.logon("userB");
        ASSERT_TRUE(w.flush());
    }
    startApp();
    ReportWindow* report = openReport();
    ASSERT_NE(report, nullptr);
    ASSERT_EQ(report->model()->rowCount(), 3);
    report->model()->setColumns({kColumnUser, kColumnData1});
    // Subtotals are given for each group of the sorted column. userA has a logon and a program
    // run, which makes 2, and userB has a logon, which makes 1, so the 2 must come first.
    ASSERT_TRUE(report->model()->sortByColumnId(kColumnUser));

    fs::path pdf = print("subtotals", [](CAuditPrintDlg& d) { check(d, kIdcPrintSubtotal); });
    ASSERT_EQ(pdfPages(pdf), 1);
    std::string text = pdfPageText(pdf, 1);
    EXPECT_EQ(occurrences(text, "Sub Total: 2"), 1) << text;
    EXPECT_EQ(occurrences(text, "Sub Total: 1"), 1) << text;
    EXPECT_LT(text.find("Sub Total: 2"), text.find("Sub Total: 1"));

    pdf = print("only-subtotals", [](CAuditPrintDlg& d) {
        // The order matters: the second box is disabled until the first one is checked, and
        // clicking a disabled box does nothing.
        check(d, kIdcPrintSubtotal);
        check(d, kIdcPrintOnlySubtotals);
    });
    ASSERT_EQ(pdfPages(pdf), 1);
    text = pdfPageText(pdf, 1);
    // Each user shrinks to one line with a count, under a heading of its own. The entries
    // themselves, such as "/a", are left out.
    for (const char* t : {"Quantity", "2 Found", "1 Found", "User Name"})
        EXPECT_EQ(occurrences(text, t), 1) << t;
    EXPECT_EQ(occurrences(text, "/a"), 0);
}

TEST_F(PrintTest, TheSelectedRangePrintsTheSelectedRowsInOrder) {
    writeMarkedLog(12);
    startApp();
    ReportWindow* report = openReport();
    ASSERT_NE(report, nullptr);
    report->model()->setColumns({kColumnUser, kColumnData1});
    ASSERT_TRUE(report->model()->sortByColumnId(kColumnUser));
    // ann's logon first, then her runs in log order: row r holds mk000r.
    QItemSelectionModel* selection = report->table()->selectionModel();
    // Opening a report may leave a row selected, which would be printed as well.
    selection->clearSelection();
    // Selected out of order on purpose: the printed rows must follow the report (2, 5, 9) and not
    // the order of the selection.
    for (int r : {9, 2, 5})
        selection->select(report->model()->index(r, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const fs::path pdf = print("selected-range", [](CAuditPrintDlg& d) {
        // The dialog is told how many rows are selected. Each one counts once, although the
        // selection covers all of its cells.
        EXPECT_EQ(d.selectedRows(), 3);
        check(d, kIdcPrintSelectedRange);
    });
    ASSERT_EQ(pdfPages(pdf), 1);
    const std::string text = pdfPageText(pdf, 1);
    for (int i = 1; i <= 12; ++i) {
        char marker[16];
        std::snprintf(marker, sizeof marker, "mk%04d", i);
        EXPECT_EQ(occurrences(text, marker), (i == 2 || i == 5 || i == 9) ? 1 : 0) << marker;
    }
    EXPECT_LT(text.find("mk0002"), text.find("mk0005"));
    EXPECT_LT(text.find("mk0005"), text.find("mk0009"));
    // Without the option: every row.
    const fs::path all = print("selected-range-off");
    // The markers up to "mk0012" all begin with "mk00", so a single count covers the twelve rows.
    // The rows are still selected, which shows that the selection alone does not limit a print.
    EXPECT_EQ(occurrences(pdfPageText(all, 1), "mk00"), 12);
}

TEST_F(PrintTest, ARangeLandscapeAndThePreview) {
    writeMarkedLog(150);
    startApp();
    ReportWindow* report = openReport();
    ASSERT_NE(report, nullptr);
    fs::path pdf = print("portrait");
    // A copy, because the later prints replace the plan and this one is needed again for the
    // comparison with landscape.
    const std::vector<PageStart> portrait = report->printSteps().lastPlan();
    ASSERT_GE(portrait.size(), 4u);

    // Pages 2 to 3 of the plan only, as in the whole print.
    osv::ui::applicationPrinter().setPrintRange(QPrinter::PageRange);
    osv::ui::applicationPrinter().setFromTo(2, 3);
    const fs::path range = print("range-2-3");
    ASSERT_EQ(pdfPages(range), 2);
    // Page 1 of the range is page 2 of the whole print. Equal text shows that the pages are
    // planned as for the full report and then picked, not planned anew.
    EXPECT_EQ(pdfPageText(range, 1), pdfPageText(pdf, 2));
    EXPECT_EQ(pdfPageText(range, 2), pdfPageText(pdf, 3));
    // The shared printer would otherwise keep to pages 2 and 3 in the landscape print too.
    osv::ui::applicationPrinter().setPrintRange(QPrinter::AllPages);

    // Landscape from page setup: more columns on a band's first page.
    auto previous = osv::ui::setPageSetupHandler([](QPageSetupDialog& d) {
        // Changes the printer that later prints use, so the next print comes out in landscape
        // without any further setting.
        d.printer()->setPageOrientation(QPageLayout::Landscape);
        return true;
    });
    ASSERT_TRUE(frame()->runCommand(kCmdPrintSetup));
    osv::ui::setPageSetupHandler(std::move(previous));
    pdf = print("landscape");
    const std::vector<PageStart> landscape = report->printSteps().lastPlan();
    ASSERT_EQ(pdfPages(pdf), static_cast<int>(landscape.size()));
    const auto secondBand = [](const std::vector<PageStart>& plan) {
        for (const PageStart& p : plan)
            if (p.firstColumn > 0) return p.firstColumn;
        // 99 is more than the number of columns, so a plan that fits all of them into one band
        // still compares as the wider one.
        return std::size_t{99};
    };
    EXPECT_GT(secondBand(landscape), secondBand(portrait));

    // The preview: no dialog, the preview's settings, every page; its Print
    // button runs Print with the dialog.
    dialogsShown = 0;
    // Keeps -1 if the preview never opens, and the check at the end then fails.
    int previewPages = -1;
    auto previousPreview = osv::ui::setPreviewHandler([&](osv::ui::PrintPreviewDialog& d) {
        previewPages = d.pageCount();
        // Checked before Print is pressed: building the preview must not ask anything.
        EXPECT_EQ(dialogsShown, 0);
        EXPECT_EQ(static_cast<int>(report->printSteps().lastPlan().size()), d.pageCount());
        // Cancels the print that the next line starts. The dialog is counted, so the total must be
        // 1, but nothing is printed.
        onDialog = [](CAuditPrintDlg&) { return false; };
        d.print();
    });
    ASSERT_TRUE(frame()->runCommand(kCmdPrintPreview));
    osv::ui::setPreviewHandler(std::move(previousPreview));
    EXPECT_GT(previewPages, 1);
    EXPECT_EQ(dialogsShown, 1);
}

}  // namespace
