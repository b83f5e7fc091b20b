/*
 * Shows a report as a table with a strip of buttons, and carries out the commands on it: details,
 * columns, sorting, refreshing, copying, exporting, clearing and printing. Menu-style commands and
 * three of the buttons go through onCommand, which first asks handles, and updateButtons asks the
 * same question to enable the buttons. FillTable adds the records in steps and lets events run in
 * between, so other methods can be entered while it is still at work. The flag filling_ keeps them
 * from changing what the fill reads, and fillCancelled_ and closeAfterFill_ let a close request
 * stop the fill first.
 */
#include "audit-viewer/ui/report_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "audit-log-library/trelmark.h"
#include "audit-viewer/column_ids.h"
#include "audit-viewer/column_widths.h"
#include "audit-viewer/report_text.h"
#include "audit-viewer/ui/field_definition_dlg.h"
#include "audit-viewer/ui/font_text_metrics.h"
#include "audit-viewer/ui/load_progress_dlg.h"
#include "audit-viewer/ui/log_entry_dlg.h"
#include "audit-viewer/viewer_help.h"
#include "audit-viewer/viewer_ids.h"
#include "audit-viewer/viewer_strings.h"
#include "platform/ui/control_id.h"
#include "platform/ui/file_dialog_seam.h"
#include "platform/ui/print_runner.h"
#include "platform/ui/pump_messages.h"
#include "platform/ui/sort_dialog.h"
#include "platform/ui/wait_cursor.h"
#include "platform/win/file_error.h"
#include "platform/win/files.h"
#include "platform/win/message_box.h"

namespace osv::tesslor {

namespace {

// "Clear Audit log": the command's prompt up to its line end.
std::string clearLogCaption() {
    const std::string prompt = loadString(kCmdClearLog);
    // A prompt without a line end gives npos here, and substr then returns the whole prompt.
    return prompt.substr(0, prompt.find('\n'));
}

// Puts the argument in place of the first "%s" and leaves a text without one unchanged.
std::string withArgument(std::uint32_t textId, const std::string& argument) {
    std::string text = loadString(textId);
    if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, argument);
    return text;
}

}  // namespace

AuditDocument::AuditDocument(QObject* parent)
    : osv::ui::Document(QString::fromStdString(loadString(kIdsReportTitle)), parent) {}

// The order of the steps matters: the model is set before the selection signal is connected, and
// the buttons exist before the first sort, because sortBy selects a row and the selection signal
// runs updateButtons, which uses the buttons without a null check.
ReportWindow::ReportWindow(AuditDocument* document, QWidget* parent)
    : osv::ui::View(document, parent),
      osv::ui::HelpScope(kHelpReportView),
      model_(std::make_unique<AuditTableModel>(document->report())) {
    table_ = new QTableView(this);
    osv::ui::setControlId(table_, kIdcReportTable);
    osv::ui::setControlId(table_->viewport(), kIdcReportRows);
    table_->setModel(model_.get());
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    // Rows of one height, never measured by their contents: a large report
    // is laid out without asking for its texts.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The row height follows the font with 4 pixels to spare: a font 16 pixels high gives rows of
    // 20.
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 4);
    table_->horizontalHeader()->setSectionsClickable(true);
    table_->horizontalHeader()->setHighlightSections(false);
    // A click on a heading does not pass through handles, so it checks filling_ itself; sorting
    // must wait until the fill has ended.
    connect(table_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        if (!filling_ && section >= 0 && section < static_cast<int>(model_->columnIds().size()))
            sortBy(model_->columnIds()[static_cast<std::size_t>(section)]);
    });
    connect(table_, &QTableView::doubleClicked, this, [this] { OnDetail(); });
    // setModel gives the table a new selection model, so this connection holds only for the model
    // set above. Calling setModel again would need the connection made anew.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { updateButtons(); });

    // The strip of buttons under the table.
    auto* strip = new QHBoxLayout;
    strip->setContentsMargins(4, 2, 4, 2);
    const std::pair<std::uint32_t, std::uint32_t> buttons[] = {{kIdcDetailButton, kIdsDetailButton},
                                                               {kIdcFieldsButton, kIdsFieldsButton},
                                                               {kIdcRefreshButton, kIdsRefreshButton},
                                                               {kIdcHelpButton, kIdsHelpButton}};
    for (const auto& [id, caption] : buttons) {
        auto* b = new QPushButton(QString::fromStdString(loadString(caption)), this);
        osv::ui::setControlId(b, id);
        b->setAutoDefault(false);
        // Focus by Tab only: a click on a button leaves the keyboard focus in the table.
        b->setFocusPolicy(Qt::TabFocus);
        strip->addWidget(b);
        buttons_.push_back(b);
    }
    strip->addStretch(1);
    // The buttons send commands instead of calling the methods directly, so a command that handles
    // refuses is refused here too.
    connect(button(kIdcDetailButton), &QPushButton::clicked, this, [this] { onCommand(kCmdDetail); });
    connect(button(kIdcFieldsButton), &QPushButton::clicked, this, [this] { onCommand(kCmdFields); });
    connect(button(kIdcRefreshButton), &QPushButton::clicked, this, [this] { onCommand(kCmdRefresh); });
    connect(button(kIdcHelpButton), &QPushButton::clicked, this, [this] { showScopeHelp(); });
    setHelp(kHelpProgram, osv::ui::HelpTopics(reportViewHelp()));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(table_);
    layout->addLayout(strip);
    setFocusProxy(table_);
    sortBy(kColumnUser);
    updateButtons();
}

