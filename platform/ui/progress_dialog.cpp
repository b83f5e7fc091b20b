/*
 * Keeps a long loop responsive: step() and stepTo() raise value_, update the bar and pump
 * messages, during which a click on Cancel can reach reject(). Cancelling only latches a state and
 * the caller's flag; the loop itself must stop the work.
 */
#include "platform/ui/progress_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "platform/ui/pump_messages.h"
#include "platform/win/message_box.h"

namespace osv::ui {

namespace {

// The bar counts in int; a longer run is shown in proportion.
int barValue(long value, long steps) {
    if (steps <= INT_MAX) return static_cast<int>(value);
    // The long double keeps the product from overflowing: INT_MAX of 2 * INT_MAX steps shows as
    // about half the bar.
    return static_cast<int>(static_cast<long double>(value) * INT_MAX / static_cast<long double>(steps));
}

}  // namespace

// Negative steps count as 0. The flag may be null; otherwise it must outlive the dialog.
ProgressDialog::ProgressDialog(std::uint32_t dialogId, QWidget* parent, const QString& caption,
                               const QString& text, long steps, bool* cancelFlag, std::uint32_t barId)
    : Dialog(dialogId, parent), cancelFlag_(cancelFlag), steps_(std::max(0L, steps)) {
    setWindowTitle(caption);
    text_ = new QLabel(text, this);
    bar_ = new QProgressBar(this);
    setControlId(bar_, barId);
    // With no steps the range is 0 to 0, which Qt draws as a busy bar.
    bar_->setRange(0, barValue(steps_, steps_));
    bar_->setValue(0);
    bar_->setTextVisible(false);
    cancel_ = new QPushButton(tr("Cancel"), this);
    setControlId(cancel_, win::kIdCancel);
    cancel_->setDefault(true);
    connect(cancel_, &QPushButton::clicked, this, &ProgressDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addWidget(bar_);
    layout->addWidget(cancel_, 0, Qt::AlignHCenter);
    setModal(false);
}

void ProgressDialog::step() {
    if (cancelled_) return;
    if (value_ < steps_) ++value_;
    bar_->setValue(barValue(value_, steps_));
    pumpMessages();
}

void ProgressDialog::stepTo(long value) {
    if (cancelled_) return;
    // At 40 of 100, a value of 30 stays at 40 and 250 becomes 100.
    value_ = std::clamp(value, value_, steps_);
    bar_->setValue(barValue(value_, steps_));
    pumpMessages();
}

void ProgressDialog::reject() {
    if (!cancelled_) {
        cancelled_ = true;
        if (cancelFlag_) *cancelFlag_ = true;
    }
    // Only hidden, since this can run inside step() while the caller still uses the dialog.
    hide();
}

}  // namespace osv::ui
