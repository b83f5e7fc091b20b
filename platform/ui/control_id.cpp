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
    return root->findChild<QWidget*>(QString::number(id));
}

QWidget* nearestControl(QWidget* w) {
    for (; w; w = w->parentWidget()) {
        if (controlIdOf(w)) return w;
        if (w->isWindow()) break;
    }
    return nullptr;
}

}  // namespace osv::ui