// Returns nullptr for an id that no button of the strip has; the callers here pass only ids from
// the constructor's table.
QPushButton* ReportWindow::button(std::uint32_t id) const {
    for (QPushButton* b : buttons_)
        if (osv::ui::controlIdOf(b) == id) return b;
    return nullptr;
}

void ReportWindow::updateButtons() {
    button(kIdcDetailButton)->setEnabled(handles(kCmdDetail));
    button(kIdcFieldsButton)->setEnabled(handles(kCmdFields));
    button(kIdcRefreshButton)->setEnabled(handles(kCmdRefresh));
}

void ReportWindow::helpAt(QWidget* widget, const QPoint& globalPos) {
    // A heading's help is its column's.
    QHeaderView* header = table_->horizontalHeader();
    if (widget && (widget == header || header->isAncestorOf(widget))) {
        // The position is turned into the header's own coordinates, since the help request carries
        // a screen position. Right of the last column the index is -1, and the request falls
        // through to the general help below.
        const int section = header->logicalIndexAt(header->mapFromGlobal(globalPos).x());
        if (section >= 0 && section < static_cast<int>(model_->columnIds().size())) {
            showControlHelp(model_->columnIds()[static_cast<std::size_t>(section)]);
            return;
        }
    }
    osv::ui::helpForWidget(widget ? widget : this);
}

void ReportWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        // With the focus outside this window, or nowhere, F1 explains the window itself.
        if (!focus || !isAncestorOf(focus)) focus = this;
        helpAt(focus, QCursor::pos());
        event->accept();
        return;
    }
    osv::ui::View::keyPressEvent(event);
}

