// The print runner: the order of the five steps, the dialog's range of the
// pages, cancelling, a run without pages, the preview and its Print button,
// and page setup kept on the application's printer.
#include "platform/ui/print_runner.h"

#include <gtest/gtest.h>

#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/qt/testing/qt_test.h"

using namespace osv::ui;

namespace {

// Steps that plan `pages` pages and write down what the runner asks.
class RecordingSteps : public PrintSteps {
  public:
    // With accept false, preparePrinting answers as a cancelled dialog does, and the runner must
    // not reach beginPrinting.
    explicit RecordingSteps(int pages, bool accept = true) : pages_(pages), accept_(accept) {}
    bool preparePrinting(PrintInfo& info, QPrinter&) override {
        calls.push_back(info.preview ? "prepare preview" : "prepare");
        return accept_;
    }
    void beginPrinting(QPrinter&, PrintInfo& info) override {
        calls.push_back("begin");
        EXPECT_FALSE(info.drawRect.isEmpty());
        // The page count becomes known only in this step, so the runner can fit the dialog's range
        // to it only afterwards.
        info.pageCount = pages_;
    }
    bool prepareContext(PrintInfo& info) override {
        // Asked before a page is drawn; false ends the run early. With stopAfter 2 and four pages,
        // pages 1 and 2 are drawn, page 3 is refused and endPrinting follows.
        return info.currentPage <= stopAfter && PrintSteps::prepareContext(info);
    }
    void printPage(QPainter& painter, PrintInfo& info) override {
        calls.push_back("page " + std::to_string(info.currentPage));
        painter.drawText(info.drawRect.topLeft() + QPoint(0, 100), QString("page %1").arg(info.currentPage));
    }
    void endPrinting(PrintInfo&) override { calls.push_back("end"); }

    std::vector<std::string> calls;
    // Far above any page count used here, so a run is not cut short unless a test lowers it.
    int stopAfter = 1 << 30;

  private:
    int pages_;
    bool accept_;
};

class PrintRunnerTest : public osv::testing::QtTest {
  protected:
    void SetUp() override {
        QtTest::SetUp();
        // A QPrinter needs the application object, so it is created after the base SetUp and
        // released before the base TearDown. Writing PDF into a temporary folder lets the tests
        // run without a printer.
        owned = std::make_unique<QPrinter>(QPrinter::HighResolution);
        owned->setOutputFormat(QPrinter::PdfFormat);
        owned->setOutputFileName(dir.filePath("out.pdf"));
    }
    void TearDown() override {
        owned.reset();
        QtTest::TearDown();
    }
    bool printed() const { return QFile::exists(dir.filePath("out.pdf")); }

