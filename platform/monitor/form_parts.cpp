/*
 * Builds labels, buttons, password edits, message boxes and cover colours with common settings, so
 * that windows differ only in what they pass in. Widgets are created with the given parent, which
 * then owns them in the Qt manner.
 */
#include "platform/monitor/form_parts.h"

#include <QPalette>

#include "platform/ui/control_id.h"
#include "platform/win/message_box.h"

namespace osv::monitor {

QLabel* makeLabel(QWidget* parent, std::uint32_t id, const std::string& text, QWidget* buddy) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    // An id of 0 means the label gets no control id.
    if (id) ui::setControlId(label, id);
    if (buddy) label->setBuddy(buddy);
    // Field captions stay on one line; texts wrap.
    label->setWordWrap(buddy == nullptr);
    return label;
}

QPushButton* makeButton(QWidget* parent, std::uint32_t id, const std::string& text) {
    auto* button = new QPushButton(QString::fromStdString(text), parent);
    ui::setControlId(button, id);
    // In a dialog, Qt would otherwise let Enter press whichever auto-default button has the focus.
    button->setAutoDefault(false);
    return button;
}

ui::PasswordEdit* makePasswordEdit(QWidget* parent, std::uint32_t id) {
    auto* edit = new ui::PasswordEdit(parent, id);
    edit->setMaxBytes(255);
    return edit;
}

void tellUser(const std::string& message, TextId caption, bool error) {
    win::messageBox(message, text(caption),
                    win::kMbOk | (error ? win::kMbIconExclamation : win::kMbIconInformation) |
                        win::kMbSetForeground | win::kMbTopmost);
}

void makeCover(QWidget* window) {
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, Qt::white);
    window->setPalette(palette);
    // Without this, Qt would not fill the background of a widget that has a parent.
    window->setAutoFillBackground(true);
}

}  // namespace osv::monitor
