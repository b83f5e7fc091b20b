#pragma once
// Printing as the class library does it: a run of five steps a view gives
// (prepare, begin, prepare each page, print each page, end) over the
// application's printer, a print preview that draws the same pages, and page
// setup. The print dialog, the preview and page setup go through seams, so
// tests answer them without a display or a printer.
#include <QDialog>
#include <QRect>
#include <functional>

#include "platform/ui/export.h"

class QPainter;
class QPrintDialog;
class QPrinter;
class QPageSetupDialog;
class QPrintPreviewWidget;

namespace osv::ui {

// What a run knows of itself; the steps read and set it.
struct PrintInfo {
    bool preview = false;
    // The dialog's range; 0 in fromPage for every page.
    int fromPage = 0;
    int toPage = 0;
    // How many pages the run has (set by beginPrinting).
    int pageCount = 0;
    // The page being printed, from 1.
    int currentPage = 1;
    // The page's printable area in the printer's device units.
    QRect drawRect;
};

class OSV_UI_API PrintSteps {
  public:
    virtual ~PrintSteps() = default;
    // Before anything: a print shows its dialog here (runPrintDialog); false
    // ends the run with nothing printed.
    virtual bool preparePrinting(PrintInfo& info, QPrinter& printer) = 0;
    // With the printer set up: fonts, measures, the pages (info.pageCount).
    virtual void beginPrinting(QPrinter& printer, PrintInfo& info) = 0;
    // Before each page; false ends the run.
    virtual bool prepareContext(PrintInfo& info) { return info.currentPage <= info.pageCount; }
    virtual void printPage(QPainter& painter, PrintInfo& info) = 0;
    virtual void endPrinting(PrintInfo& info) = 0;
};

// The printer every print, preview and page setup of the program shares, so
// that paper, orientation and margins chosen once hold for later runs.
OSV_UI_API QPrinter& applicationPrinter();

// What runPrint answers besides a number of pages.
inline constexpr int kPrintCancelled = -1;
inline constexpr int kPrintFailed = -2;  // the printer (or its file) could not start

// Prints through the steps: the dialog's range of the pages, each on a new
// sheet. Returns the number of pages printed, kPrintCancelled when
// preparing ended the run, or kPrintFailed when the printer did not start.
OSV_UI_API int runPrint(QPrinter& printer, PrintSteps& steps);

// Draws every page of a preview run on `printer` (the preview's own).
// Returns the number of pages.
OSV_UI_API int renderPreview(QPrinter& printer, PrintSteps& steps);

// A preview of the steps' pages with a Print button that closes the
// preview and asks for a print (onPrint).
class OSV_UI_API PrintPreviewDialog : public QDialog {
    Q_OBJECT
  public:
    PrintPreviewDialog(QPrinter& printer, PrintSteps& steps, std::function<void()> onPrint,
                       QWidget* parent = nullptr);
    QPrintPreviewWidget* previewWidget() const { return preview_; }
    // The pages of the last rendering.
    int pageCount() const { return pages_; }
    // Closes the preview and asks for a print.
    void print();

  private:
    QPrintPreviewWidget* preview_;
    int pages_ = 0;
    std::function<void()> onPrint_;
};

// The seams: each answers whether the dialog ended with OK. Without a
// handler the dialog runs modal.
using PrintDialogHandler = std::function<bool(QPrintDialog&)>;
using PageSetupHandler = std::function<bool(QPageSetupDialog&)>;
using PreviewHandler = std::function<void(PrintPreviewDialog&)>;
OSV_UI_API bool runPrintDialog(QPrintDialog& dialog);
OSV_UI_API PrintDialogHandler setPrintDialogHandler(PrintDialogHandler handler);
OSV_UI_API bool runPageSetupDialog(QPageSetupDialog& dialog);
OSV_UI_API PageSetupHandler setPageSetupHandler(PageSetupHandler handler);
OSV_UI_API void runPreviewDialog(PrintPreviewDialog& dialog);
OSV_UI_API PreviewHandler setPreviewHandler(PreviewHandler handler);

// Page setup on the application's printer (paper, orientation, margins),
// kept for later prints and previews when it ends with OK.
OSV_UI_API bool runPageSetup(QWidget* parent = nullptr);

}  // namespace osv::ui
