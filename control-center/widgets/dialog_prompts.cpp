/*
 * Asks the questions that need a dialog of their own. Two of them live on the stack and block
 * until they are answered, while the keys dialog is modeless and stays up between two calls.
 * keysDialog(true) creates and paints it, keysDialog(false) destroys it, and keys_ owns it in
 * between.
 */
#include "control-center/widgets/dialog_prompts.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "control-center/mirka_strings.h"
#include "control-center/widgets/mirka_pages.h"
#include "control-center/widgets/user_dialogs.h"
#include "platform/ui/keyboard.h"

namespace osv::mirka {

namespace {

QLabel* text(ui::Dialog& dialog, QVBoxLayout* box, const QString& content, std::uint32_t id) {
    auto* label = new QLabel(content, &dialog);
    label->setWordWrap(true);
    ui::setControlId(label, id);
    box->addWidget(label);
    return label;
}

}  // namespace

DialogPrompts::~DialogPrompts() = default;

bool DialogPrompts::acceptUnvalidated(const std::string& name) {
    ui::Dialog dialog(kDialogImportWarning, parent_);
    dialog.setWindowTitle("Import Validation Warning");
    dialog.setHelp(kHelpProgram);
    auto* box = new QVBoxLayout(&dialog);
    box->addWidget(new QLabel(QString::fromStdString(name), &dialog));
    text(dialog, box, mirkaText(kDialogImportWarning), kTextImportWarning);
    QPushButton* ok = addOkCancel(&dialog, box);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &ui::Dialog::accept);
    ui::setTabChain(&dialog, {win::kIdOk, win::kIdCancel});
    // Only OK accepts the import; every other result counts as a refusal.
    return dialog.runModal() == win::kIdOk;
}

void DialogPrompts::importError(const std::string& name, std::uint32_t reasonId) {
    ui::Dialog dialog(kDialogImportError, parent_);
    dialog.setWindowTitle(mirkaText(kStrCaption));
    dialog.setHelp(kHelpProgram);
    auto* box = new QVBoxLayout(&dialog);
    text(dialog, box, QString::fromStdString(name), kTextImportErrorName);
    text(dialog, box, mirkaText(reasonId), kTextImportErrorReason);
    QPushButton* ok = makeButton(&dialog, "OK", win::kIdOk);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &ui::Dialog::accept);
    box->addWidget(ok, 0, Qt::AlignHCenter);
    ok->setFocus();
    dialog.runModal();
}

void DialogPrompts::keysDialog(bool shown) {
    if (!shown) {
        // Destroying the dialog also takes it off the screen, and a later keysDialog(true) builds
        // a new one. A reset with no dialog open does nothing.
        keys_.reset();
        return;
    }
    // A second call with true reuses the open dialog and just shows and paints it again.
    if (!keys_) {
        keys_ = std::make_unique<ui::Dialog>(kDialogKeys, parent_);
        keys_->setWindowTitle(mirkaText(kStrCaption));
        auto* box = new QVBoxLayout(keys_.get());
        box->addWidget(new QLabel(mirkaText(kDialogKeys), keys_.get()));
    }
    keys_->showModeless();
    // The library holds the thread while it makes the keys: the dialog is
    // painted now or not at all.
    keys_->repaint();
    // Lets the pending window events through so that the dialog really appears. User input is held
    // back, as a click or key handled here could start another action in the middle of the running
    // one.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace osv::mirka
