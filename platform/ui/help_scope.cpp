/*
 * Turns a help request on a widget into a topic. The parent chain is climbed for a scope with
 * help, then climbed again from the same widget for a control id, which the scope looks up and
 * passes on through showHelp.
 */
#include "platform/ui/help_scope.h"

#include "platform/ui/control_id.h"

namespace osv::ui {

void HelpScope::showScopeHelp() const {
    if (!hasHelp()) return;
    showHelp({program_, HelpKind::Topic, topic_, 0});
}

void HelpScope::showControlHelp(std::uint32_t controlId) const {
    if (!hasHelp()) return;
    auto topic = topics_.topicFor(controlId);
    showHelp({program_, HelpKind::Topic, topic ? *topic : topic_, controlId});
}

HelpScope* helpScopeOf(QWidget* w) {
    for (; w; w = w->parentWidget()) {
        if (auto* scope = dynamic_cast<HelpScope*>(w); scope && scope->hasHelp()) return scope;
        // The climb ends at the first window, so a dialog without help does not reach its owner's.
        if (w->isWindow()) break;
    }
    return nullptr;
}

bool helpForWidget(QWidget* w) {
    HelpScope* scope = helpScopeOf(w);
    if (!scope) return false;
    // The control asked about: the nearest widget with an id below the scope.
    auto* scopeWidget = dynamic_cast<QWidget*>(scope);
    for (QWidget* c = w; c && c != scopeWidget; c = c->parentWidget()) {
        if (auto id = controlIdOf(c)) {
            scope->showControlHelp(*id);
            return true;
        }
    }
    scope->showScopeHelp();
    return true;
}

}  // namespace osv::ui
