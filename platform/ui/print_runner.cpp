/*
 * Takes a PrintSteps object through a print or preview run: prepare, begin, context and page for
 * each page, end. One PrintInfo lives for the whole run, and the page count that beginPrinting
 * leaves in it bounds the page loop. If preparePrinting refuses, neither beginPrinting nor
 * endPrinting is called. Dialogs go through replaceable handlers kept in function-local statics.
 */
#include "platform/ui/print_runner.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <utility>

namespace osv::ui {

namespace {

// Built on first use and empty until a handler is set, which the run functions take as the sign to
// show the real dialog.
PrintDialogHandler& printDialogHandler() {
    static PrintDialogHandler handler;
    return handler;
}
PageSetupHandler& pageSetupHandler() {
    static PageSetupHandler handler;
    return handler;
}
PreviewHandler& previewHandler() {
    static PreviewHandler handler;
    return handler;
}

// Owns the application's printer and lets it go with the application, while
// the printing system is still there.
class PrinterHolder : public QObject {
  public:
    explicit PrinterHolder(QObject* parent)
        : QObject(parent), printer(std::make_unique<QPrinter>(QPrinter::HighResolution)) {}
    std::unique_ptr<QPrinter> printer;
};

// The printable area, where the painter's origin stands.
QRect drawRectOf(QPrinter& printer) {
    return QRect(0, 0, printer.width(), printer.height());
}

}  // namespace

QPrinter& applicationPrinter() {
    // The QPointer turns null when the application deletes the holder, so a later call makes a new
    // printer instead of using a dead one. References handed out earlier end with the holder.
    static QPointer<PrinterHolder> holder;
    if (!holder) holder = new PrinterHolder(QCoreApplication::instance());
    return *holder->printer;
}

int runPrint(QPrinter& printer, PrintSteps& steps) {
    PrintInfo info;
    if (!steps.preparePrinting(info, printer)) return kPrintCancelled;
    // The dialog's numbers count only when a page range was chosen; otherwise the range that the
    // steps left in info stands.
    if (printer.printRange() == QPrinter::PageRange) {
        info.fromPage = std::max(1, printer.fromPage());
        info.toPage = printer.toPage();
    }
    // Measured after preparing, because the dialog may have changed paper or orientation.
    info.drawRect = drawRectOf(printer);
    steps.beginPrinting(printer, info);
    const int first = info.fromPage > 0 ? info.fromPage : 1;
    // Needs the pageCount set by beginPrinting. A range of 3 to 9 over 5 pages prints 3 to 5; a
    // range starting at 7 leaves first above last, so the painter never starts and the answer is
    // 0.
    const int last = info.toPage > 0 ? std::min(info.toPage, info.pageCount) : info.pageCount;
    int printed = 0;
    if (first <= last) {
        QPainter painter;
        if (!painter.begin(&printer)) {
            // beginPrinting has already run, so endPrinting must still follow for the steps to
            // release what they set up.
            steps.endPrinting(info);
            return kPrintFailed;
        }
        for (int page = first; page <= last; ++page) {
            info.currentPage = page;
            if (!steps.prepareContext(info)) break;
            // The painter starts on the first sheet, so only later pages ask for a new one. Asking
            // after prepareContext avoids a blank sheet when the steps end the run.
            if (printed > 0 && !printer.newPage()) break;
            info.drawRect = drawRectOf(printer);
            // Save and restore keep one page's pen, font or transform from carrying over to the
            // next.
            painter.save();
            steps.printPage(painter, info);
            painter.restore();
            ++printed;
        }
        painter.end();
    }
    steps.endPrinting(info);
    return printed;
}

int renderPreview(QPrinter& printer, PrintSteps& steps) {
    PrintInfo info;
    // Set before preparePrinting so that the steps can tell a preview from a print there.
    info.preview = true;
    if (!steps.preparePrinting(info, printer)) return 0;
    info.drawRect = drawRectOf(printer);
    steps.beginPrinting(printer, info);
    int pages = 0;
    QPainter painter;
    if (painter.begin(&printer)) {
        // The preview ignores any page range and reads pageCount again on each turn, so steps may
        // change it while drawing; runPrint fixes its last page before the loop.
        for (int page = 1; page <= info.pageCount; ++page) {
            info.currentPage = page;
            if (!steps.prepareContext(info)) break;
            if (pages > 0) printer.newPage();
            info.drawRect = drawRectOf(printer);
            painter.save();
            steps.printPage(painter, info);
            painter.restore();
            ++pages;
        }
        painter.end();
    }
    steps.endPrinting(info);
    return pages;
}

// The printer and steps are held by reference and must outlive the dialog.
PrintPreviewDialog::PrintPreviewDialog(QPrinter& printer, PrintSteps& steps, std::function<void()> onPrint,
                                       QWidget* parent)
    : QDialog(parent), onPrint_(std::move(onPrint)) {
    setWindowTitle(tr("Print Preview"));
    preview_ = new QPrintPreviewWidget(&printer, this);
    // Connected before updatePreview() below, which makes the widget request its pages. Each new
    // rendering runs all the steps again and replaces pages_.
    connect(preview_, &QPrintPreviewWidget::paintRequested, this,
            [this, &steps](QPrinter* target) { pages_ = renderPreview(*target, steps); });
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* printButton = buttons->addButton(tr("&Print..."), QDialogButtonBox::ActionRole);
    printButton->setObjectName("print");
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    connect(printButton, &QPushButton::clicked, this, &PrintPreviewDialog::print);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(preview_, 1);
    layout->addWidget(buttons);
    resize(720, 900);
    preview_->updatePreview();
}

void PrintPreviewDialog::print() {
    // The preview is closed before the callback runs, so a print dialog does not open on top of
    // it.
    done(QDialog::Accepted);
    if (onPrint_) onPrint_();
}

bool runPrintDialog(QPrintDialog& dialog) {
    if (printDialogHandler()) return printDialogHandler()(dialog);
    return dialog.exec() == QDialog::Accepted;
}

// Returns the previous handler so the caller can put it back; an empty one restores the modal
// dialog.
PrintDialogHandler setPrintDialogHandler(PrintDialogHandler handler) {
    return std::exchange(printDialogHandler(), std::move(handler));
}

bool runPageSetupDialog(QPageSetupDialog& dialog) {
    if (pageSetupHandler()) return pageSetupHandler()(dialog);
    return dialog.exec() == QDialog::Accepted;
}

PageSetupHandler setPageSetupHandler(PageSetupHandler handler) {
    return std::exchange(pageSetupHandler(), std::move(handler));
}

void runPreviewDialog(PrintPreviewDialog& dialog) {
    if (previewHandler()) {
        previewHandler()(dialog);
        return;
    }
    dialog.exec();
}

PreviewHandler setPreviewHandler(PreviewHandler handler) {
    return std::exchange(previewHandler(), std::move(handler));
}

bool runPageSetup(QWidget* parent) {
    QPageSetupDialog dialog(&applicationPrinter(), parent);
    return runPageSetupDialog(dialog);
}

}  // namespace osv::ui
