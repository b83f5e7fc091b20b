/*
 * Builds a small modal form from the table's columns and gives the choice back through column()
 * and order(). The controls themselves hold the state, so both getters read what is selected at
 * the moment of the call. Each list entry carries its column id, which keeps the answer
 * independent of the entry's place in the list.
 */
#include "platform/ui/sort_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "platform/ui/drop_down_list.h"
#include "platform/win/message_box.h"

namespace osv::ui {

SortDialog::SortDialog(QWidget* parent, const std::vector<TableColumn>& columns, std::uint32_t column,
                       SortOrder order)
    : Dialog(kSortDialogId, parent) {
    setWindowTitle(tr("Sort"));
    columns_ = new DropDownList(this, kSortColumnList);
    for (const auto& c : columns)
        if (c.compare) {
            // The selection uses the index addEntry returns, because columns without a compare
            // function are skipped: if the first of two columns cannot sort, the second is entry
            // 0, not 1.
            int i = columns_->addEntry(c.heading, static_cast<std::intptr_t>(c.id));
            if (c.id == column) columns_->setCurrentIndex(i);
        }
    auto* label = new QLabel(tr("Sort &by:"), this);
    label->setBuddy(columns_);
    ascending_ = new QRadioButton(tr("&Ascending"), this);
    descending_ = new QRadioButton(tr("&Descending"), this);
    setControlId(ascending_, kSortAscending);
    setControlId(descending_, kSortDescending);
    (order == SortOrder::Ascending ? ascending_ : descending_)->setChecked(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // The standard ids matter to the caller, which compares the result of runModal() with
    // win::kIdOk.
    setControlId(buttons->button(QDialogButtonBox::Ok), win::kIdOk);
    setControlId(buttons->button(QDialogButtonBox::Cancel), win::kIdCancel);
    // With no sortable column there is no entry for column() to read, so only Cancel stays
    // available.
    buttons->button(QDialogButtonBox::Ok)->setEnabled(columns_->count() > 0);
    connect(buttons, &QDialogButtonBox::accepted, this, &Dialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &Dialog::reject);

    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(columns_, 1);
    layout->addLayout(row);
    layout->addWidget(ascending_);
    layout->addWidget(descending_);
    layout->addWidget(buttons);
    setTabOrder(columns_, ascending_);
    setTabOrder(ascending_, descending_);
    setTabOrder(descending_, buttons->button(QDialogButtonBox::Ok));
    setTabOrder(buttons->button(QDialogButtonBox::Ok), buttons->button(QDialogButtonBox::Cancel));
}

std::uint32_t SortDialog::column() const {
    return static_cast<std::uint32_t>(columns_->itemDataAt(columns_->currentIndex()));
}

// The radio buttons share a parent and so exclude each other; testing one is enough.
SortOrder SortDialog::order() const {
    return descending_->isChecked() ? SortOrder::Descending : SortOrder::Ascending;
}

}  // namespace osv::ui