void ReportWindow::contextMenuEvent(QContextMenuEvent* event) {
    QWidget* target = childAt(event->pos());
    if (!target) target = this;
    // popup returns at once and the choice comes later, when the widget may already be gone; the
    // guarded pointer is then null and no help is shown. The position is kept as well, because a
    // heading is identified by where the click was.
    QPointer<QWidget> asked = target;
    const QPoint at = event->globalPos();
    auto* menu = new QMenu(this);
    menu->setObjectName("whatsThisMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* a = menu->addAction(tr("What's This?"));
    connect(a, &QAction::triggered, this, [this, asked, at] {
        if (asked) helpAt(asked, at);
    });
    menu->popup(at);
    event->accept();
}

// Members are destroyed before the base class deletes its child widgets, so without this step the
// table would outlive the model it points to.
ReportWindow::~ReportWindow() {
    // The table lets go of the model before the model goes.
    table_->setModel(nullptr);
}

AuditDocument* ReportWindow::auditDocument() const {
    return qobject_cast<AuditDocument*>(document());
}

// Sorts the model by a column id and remembers where that column stands among those shown, 0 when
// it is not shown; the printer marks its table with the sorted column. The selection goes back to
// the first row, as positions mean other records after a sort.
void ReportWindow::sortBy(std::uint32_t columnId) {
    model_->sortByColumnId(columnId);
    const auto& columns = model_->columnIds();
    const auto at = std::find(columns.begin(), columns.end(), columnId);
    sortedColumn_ = at == columns.end() ? 0 : static_cast<int>(at - columns.begin());
    table_->selectRow(0);
}

void ReportWindow::setColumns(std::vector<std::uint32_t> columnIds) {
    if (columnIds.empty()) return;
    // Copied before the move below empties the list. The first of the new columns becomes the sort
    // column, because the old one may no longer be shown.
    const std::uint32_t first = columnIds.front();
    model_->setColumns(std::move(columnIds));
    sortBy(first);
    SizeColumns();
}

void ReportWindow::SizeColumns() {
    const CHvAuditDoc& report = auditDocument()->report();
    const QString font = table_->font().toString();
    // Measuring a large report is costly, so the widths are kept until the report's generation,
    // the columns or the font changes. The sections are still resized on every call, which puts
    // back widths the user has dragged.
    if (widths_.empty() || widthsGeneration_ != report.generation() ||
        widthsColumns_ != model_->columnIds() || widthsFont_ != font) {
        const FontTextMetrics metrics(table_->font());
        widths_ = ComputeColumnWidths(report, model_->columnIds(), metrics, 3);
        widthsGeneration_ = report.generation();
        widthsColumns_ = model_->columnIds();
        widthsFont_ = font;
        ++widthsComputed_;
    }
    for (std::size_t i = 0; i < widths_.size(); ++i)
        table_->horizontalHeader()->resizeSection(static_cast<int>(i), widths_[i]);
}

std::vector<int> ReportWindow::selectedPositions() const {
    // By ranges: a selection of every row of a large report is one range.
    std::vector<int> rows;
    // A range counts only when it starts at column 0. Whole rows are selected, so this takes each
    // selected row once even if its cells were split over several ranges. Rows 2 to 4 and row 7
    // give 2, 3, 4, 7.
    for (const QItemSelectionRange& range : table_->selectionModel()->selection())
        if (range.left() == 0)
            for (int r = range.top(); r <= range.bottom(); ++r) rows.push_back(r);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// Positions change with each sort; the keys name the records themselves, in the order of the rows
// on screen.
std::vector<std::int32_t> ReportWindow::selectedKeys() const {
    std::vector<std::int32_t> keys;
    for (int r : selectedPositions()) keys.push_back(model_->rowKey(r));
    return keys;
}

int ReportWindow::selectedRowCount() const {
    // Counted by ranges: a report of a million selected rows is asked this
    // several times a second.
    int rows = 0;
    // Rows 2 to 4 and row 7 give 3 + 1 = 4, without building a list.
    for (const QItemSelectionRange& range : table_->selectionModel()->selection())
        if (range.left() == 0) rows += range.height();
    return rows;
}

void ReportWindow::FillTable() {
    // Events handled inside the loop could lead back here; a second fill would add rows into the
    // one under way.
    if (filling_) return;
    filling_ = true;
    fillCancelled_ = false;
    CHvAuditDoc& report = auditDocument()->report();
    const std::size_t count = report.GetRecordCount();
    // Comes after filling_ is set, so that handles already refuses Refresh and Fields and their
    // buttons turn grey.
    updateButtons();
    model_->beginFill();
    QPointer<CLoadProgressDlg> progress;
    QElapsedTimer elapsed;
    elapsed.start();
    QElapsedTimer sinceLook;
    sinceLook.start();
    for (std::size_t from = 0; from < count && !fillCancelled_; from += kFillChunk) {
        // The last step is cut to the count: with steps of 1000, 2500 records go in as 0 to 1000,
        // 1000 to 2000 and 2000 to 2500.
        const std::size_t to = std::min(count, from + kFillChunk);
        model_->appendRecords(from, to);
        // The dialog only for a fill that takes more than a moment.
        if (!progress && elapsed.elapsed() >= progressDelayMs_) {
            // The dialog gets the address of fillCancelled_, the same flag closeEvent sets, and
            // the loop tests it before each step. It therefore must not outlive this window.
            progress = new CLoadProgressDlg(this, &fillCancelled_, static_cast<long>(count));
            progress->show();
        }
        // Waiting events after the first step, then a few times a second:
        // each look lets the table lay out all its rows again, so a look
        // after every step would make a large fill slow down as it grows.
        if (from != 0 && sinceLook.elapsed() < kFillLookMs) continue;
        sinceLook.restart();
        // Handling events can delete this window. After that no member may be touched, not even
        // fillCancelled_ in the loop condition, so a local guarded pointer tells whether to go on.
        QPointer<ReportWindow> alive(this);
        if (progress)
            progress->stepTo(static_cast<long>(to));  // the bar catches up, then the events
        else
            osv::ui::pumpMessages();
        if (!alive) return;  // taken down with its frame, the dialog with it
    }
    // The dialog may never have been made or may be gone already; the pointer is then null and the
    // delete does nothing. A cancelled fill takes this path too and keeps the rows added so far.
    delete progress.data();
    model_->endFill();
    table_->selectRow(0);
    // Cleared before updateButtons, which would otherwise still find the commands refused.
    filling_ = false;
    updateButtons();
    SizeColumns();
    // The close is left to the event loop so that this method has returned before the window goes;
    // with filling_ false, closeEvent now lets it through.
    if (closeAfterFill_) QTimer::singleShot(0, this, [this] { close(); });
}

void ReportWindow::closeEvent(QCloseEvent* event) {
    // The fill reads the report and the columns: it stops first, and the
    // window closes once it has.
    if (filling_) {
        fillCancelled_ = true;
        closeAfterFill_ = true;
        event->ignore();
        return;
    }
    osv::ui::View::closeEvent(event);
}

// Tells whether a command can be carried out at this moment. Details, Select All, Copy and Export
// stay available during a fill, and Details needs exactly one selected row at any time. A new
// command has to be added both here and in onCommand, or it is refused before it gets there.
bool ReportWindow::handles(std::uint32_t commandId) const {
    // While the rows are added, nothing may change the report or the columns
    // the fill reads.
    if (filling_) {
        switch (commandId) {
            case kCmdRefresh:
            case kCmdFields:
            case kCmdResetColumns:
            case kCmdClearLog:
            case kCmdSort:
            // The rows stand in the sort order only once the fill ends, and
            // the printed subtotals count groups of that order.
            case kCmdPrint:
            case kCmdPrintPreview:
                return false;
            default:
                break;
        }
    }
    switch (commandId) {
        case kCmdDetail:
            return selectedRowCount() == 1;
        case kCmdFields:
        case kCmdResetColumns:
        case kCmdRefresh:
        case kCmdSelectAll:
        case kCmdSort:
        case kCmdCopy:
        case kCmdExport:
        case kCmdClearLog:
        case kCmdPrint:
        case kCmdPrintPreview:
            return true;
        default:
            return false;
    }
}

// True means the command was taken here, even if the user then cancels its dialog or it fails;
// false leaves it to the caller.
bool ReportWindow::onCommand(std::uint32_t commandId) {
    if (!handles(commandId)) return false;
    switch (commandId) {
        case kCmdDetail:
            OnDetail();
            break;
        case kCmdFields:
            OnFields();
            break;
        case kCmdResetColumns:
            OnResetColumns();
            break;
        case kCmdRefresh:
            OnRefresh();
            break;
        case kCmdSelectAll:
            OnSelectAll();
            break;
        case kCmdSort:
            OnSort();
            break;
        case kCmdCopy:
            OnCopy();
            break;
        case kCmdExport:
            OnExport();
            break;
        case kCmdClearLog:
            OnClearLog();
            break;
        case kCmdPrint:
            OnFilePrint();
            break;
        case kCmdPrintPreview:
            OnFilePrintPreview();
            break;
        default:
            break;
    }
    return true;
}

void ReportWindow::OnDetail() {
    const std::vector<std::int32_t> keys = selectedKeys();
    // A double click calls this directly, past the check in handles, so the single row is tested
    // again.
    if (keys.size() != 1) return;
    CLogEntryDlg dialog(auditDocument()->report(), keys.front(), this);
    dialog.runModal();
}

void ReportWindow::OnFields() {
    CFieldDefinitionDlg dialog(model_->columnIds(), this);
    // Cancel and an empty choice both keep the present columns.
    if (dialog.runModal() != kIdOk || dialog.result().empty()) return;
    setColumns(dialog.result());
}

void ReportWindow::OnResetColumns() {
    setColumns(std::vector<std::uint32_t>(kDefaultColumns.begin(), kDefaultColumns.end()));
}

void ReportWindow::OnRefresh() {
    // The columns and the sort column stay; the rows are those of the log
    // now, in the order of that column.
    {
        osv::ui::WaitCursor wait;
        auditDocument()->report().ReloadRecords();
    }
    // The wait cursor has gone by now, since the fill handles events and shows its own progress.
    FillTable();
}

void ReportWindow::OnSelectAll() {
    // Every row, however many: one selection range.
    table_->selectAll();
}

void ReportWindow::OnSort() {
    std::vector<osv::ui::TableColumn> columns;
    // The dialog serves only to choose a column, so its comparison functions say that all rows are
    // equal; the sorting itself is done by sortBy.
    for (std::uint32_t id : model_->columnIds())
        columns.push_back({loadString(id), id, [](std::int32_t, std::int32_t, std::uint32_t) { return 0; }});
    const std::uint32_t current =
        model_->sortedColumnId().value_or(model_->columnIds().empty() ? 0 : model_->columnIds().front());
    osv::ui::SortDialog dialog(this, columns, current, osv::ui::SortOrder::Ascending);
    // A report is sorted one way only: a choice that can never be made is not shown.
    if (auto* descending = osv::ui::findControlAs<QRadioButton>(&dialog, osv::ui::kSortDescending))
        descending->hide();
    if (dialog.runModal() != kIdOk) return;
    sortBy(dialog.column());
}

void ReportWindow::OnCopy() {
    osv::ui::WaitCursor wait;
    std::vector<int> rows;
    for (const QItemSelectionRange& range : table_->selectionModel()->selection())
        if (range.left() == 0)
            for (int r = range.top(); r <= range.bottom(); ++r) rows.push_back(r);
    const QString text = QString::fromStdString(reportCopyText(*model_, rows));
    // A writer that has been set takes the place of the system clipboard. Otherwise the text is
    // read back after it is set, since setText reports no failure, and a difference counts as one.
    const bool copied = clipboardWriter_ ? clipboardWriter_(text) : [&text] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard) return false;
        clipboard->setText(text);
        // A clipboard that cannot be had keeps what it held.
        return clipboard->text() == text;
    }();
    if (!copied)
        osv::win::messageBox(loadString(kIdsCopyFailed), loadString(kIdsAppTitle),
                             osv::win::kMbOk | osv::win::kMbIconExclamation);
}

