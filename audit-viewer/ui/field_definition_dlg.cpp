/*
 * Lets the user build an ordered list of column ids from a fixed set of fields. The Selected
 * Fields list is itself the working state: each entry carries its id as item data, and
 * selectedIds() reads the order back from the widget. Drops and loaded files go through
 * setSelected, which rebuilds the list, while Add, Delete and Clear All edit it in place. Each of
 * these paths ends in updateButtons. The choice reaches result_ only in accept().
 */
#include "audit-viewer/ui/field_definition_dlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "audit-viewer/column_ids.h"
#include "audit-viewer/field_drop.h"
#include "audit-viewer/ui/dialog_parts.h"
#include "audit-viewer/viewer_help.h"
#include "audit-viewer/viewer_ids.h"
#include "audit-viewer/viewer_strings.h"
#include "platform/ui/drag_list.h"
#include "platform/ui/drop_down_list.h"
#include "platform/ui/file_dialog_seam.h"
#include "platform/ui/keyboard.h"

using namespace osv::tesslor;
using osv::ui::DragListCode;

CFieldDefinitionDlg::CFieldDefinitionDlg(const std::vector<std::uint32_t>& columnIds, QWidget* parent)
    : osv::ui::Dialog(kIddFieldDefinition, parent) {
    setWindowTitle(tr("Field Definition"));
    turnOnHelp(this, osv::ui::HelpTopics(fieldDefinitionHelp()));

    categories_ = new osv::ui::DropDownList(this, kIdcCategories);
    categories_->addEntry(loadString(kIdsAuditLogCategory));
    categories_->setCurrentIndex(0);
    fields_ = new osv::ui::DragList(this, kIdcFields);
    // The entry's text is for display; the id stored beside it is what Add and dragging pass on.
    for (std::uint32_t id : kDefaultColumns) fields_->addEntry(loadString(id), id);
    selected_ = new osv::ui::DragList(this, kIdcSelectedFields);
    // One handler serves both lists, and the source and target ids in the notification tell them
    // apart.
    auto handler = [this](const osv::ui::DragListNotify& n) { return onDragList(n); };
    fields_->setHandler(handler);
    selected_->setHandler(handler);

    add_ = makeButton(this, kIdcAddField, tr("&Add ->"));
    delete_ = makeButton(this, kIdcDeleteField, tr("&Delete"));
    QPushButton* clear = makeButton(this, kIdcClearFields, tr("Cl&ear All"));
    QPushButton* load = makeButton(this, kIdcLoadFields, tr("&Load..."));
    QPushButton* save = makeButton(this, kIdcSaveFields, tr("&Save..."));
    connect(add_, &QPushButton::clicked, this, &CFieldDefinitionDlg::OnAdd);
    connect(delete_, &QPushButton::clicked, this, &CFieldDefinitionDlg::OnDelete);
    connect(clear, &QPushButton::clicked, this, &CFieldDefinitionDlg::OnClearAll);
    connect(load, &QPushButton::clicked, this, &CFieldDefinitionDlg::LoadFieldFile);
    connect(save, &QPushButton::clicked, this, &CFieldDefinitionDlg::SaveFieldFile);
    // These signals cover changes of selection only. Code that changes the number of entries calls
    // updateButtons itself, because OK depends on the count.
    connect(fields_, &QListWidget::itemSelectionChanged, this, &CFieldDefinitionDlg::updateButtons);
    connect(selected_, &QListWidget::itemSelectionChanged, this, &CFieldDefinitionDlg::updateButtons);

    auto* grid = new QGridLayout;
    grid->addWidget(makeLabel(this, 0, tr("&Categories:"), categories_), 0, 0);
    grid->addWidget(categories_, 1, 0);
    grid->addWidget(makeLabel(this, 0, tr("&Fields:"), fields_), 2, 0);
    grid->addWidget(fields_, 3, 0);
    auto* middle = new QVBoxLayout;
    middle->addStretch(1);
    middle->addWidget(add_);
    middle->addWidget(delete_);
    middle->addWidget(clear);
    middle->addStretch(1);
    grid->addLayout(middle, 3, 1);
    grid->addWidget(makeLabel(this, 0, tr("Selected F&ields:"), selected_), 2, 2);
    grid->addWidget(selected_, 3, 2);

    auto* buttons = new QVBoxLayout;
    ok_ = makeOkButton(this);
    buttons->addWidget(ok_);
    buttons->addWidget(makeCancelButton(this));
    buttons->addWidget(load);
    buttons->addWidget(save);
    buttons->addWidget(makeHelpButton(this));
    buttons->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(grid, 1);
    layout->addLayout(buttons);

    // This has to follow the creation of all buttons, since setSelected ends in updateButtons,
    // which uses add_, delete_ and ok_.
    setSelected(columnIds);
    // Load and Save are created before OK and Cancel but come after them here, so creation order
    // would not give this sequence.
    osv::ui::setTabChain(
        this, {kIdcCategories, kIdcFields, kIdcAddField, kIdcDeleteField, kIdcClearFields, kIdcSelectedFields,
               kIdOk, kIdCancel, kIdcLoadFields, kIdcSaveFields, kIdHelp});
}

