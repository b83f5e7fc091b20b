#pragma once
// A report window: the report document and a table of its rows. The rows
// stand sorted by a column (User Name at first); a click on a heading sorts
// by that column. Detail shows the one selected record, Fields chooses the
// columns.
#include <QPointer>
#include <cstdint>
#include <memory>

#include "audit-viewer/audit_doc.h"
#include "audit-viewer/audit_table_model.h"
#include "platform/ui/document_view.h"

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

class ReportWindow : public osv::ui::View {
    Q_OBJECT
  public:
    explicit ReportWindow(AuditDocument* document, QWidget* parent = nullptr);
    ~ReportWindow() override;

    AuditDocument* auditDocument() const;
    AuditTableModel* model() const { return model_.get(); }
    QTableView* table() const { return table_; }

    // Whether this window carries a command now.
    bool handles(std::uint32_t commandId) const;
    bool onCommand(std::uint32_t commandId) override;

    int selectedRowCount() const;
    // The row keys of the selected rows, in display order.
    std::vector<std::int32_t> selectedKeys() const;

    void OnDetail();
    void OnFields();

  private:
    void sortBy(std::uint32_t columnId);

    QTableView* table_;
    std::unique_ptr<AuditTableModel> model_;
};

}  // namespace osv::tesslor
