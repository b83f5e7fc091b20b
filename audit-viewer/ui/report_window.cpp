#include "audit-viewer/ui/report_window.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "audit-viewer/column_ids.h"
#include "audit-viewer/ui/field_definition_dlg.h"
#include "audit-viewer/ui/log_entry_dlg.h"
#include "audit-viewer/viewer_ids.h"
#include "audit-viewer/viewer_strings.h"
#include "platform/ui/control_id.h"

namespace osv::tesslor {

namespace {

constexpr std::uint32_t kTableId = 1062;

}  // namespace

AuditDocument::AuditDocument(QObject* parent)
    : osv::ui::Document(QString::fromStdString(loadString(kIdsReportTitle)), parent) {}

ReportWindow::ReportWindow(AuditDocument* document, QWidget* parent)
    : osv::ui::View(document, parent), model_(std::make_unique<AuditTableModel>(document->report())) {
    table_ = new QTableView(this);
    osv::ui::setControlId(table_, kTableId);
    table_->setModel(model_.get());
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    // Rows of one height, never measured by their contents: a large report
    // is laid out without asking for its texts.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 4);
    table_->horizontalHeader()->setSectionsClickable(true);
    table_->horizontalHeader()->setHighlightSections(false);
    connect(table_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        if (section >= 0 && section < static_cast<int>(model_->columnIds().size()))
            sortBy(model_->columnIds()[static_cast<std::size_t>(section)]);
    });
    connect(table_, &QTableView::doubleClicked, this, [this] { OnDetail(); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table_);
    setFocusProxy(table_);
    sortBy(kColumnUser);
}

ReportWindow::~ReportWindow() {
    // The table lets go of the model before the model goes.
    table_->setModel(nullptr);
}

AuditDocument* ReportWindow::auditDocument() const {
    return qobject_cast<AuditDocument*>(document());
}

void ReportWindow::sortBy(std::uint32_t columnId) {
    model_->sortByColumnId(columnId);
    table_->selectRow(0);
}

std::vector<std::int32_t> ReportWindow::selectedKeys() const {
    std::vector<int> rows;
    for (const QModelIndex& i : table_->selectionModel()->selectedRows()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    std::vector<std::int32_t> keys;
    for (int r : rows) keys.push_back(model_->rowKey(r));
    return keys;
}

int ReportWindow::selectedRowCount() const {
    // Counted by ranges: a report of a million selected rows is asked this
    // several times a second.
    int rows = 0;
    for (const QItemSelectionRange& range : table_->selectionModel()->selection())
        if (range.left() == 0) rows += range.height();
    return rows;
}

bool ReportWindow::handles(std::uint32_t commandId) const {
    switch (commandId) {
        case kCmdDetail:
            return selectedRowCount() == 1;
        case kCmdFields:
            return true;
        default:
            return false;
    }
}

bool ReportWindow::onCommand(std::uint32_t commandId) {
    if (!handles(commandId)) return false;
    if (commandId == kCmdDetail) OnDetail();
    if (commandId == kCmdFields) OnFields();
    return true;
}

void ReportWindow::OnDetail() {
    const std::vector<std::int32_t> keys = selectedKeys();
    if (keys.size() != 1) return;
    CLogEntryDlg dialog(auditDocument()->report(), keys.front(), this);
    dialog.runModal();
}

void ReportWindow::OnFields() {
    CFieldDefinitionDlg dialog(model_->columnIds(), this);
    if (dialog.runModal() != kIdOk || dialog.result().empty()) return;
    model_->setColumns(dialog.result());
    sortBy(dialog.result().front());
}

}  // namespace osv::tesslor
