/*
 * Builds the one-button window and gives it a handle of its own, which each click passes on to the
 * provider's password change.
 */
#include "platform/panel/panel_window.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace osv::panel {

PanelWindow::PanelWindow(const PasswordProvider& provider)
    : provider_(provider), change_(new QPushButton(QString::fromUtf8(kChangeButtonText), this)) {
    setWindowTitle(QString::fromUtf8(kPanelTitle));
    change_->setObjectName("changePassword");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(change_);
    endpoint_ = std::make_unique<win::qt::WidgetWindow>(
        this, kPanelClassName,
        [](win::Hwnd, win::Msg, win::WParam, win::LParam) -> win::LResult { return 0; });
    // The handle is read at the click, and the answer is dropped: with a provider lacking the
    // export, nothing happens.
    QObject::connect(change_, &QPushButton::clicked, this, [this] { provider_.changePassword(handle()); });
}

PanelWindow::~PanelWindow() = default;

}  // namespace osv::panel
