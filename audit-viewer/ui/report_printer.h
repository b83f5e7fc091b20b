#pragma once
// The print steps of a report window: the print dialog (or, for a preview,
// the preview's settings), the print font and column widths measured on the
// printer, the plan of every page, and each page drawn from the plan.
#include <QFont>
#include <memory>

#include "audit-viewer/print_layout.h"
#include "platform/ui/print_runner.h"

namespace osv::tesslor {

class ReportWindow;

class ReportPrinter : public osv::ui::PrintSteps {
  public:
    explicit ReportPrinter(ReportWindow& view) : view_(view) {}

    bool preparePrinting(osv::ui::PrintInfo& info, QPrinter& printer) override;
    void beginPrinting(QPrinter& printer, osv::ui::PrintInfo& info) override;
    void printPage(QPainter& painter, osv::ui::PrintInfo& info) override;
    void endPrinting(osv::ui::PrintInfo& info) override;

    // The options and the plan of the run under way (for tests), or null.
    const PrintState* state() const { return state_.get(); }
    // The plan of the last run that began.
    const std::vector<PageStart>& lastPlan() const { return lastPlan_; }

  private:
    ReportWindow& view_;
    PrintOptions options_;
    std::optional<PrintTable> table_;
    QFont font_;
    std::unique_ptr<PrintState> state_;
    std::vector<PageStart> lastPlan_;
};

}  // namespace osv::tesslor
