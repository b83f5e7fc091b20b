/*
 * Builds labels with an optional buddy and control id (0 sets none), and turns a page verdict into
 * a message followed by a focus change, where message 0 means passed.
 */
#include "control-center/widgets/page_layout.h"

#include "control-center/mirka_strings.h"
#include "platform/ui/control_id.h"

namespace osv::mirka {

QLabel* buddyLabel(QWidget* parent, const char* text, QWidget* buddy, std::uint32_t id) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    if (buddy) label->setBuddy(buddy);
    if (id) ui::setControlId(label, id);
    return label;
}

bool showVerdict(ui::PropertyPage& page, const PageVerdict& verdict) {
    if (verdict.message == 0) return true;
    ShowMessageById(verdict.message);
    if (verdict.focus) page.focusAndSelect(verdict.focus);
    return false;
}

}  // namespace osv::mirka