    QTemporaryDir dir;
    // Made once the application is there.
    std::unique_ptr<QPrinter> owned;
};

using Calls = std::vector<std::string>;

TEST_F(PrintRunnerTest, StepsInOrderOverTheDialogsRange) {
    struct Case {
        const char* name;
        int pages;
        int from, to;  // 0: every page
        bool accept;
        int stopAfter;
        // The number of pages printed, or kPrintCancelled. The file check below also needs
        // kPrintCancelled not to be positive.
        int result;
        Calls calls;
    };
    // The range is cut to the pages that exist: 4 to 9 of five pages prints 4 and 5 and returns 2,
    // while 4 to 9 of two pages prints nothing and returns 0. An empty run still goes through
    // begin and end; a cancelled one stops after prepare.
    const Case cases[] = {
        {"every page", 3, 0, 0, true, 99, 3, {"prepare", "begin", "page 1", "page 2", "page 3", "end"}},
        {"a range", 5, 2, 3, true, 99, 2, {"prepare", "begin", "page 2", "page 3", "end"}},
        {"a range past the last page", 5, 4, 9, true, 99, 2, {"prepare", "begin", "page 4", "page 5", "end"}},
        {"a range after the last page", 2, 4, 9, true, 99, 0, {"prepare", "begin", "end"}},
        {"no page", 0, 0, 0, true, 99, 0, {"prepare", "begin", "end"}},
        {"cancelled", 3, 0, 0, false, 99, kPrintCancelled, {"prepare"}},
        {"stopped before a page", 4, 0, 0, true, 2, 2, {"prepare", "begin", "page 1", "page 2", "end"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The output of the case before would otherwise count as printed by this one.
        QFile::remove(dir.filePath("out.pdf"));
        owned->setPrintRange(c.from ? QPrinter::PageRange : QPrinter::AllPages);
        owned->setFromTo(c.from, c.to);
        RecordingSteps steps(c.pages, c.accept);
        steps.stopAfter = c.stopAfter;
        EXPECT_EQ(runPrint(*owned, steps), c.result);
        EXPECT_EQ(steps.calls, c.calls);
        // Nothing printed leaves no file behind.
        EXPECT_EQ(printed(), c.result > 0);
    }
}

TEST_F(PrintRunnerTest, APrinterThatCannotStartIsAFailureNotACancel) {
    // The folder does not exist, so the PDF cannot be opened. The begin step has already run by
    // then, so end must still follow to let the steps clean up, with no page between them.
    owned->setOutputFileName(dir.filePath("no-such-folder/out.pdf"));
    RecordingSteps steps(2);
    EXPECT_EQ(runPrint(*owned, steps), kPrintFailed);
    EXPECT_EQ(steps.calls, (Calls{"prepare", "begin", "end"}));
}

TEST_F(PrintRunnerTest, ThePreviewDrawsEveryPageAndItsPrintButtonAsksForAPrint) {
    RecordingSteps steps(3);
    bool asked = false;
    PrintPreviewDialog preview(*owned, steps, [&] { asked = true; });
    EXPECT_EQ(preview.pageCount(), 3);
    EXPECT_EQ(preview.previewWidget()->pageCount(), 3);
    // Only the first six calls are compared, because the preview may draw its pages again later.
    ASSERT_GE(steps.calls.size(), 6u);
    EXPECT_EQ(Calls(steps.calls.begin(), steps.calls.begin() + 6),
              (Calls{"prepare preview", "begin", "page 1", "page 2", "page 3", "end"}));
    // The preview is given the same printer, yet showing pages must not write its output file.
    EXPECT_FALSE(printed());
    preview.show();
    // The button's part is to run the callback and close the dialog as accepted. The callback here
    // only sets a flag, which keeps the test from printing.
    preview.print();
    EXPECT_TRUE(asked);
    EXPECT_FALSE(preview.isVisible());
    EXPECT_EQ(preview.result(), QDialog::Accepted);
}

TEST_F(PrintRunnerTest, SeamsAnswerInsteadOfTheDialogs) {
    int pageSetups = 0;
    // The handler stands in for running the dialog, and returning true means it was accepted. The
    // previous handler is returned and kept, so that it can be put back at the end.
    PageSetupHandler before = setPageSetupHandler([&](QPageSetupDialog& d) {
        ++pageSetups;
        EXPECT_EQ(d.printer(), &applicationPrinter());
        d.printer()->setPageOrientation(QPageLayout::Landscape);
        return true;
    });
    applicationPrinter().setOutputFormat(QPrinter::PdfFormat);
    // Starting from portrait makes sure that the landscape seen later comes from the handler.
    applicationPrinter().setPageOrientation(QPageLayout::Portrait);
    EXPECT_TRUE(runPageSetup());
    EXPECT_EQ(pageSetups, 1);
    // Kept for every later run.
    EXPECT_EQ(applicationPrinter().pageLayout().orientation(), QPageLayout::Landscape);
    // The handler refers to the local counter, so it has to be taken out before the test returns.
    PageSetupHandler mine = setPageSetupHandler(std::move(before));
    EXPECT_TRUE(static_cast<bool>(mine));
    // The application's printer outlives this test, so its orientation is set back for the tests
    // that follow.
    applicationPrinter().setPageOrientation(QPageLayout::Portrait);
}

}  // namespace
