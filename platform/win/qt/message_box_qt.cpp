/*
 * Turns a message box request into a modal QMessageBox and the clicked button back into a Windows
 * answer code. Separate masks pick the buttons, the icon and the default button out of the style,
 * and two more flags keep the box on top. showQtMessageBox stores each added button beside its
 * answer, so the clicked pointer alone decides what is returned. installQtMessageBoxes makes it
 * the handler behind messageBox().
 */
#include "platform/win/qt/message_box_qt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <utility>
#include <vector>

namespace osv::win::qt {

namespace {

struct ButtonSpec {
    int answer;
    QMessageBox::StandardButton button;
};

// Never empty: an unknown type falls to the single OK button, so index 0 is there for the default
// button.
std::vector<ButtonSpec> buttonsOf(std::uint32_t style) {
    switch (style & kMbTypeMask) {
        case kMbOkCancel:
            return {{kIdOk, QMessageBox::Ok}, {kIdCancel, QMessageBox::Cancel}};
        case kMbAbortRetryIgnore:
            return {{kIdAbort, QMessageBox::Abort},
                    {kIdRetry, QMessageBox::Retry},
                    {kIdIgnore, QMessageBox::Ignore}};
        case kMbYesNoCancel:
            return {{kIdYes, QMessageBox::Yes}, {kIdNo, QMessageBox::No}, {kIdCancel, QMessageBox::Cancel}};
        case kMbYesNo:
            return {{kIdYes, QMessageBox::Yes}, {kIdNo, QMessageBox::No}};
        case kMbRetryCancel:
            return {{kIdRetry, QMessageBox::Retry}, {kIdCancel, QMessageBox::Cancel}};
        // Qt has no standard Try Again or Continue button, so Retry and Ignore stand in, while the
        // answers stay kIdTryAgain and kIdContinue.
        case kMbCancelTryContinue:
            return {{kIdCancel, QMessageBox::Cancel},
                    {kIdTryAgain, QMessageBox::Retry},
                    {kIdContinue, QMessageBox::Ignore}};
        default:
            return {{kIdOk, QMessageBox::Ok}};
    }
}

QMessageBox::Icon iconOf(std::uint32_t style) {
    switch (style & kMbIconMask) {
        case kMbIconHand:
            return QMessageBox::Critical;
        case kMbIconQuestion:
            return QMessageBox::Question;
        case kMbIconExclamation:
            return QMessageBox::Warning;
        case kMbIconAsterisk:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

}  // namespace

int showQtMessageBox(const MessageBoxRequest& request) {
    QMessageBox box(iconOf(request.style), QString::fromStdString(request.caption),
                    QString::fromStdString(request.text), QMessageBox::NoButton,
                    QApplication::activeWindow());
    auto specs = buttonsOf(request.style);
    std::vector<std::pair<QAbstractButton*, int>> answers;
    for (const auto& spec : specs) answers.emplace_back(box.addButton(spec.button), spec.answer);
    // The position counts from 0: kMbDefButton2 gives 1, which is No in Yes/No/Cancel. A position
    // past the last button falls back to the first.
    std::size_t def = (request.style & kMbDefMask) >> 8;
    if (def >= answers.size()) def = 0;
    box.setDefaultButton(static_cast<QPushButton*>(answers[def].first));
    // Escape answers Cancel when the box has it, else the only button.
    for (const auto& [button, answer] : answers)
        if (answer == kIdCancel || answers.size() == 1) box.setEscapeButton(button);
    if (request.style & (kMbSystemModal | kMbTopmost)) box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    for (const auto& [button, answer] : answers)
        if (button == clicked) return answer;
    // Reached when no listed button was clicked, for instance when the box is closed from code.
    return (request.style & kMbTypeMask) == kMbOk ? kIdOk : kIdCancel;
}

void installQtMessageBoxes() {
    setMessageBoxHandler(showQtMessageBox);
}

}  // namespace osv::win::qt
