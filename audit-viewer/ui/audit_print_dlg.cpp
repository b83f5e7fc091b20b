/*
 * Extends the toolkit's print dialog with one extra tab and turns that tab's controls into a
 * PrintOptions value. The constructor sets which page ranges the dialog offers, builds the tab and
 * hands it over. Nothing is copied while the user edits: printOptions() reads the controls at the
 * moment it is called, so the dialog must still exist then.
 */
#include "audit-viewer/ui/audit_print_dlg.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "audit-viewer/viewer_ids.h"
#include "audit-viewer/viewer_strings.h"
#include "platform/ui/control_id.h"

namespace osv::tesslor {

namespace {

// The ampersand in the text marks the letter that works as the box's Alt key. The group box passed
// as parent owns the new check box.
QCheckBox* optionBox(QWidget* parent, std::uint32_t id, const char* text) {
    auto* box = new QCheckBox(QString::fromUtf8(text), parent);
    osv::ui::setControlId(box, id);
    return box;
}

}  // namespace

CAuditPrintDlg::CAuditPrintDlg(QPrinter* printer, int selectedRows, QWidget* parent)
    : QPrintDialog(printer, parent), selectedRows_(selectedRows) {
    osv::ui::setControlId(this, kIddPrint);
    // The report's own selected range stands for the printing system's
    // selection; pages can be chosen from the plan.
    setOption(QAbstractPrintDialog::PrintSelection, false);
    setOption(QAbstractPrintDialog::PrintPageRange, true);
    setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    setMinMax(1, 65535);

    // Made without a parent because setOptionTabs() places it in the dialog at the end. Its window
    // title serves as the caption of the tab.
    options_ = new QWidget;
    options_->setWindowTitle(tr("Report"));
    header_ = new QLineEdit(options_);
    osv::ui::setControlId(header_, kIdcPrintHeader);
    // The limit holds for the default text set next as well as for typing, since QLineEdit cuts
    // whatever exceeds it.
    header_->setMaxLength(static_cast<int>(kMaxPrintHeader));
    header_->setText(QString::fromStdString(loadString(kIdsPrintHeader)));
    auto* headerLabel = new QLabel(tr("H&eader:"), options_);
    headerLabel->setBuddy(header_);

    auto* group = new QGroupBox(tr("Options"), options_);
    selectedRange_ = optionBox(group, kIdcPrintSelectedRange, "&Print Selected Range");
    gridLines_ = optionBox(group, kIdcPrintGridLines, "&Grid Lines");
    shading_ = optionBox(group, kIdcPrintShading, "Sh&ading on Column Headings");
    subtotal_ = optionBox(group, kIdcPrintSubtotal, "S&ubtotal on Sorted Column");
    onlySubtotals_ = optionBox(group, kIdcPrintOnlySubtotals, "&Only Print Subtotals");
    // Subtotals start unchecked and toggled fires only on a change, so the first state has to be
    // set by hand.
    onlySubtotals_->setEnabled(false);
    // Subtotals only make sense with subtotals.
    connect(subtotal_, &QCheckBox::toggled, onlySubtotals_, &QCheckBox::setEnabled);

    auto* boxes = new QVBoxLayout(group);
    for (QCheckBox* box : {selectedRange_, gridLines_, shading_, subtotal_, onlySubtotals_})
        boxes->addWidget(box);
    auto* form = new QFormLayout;
    form->addRow(headerLabel, header_);
    auto* layout = new QVBoxLayout(options_);
    layout->addLayout(form);
    layout->addWidget(group);
    layout->addStretch(1);
    setOptionTabs({options_});
}

PrintOptions CAuditPrintDlg::printOptions() const {
    PrintOptions options;
    // The cut counts UTF-16 units before the conversion, so an accented letter counts once even
    // where UTF-8 needs two bytes for it.
    options.header = header_->text().left(static_cast<int>(kMaxPrintHeader)).toStdString();
    options.selectedRange = selectedRange_->isChecked();
    options.gridLines = gridLines_->isChecked();
    options.shading = shading_->isChecked();
    options.subtotal = subtotal_->isChecked();
    // A box left checked while disabled does not count.
    options.onlySubtotals = options.subtotal && onlySubtotals_->isChecked();
    return options;
}

}  // namespace osv::tesslor
