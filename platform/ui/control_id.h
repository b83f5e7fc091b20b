#pragma once
// Controls are found by their ids: every control's object name is its id in
// decimal, and a dialog's object name is the dialog's id.
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "platform/ui/export.h"

namespace osv::ui {

OSV_UI_API void setControlId(QObject* object, std::uint32_t id);
// The id in the object's name, or nullopt when the name is not a number.
OSV_UI_API std::optional<std::uint32_t> controlIdOf(const QObject* object);

// The descendant of `root` with that id (nullptr when none); where several
// have it, the first one shown.
OSV_UI_API QWidget* findControl(const QWidget* root, std::uint32_t id);

template <class T>
T* findControlAs(const QWidget* root, std::uint32_t id) {
    return qobject_cast<T*>(findControl(root, id));
}

// The nearest widget from `w` upwards (itself included) that has an id.
OSV_UI_API QWidget* nearestControl(QWidget* w);

}  // namespace osv::ui