void ReportWindow::OnExport() {
    osv::ui::FileDialogRequest request;
    request.kind = osv::ui::FileDialogRequest::Kind::Save;
    request.filter = loadString(kIdsCsvFilter);
    request.defaultExtension = "csv";
    request.proposedName = loadString(kIdsProposedFileName);
    request.mustExist = true;
    request.confirmOverwrite = true;
    const std::optional<std::string> path = osv::ui::runFileDialog(request);
    if (!path) return;
    // The completed name is used for both the writing and the error message, so the message names
    // the file that was tried. The whole report is written, whatever rows are selected.
    const std::string file = osv::ui::withDefaultExtension(*path, "csv");
    try {
        osv::ui::WaitCursor wait;
        // Written whole or not at all: a failure leaves an existing file as
        // it was.
        osv::win::replaceFileDurably(file, reportCsv(*model_), 0644);
    } catch (const osv::win::FileException&) {
        osv::win::messageBox(withArgument(kIdsExportFailed, file), loadString(kIdsAppTitle),
                             osv::win::kMbOk | osv::win::kMbIconExclamation);
    }
}

void ReportWindow::OnClearLog() {
    const std::string caption = clearLogCaption();
    // The right is the one of whoever is logged on now, not of the user the
    // viewer started under.
    if (!mayClearLog_ || !mayClearLog_()) {
        osv::win::messageBox(loadString(kIdsClearLogRefused), caption,
                             osv::win::kMbOk | osv::win::kMbIconStop);
        return;
    }
    if (osv::win::messageBox(loadString(kIdsClearLogWarning), caption, osv::win::kMbOkCancel) !=
        osv::win::kIdOk)
        return;
    bool purged = false;
    {
        osv::ui::WaitCursor wait;
        CTrelmark log;
        purged = log.PurgeFile() != 0;
    }
    if (!purged) {
        osv::win::messageBox(loadString(kIdsClearLogFailed), caption, osv::win::kMbOk);
        return;
    }
    // Reached only after a successful purge; the table then shows what the log holds now.
    OnRefresh();
}

void ReportWindow::OnFilePrint() {
    // Only a failed run is reported; other results, such as a cancelled dialog, pass without a
    // message.
    if (osv::ui::runPrint(osv::ui::applicationPrinter(), printer_) == osv::ui::kPrintFailed)
        osv::win::messageBox(loadString(kIdsPrintFailed), loadString(kIdsAppTitle),
                             osv::win::kMbOk | osv::win::kMbIconExclamation);
}

void ReportWindow::OnFilePrintPreview() {
    bool printAfter = false;
    {
        osv::ui::PrintPreviewDialog preview(
            osv::ui::applicationPrinter(), printer_, [&printAfter] { printAfter = true; }, this);
        osv::ui::runPreviewDialog(preview);
    }
    // Printing waits until the preview has been destroyed, because both use printer_, and
    // preparing a new run discards the state the preview draws from.
    if (printAfter) OnFilePrint();
}

}  // namespace osv::tesslor