std::vector<std::uint32_t> CFieldDefinitionDlg::selectedIds() const {
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < selected_->count(); ++i)
        ids.push_back(static_cast<std::uint32_t>(selected_->itemData(i)));
    return ids;
}

// Replaces the whole list, which also drops the old selection. The chosen values are positions in
// the new list, not column ids: with three ids and chosen holding 1, the second entry ends up
// selected. A position past the end finds no item and is skipped.
void CFieldDefinitionDlg::setSelected(const std::vector<std::uint32_t>& ids,
                                      const std::vector<std::size_t>& chosen) {
    selected_->clear();
    for (std::uint32_t id : ids) selected_->addEntry(loadString(id), id);
    for (std::size_t i : chosen)
        if (auto* it = selected_->item(static_cast<int>(i))) it->setSelected(true);
    updateButtons();
}

// Delete and Add follow the selection of their own list, whereas OK needs only one entry present,
// selected or not.
void CFieldDefinitionDlg::updateButtons() {
    delete_->setEnabled(!selected_->selectedIndices().empty());
    add_->setEnabled(!fields_->selectedIndices().empty());
    ok_->setEnabled(selected_->count() > 0);
}

// Appends the selected fields at the end without looking for duplicates, so pressing Add twice
// enters the same columns twice. The selection in Fields stays, and only a drop can place entries
// elsewhere.
void CFieldDefinitionDlg::OnAdd() {
    for (int i : fields_->selectedIndices()) {
        const auto id = static_cast<std::uint32_t>(fields_->itemData(i));
        selected_->addEntry(loadString(id), id);
    }
    updateButtons();
}

void CFieldDefinitionDlg::OnDelete() {
    const std::vector<int> chosen = selected_->selectedIndices();
    // Going from the last index to the first keeps the remaining ones valid. With rows 1 and 3
    // chosen, removing 3 leaves row 1 where it was; removing 1 first would shift row 3 to 2.
    // takeItem gives up ownership of the item, hence the delete.
    for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) delete selected_->takeItem(*it);
    updateButtons();
}

void CFieldDefinitionDlg::OnClearAll() {
    selected_->clear();
    updateButtons();
}

void CFieldDefinitionDlg::accept() {
    // Returning without calling the base leaves the dialog open. The disabled OK button already
    // covers a click, but accept can also be called directly.
    if (selected_->count() == 0) return;  // OK stands for at least one column
    result_ = selectedIds();
    osv::ui::Dialog::accept();
}

