#pragma once
// A report window: the report document and a table of its rows. The rows
// stand sorted by a column (User Name at first); a click on a heading sorts
// by that column. The window carries the report's commands: Detail, Fields,
// Reset Columns, Refresh, Select All, Sort, Copy, Export and Clear Log.
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "audit-viewer/audit_doc.h"
#include "audit-viewer/audit_table_model.h"
#include "audit-viewer/ui/report_printer.h"
#include "platform/ui/document_view.h"
#include "platform/ui/help_scope.h"

class QPushButton;
class QTableView;

namespace osv::tesslor {

class AuditDocument : public osv::ui::Document {
    Q_OBJECT
  public:
    explicit AuditDocument(QObject* parent = nullptr);
    CHvAuditDoc& report() { return report_; }
    const CHvAuditDoc& report() const { return report_; }

  private:
    CHvAuditDoc report_;
};

class ReportWindow : public osv::ui::View, public osv::ui::HelpScope {
    Q_OBJECT
  public:
    explicit ReportWindow(AuditDocument* document, QWidget* parent = nullptr);
    ~ReportWindow() override;

    AuditDocument* auditDocument() const;
    AuditTableModel* model() const { return model_.get(); }
    QTableView* table() const { return table_; }
    // A button of the strip under the table (1085 Detail, 1086 Fields,
    // 1087 Refresh, 1088 Help), or nullptr.
    QPushButton* button(std::uint32_t id) const;

    // Whether this window carries a command now.
    bool handles(std::uint32_t commandId) const;
    bool onCommand(std::uint32_t commandId) override;

    int selectedRowCount() const;
    // The display positions of the selected rows, ascending.
    std::vector<int> selectedPositions() const;
    // The row keys of the selected rows, in display order.
    std::vector<std::int32_t> selectedKeys() const;

    // The position of the sorted column in the current column order.
    int sortedColumn() const { return sortedColumn_; }

    // Asked when Clear Log runs: whether the user logged on now may clear
    // the log. Without one, clearing is refused.
    void setClearLogCheck(std::function<bool()> check) { mayClearLog_ = std::move(check); }

    // Adds the report's rows in steps, the progress dialog (123) shown once
    // it takes more than a moment; Cancel keeps the rows added so far. The
    // rows end in the order of the sort column, the first one selected.
    void FillTable();
    bool filling() const { return filling_; }
    // How long a fill runs before its progress dialog shows.
    void setProgressDelay(int ms) { progressDelayMs_ = ms; }
    // Records added in one step; waiting events are looked at after the
    // first step and then every kFillLookMs.
    static constexpr std::size_t kFillChunk = 2048;
    static constexpr int kFillLookMs = 50;

    // Fits the columns to the longest text each can show (heading, every
    // record's cell, three average characters), in the table's font. Worked
    // out once per load, font and column layout; later calls reuse it.
    void SizeColumns();
    // How many times the widths were worked out (for tests).
    int widthsComputed() const { return widthsComputed_; }

    // Puts a text on the clipboard; false when it did not get there. The
    // program's writer is the system clipboard's; tests give their own.
    using ClipboardWriter = std::function<bool(const QString&)>;
    void setClipboardWriter(ClipboardWriter writer) { clipboardWriter_ = std::move(writer); }

    void OnDetail();
    void OnFields();
    void OnResetColumns();
    void OnRefresh();
    void OnSelectAll();
    void OnSort();
    void OnCopy();
    void OnExport();
    void OnClearLog();
    // Print shows the print dialog, then prints its range of the planned
    // pages; Print Preview shows every page with the preview's settings,
    // and its Print button runs Print.
    void OnFilePrint();
    void OnFilePrintPreview();
    // The print steps (for tests: the plan of the last run).
    const ReportPrinter& printSteps() const { return printer_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    // F1 and the right button: the help of the control asked about.
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void sortBy(std::uint32_t columnId);
    void setColumns(std::vector<std::uint32_t> columnIds);
    // Detail only for exactly one selected row; Fields and Refresh not
    // while a fill runs.
    void updateButtons();
    // The help of what stands at `widget` (a heading by its column id).
    void helpAt(QWidget* widget, const QPoint& globalPos);

    QTableView* table_;
    std::vector<QPushButton*> buttons_;
    std::unique_ptr<AuditTableModel> model_;
    int sortedColumn_ = 0;
    std::function<bool()> mayClearLog_;
    bool filling_ = false;
    bool fillCancelled_ = false;
    bool closeAfterFill_ = false;
    int progressDelayMs_ = 300;
    std::vector<int> widths_;
    std::uint64_t widthsGeneration_ = 0;
    std::vector<std::uint32_t> widthsColumns_;
    QString widthsFont_;
    int widthsComputed_ = 0;
    ClipboardWriter clipboardWriter_;
    ReportPrinter printer_{*this};
};

}  // namespace osv::tesslor
