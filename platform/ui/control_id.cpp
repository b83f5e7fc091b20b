/*
 * Stores ids as decimal object names, so a widget lookup by id is a search by name.
 */
#include "platform/ui/control_id.h"

namespace osv::ui {

void setControlId(QObject* object, std::uint32_t id) {
    object->setObjectName(QString::number(id));
}

std::optional<std::uint32_t> controlIdOf(const QObject* object) {
    if (!object) return std::nullopt;
    bool ok = false;
    uint v = object->objectName().toUInt(&ok, 10);
    if (!ok) return std::nullopt;
    return v;
}

QWidget* findControl(const QWidget* root, std::uint32_t id) {
    if (!root) return nullptr;
    // Pages of one sheet may use the same ids; the one shown wins.
    const auto all = root->findChildren<QWidget*>(QString::number(id));
    // Visibility is judged relative to root, so this works before the dialog is shown; if every
    // match is hidden, the first is returned.
    for (QWidget* w : all)
        if (w->isVisibleTo(root)) return w;
    return all.isEmpty() ? nullptr : all.front();
}

QWidget* nearestControl(QWidget* w) {
    for (; w; w = w->parentWidget()) {
        if (controlIdOf(w)) return w;
        // The climb stops at the window, so a parent window's id is never returned.
        if (w->isWindow()) break;
    }
    return nullptr;
}

}  // namespace osv::ui
