/*
 * Carries a print or preview run of one report from its settings to its drawn pages.
 * preparePrinting collects the options and the table, beginPrinting turns them into a measured
 * state and a page plan, printPage draws from that state, and endPrinting drops it. The steps must
 * come in this order, as beginPrinting moves from the table that preparePrinting leaves.
 */
#include "audit-viewer/ui/report_printer.h"

#include <QPainter>
#include <QPrinter>

#include "audit-viewer/column_widths.h"
#include "audit-viewer/print_table.h"
#include "audit-viewer/ui/audit_print_dlg.h"
#include "audit-viewer/ui/qt_print_canvas.h"
#include "audit-viewer/ui/report_window.h"

namespace osv::tesslor {

namespace {

// QRect's right and bottom are the last pixels inside, so one is added: a rectangle at 0 and 100
// wide has right 99 and gives 100.
PageRect pageRectOf(const QRect& rect) {
    return {rect.left(), rect.top(), rect.right() + 1, rect.bottom() + 1};
}

}  // namespace

bool ReportPrinter::preparePrinting(osv::ui::PrintInfo& info, QPrinter& printer) {
    state_.reset();
    table_.reset();
    if (info.preview) {
        options_ = previewOptions();
    } else {
        CAuditPrintDlg dialog(&printer, view_.selectedRowCount(), &view_);
        if (!osv::ui::runPrintDialog(dialog)) return false;
        options_ = dialog.printOptions();
    }
    // No value here means the whole report, which differs from an empty list of rows.
    std::optional<std::vector<int>> rows;
    if (options_.selectedRange) rows = view_.selectedPositions();
    table_ = printTableOf(*view_.model(), view_.sortedColumn(), std::move(rows));
    return true;
}

void ReportPrinter::beginPrinting(QPrinter& printer, osv::ui::PrintInfo& info) {
    font_ = printFont(printer);
    QtPrintCanvas measuring(font_, printer);
    std::vector<int> widths =
        ComputeColumnWidths(view_.auditDocument()->report(), view_.model()->columnIds(), measuring, 3);
    state_ = std::make_unique<PrintState>(std::move(*table_), options_, std::move(widths), measuring);
    table_.reset();
    lastPlan_ = state_->plan(measuring, pageRectOf(info.drawRect), info.preview);
    info.pageCount = static_cast<int>(lastPlan_.size());
}

void ReportPrinter::printPage(QPainter& painter, osv::ui::PrintInfo& info) {
    // Pages count from 1, the plan from 0.
    if (!state_ || info.currentPage < 1) return;
    painter.setClipRect(info.drawRect);
    QtPrintCanvas canvas(font_, *painter.device(), &painter);
    state_->printPage(canvas, pageRectOf(info.drawRect), static_cast<std::size_t>(info.currentPage - 1));
}

void ReportPrinter::endPrinting(osv::ui::PrintInfo&) {
    state_.reset();
    table_.reset();
}

}  // namespace osv::tesslor