// Answers the drag list's questions with 1 for yes and 0 for no. Either list may start a drag, but
// only Selected Fields takes a drop.
int CFieldDefinitionDlg::onDragList(const osv::ui::DragListNotify& n) {
    switch (n.code) {
        case DragListCode::MayStart:
            return 1;
        case DragListCode::MayDrop:
            return n.targetId == static_cast<int>(kIdcSelectedFields) ? 1 : 0;
        case DragListCode::Drop: {
            // A drop elsewhere is answered as handled and changes nothing.
            if (n.targetId != static_cast<int>(kIdcSelectedFields)) return 1;
            // A negative index means that no entry lies under the point, so the drop goes to the
            // end. With four entries the position is then 4, one past the last.
            const int at = selected_->itemFromPoint(QPoint(n.x, n.y));
            DropFields(at < 0 ? static_cast<std::size_t>(selected_->count()) : static_cast<std::size_t>(at),
                       n.sourceId);
            return 1;
        }
    }
    return 0;
}

// The two sources differ in what they pass on. From Fields come column ids to insert, and from
// Selected Fields come row positions to move, because ids may repeat there and would not tell
// which entry is meant. Any other source leaves the list alone.
void CFieldDefinitionDlg::DropFields(std::size_t position, int sourceId) {
    FieldDropResult result;
    if (sourceId == static_cast<int>(kIdcFields)) {
        std::vector<std::uint32_t> offered;
        for (int i : fields_->selectedIndices())
            offered.push_back(static_cast<std::uint32_t>(fields_->itemData(i)));
        result = dropFromFields(selectedIds(), position, offered);
    } else if (sourceId == static_cast<int>(kIdcSelectedFields)) {
        std::vector<std::size_t> chosen;
        for (int i : selected_->selectedIndices()) chosen.push_back(static_cast<std::size_t>(i));
        result = moveWithinSelected(selectedIds(), position, chosen);
    } else {
        return;
    }
    // The result brings its own selection, as rebuilding the list would otherwise lose it.
    setSelected(result.ids, result.selected);
}

void CFieldDefinitionDlg::LoadFieldFile() {
    osv::ui::FileDialogRequest request;
    request.kind = osv::ui::FileDialogRequest::Kind::Open;
    request.title = loadString(kIdsLoadFieldsTitle);
    request.filter = loadString(kIdsFieldFilter);
    request.defaultExtension = "fld";
    request.proposedName = "*.fld";
    request.mustExist = true;
    const std::optional<std::string> path = osv::ui::runFileDialog(request);
    // No path means the file dialog was cancelled, which is not an error and gets no message.
    if (!path) return;
    const FieldFileContents contents = loadFieldFile(*path);
    // Only a successful read replaces the list; after either kind of failure the current choice
    // stays as it was. Failures reported by the system get a different message from the remaining
    // ones.
    switch (contents.status) {
        case FieldFileStatus::Ok:
            setSelected(contents.ids);
            return;
        case FieldFileStatus::SystemError:
            viewerMessage(kIdsFieldFileError, kIdsError);
            return;
        default:
            viewerMessage(kIdsFieldReadError, kIdsError);
            return;
    }
}

void CFieldDefinitionDlg::SaveFieldFile() {
    osv::ui::FileDialogRequest request;
    request.kind = osv::ui::FileDialogRequest::Kind::Save;
    request.filter = loadString(kIdsFieldFilter);
    request.defaultExtension = "fld";
    request.proposedName = loadString(kIdsProposedFileName);
    request.mustExist = true;
    request.confirmOverwrite = true;
    const std::optional<std::string> path = osv::ui::runFileDialog(request);
    if (!path) return;
    const std::vector<std::uint32_t> ids = selectedIds();
    // A name typed without an extension gets fld before the file is written. The dialog stays open
    // after saving, and OK is still needed to apply the choice.
    switch (saveFieldFile(osv::ui::withDefaultExtension(*path, "fld"), ids)) {
        case FieldFileStatus::Ok:
            return;
        case FieldFileStatus::SystemError:
            viewerMessage(kIdsFieldFileError, kIdsError);
            return;
        default:
            viewerMessage(kIdsFieldSaveError, kIdsError);
            return;
    }
}
