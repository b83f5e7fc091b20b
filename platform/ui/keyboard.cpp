/*
 * Turns a list of control ids into a tab order: each id is looked up below the root, replaced by
 * the widget that takes its focus, and linked to the one before it.
 */
#include "platform/ui/keyboard.h"

#include <QPlainTextEdit>
#include <QTextEdit>

#include "platform/ui/control_id.h"

namespace osv::ui {

void setTabChainOf(const std::vector<QWidget*>& widgets) {
    for (std::size_t i = 1; i < widgets.size(); ++i) QWidget::setTabOrder(widgets[i - 1], widgets[i]);
}

bool setTabChain(QWidget* root, const std::vector<std::uint32_t>& ids) {
    std::vector<QWidget*> chain;
    bool all = true;
    for (std::uint32_t id : ids) {
        QWidget* w = findControl(root, id);
        if (!w) {
            // The chain closes over the gap: with the second of three ids missing, the third
            // follows the first.
            all = false;
            continue;
        }
        while (w->focusProxy()) w = w->focusProxy();
        // In a dialog Tab leaves a multi-line edit too; Enter stays in it.
        if (auto* e = qobject_cast<QPlainTextEdit*>(w)) e->setTabChangesFocus(true);
        if (auto* e = qobject_cast<QTextEdit*>(w)) e->setTabChangesFocus(true);
        chain.push_back(w);
    }
    setTabChainOf(chain);
    return all;
}

}  // namespace osv::ui
