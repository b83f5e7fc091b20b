/*
 * Creates the buttons and labels that the viewer's dialogs share, each owned by the dialog passed
 * in. makeButton is the base of the OK, Cancel and Help makers, which add only their connections
 * and, for OK, the default role.
 */
#include "audit-viewer/ui/dialog_parts.h"

#include "audit-viewer/viewer_ids.h"

namespace osv::tesslor {

QPushButton* makeButton(osv::ui::Dialog* dialog, std::uint32_t id, const QString& text) {
    auto* b = new QPushButton(text, dialog);
    osv::ui::setControlId(b, id);
    // Qt makes buttons in a dialog auto-default, so a focused one would take Enter from OK.
    b->setAutoDefault(false);
    return b;
}

QPushButton* makeOkButton(osv::ui::Dialog* dialog) {
    QPushButton* b = makeButton(dialog, kIdOk, QObject::tr("OK"));
    b->setDefault(true);
    // accept is virtual, so a dialog that overrides it gets its own version called on OK.
    QObject::connect(b, &QPushButton::clicked, dialog, &osv::ui::Dialog::accept);
    return b;
}

QPushButton* makeCancelButton(osv::ui::Dialog* dialog) {
    QPushButton* b = makeButton(dialog, kIdCancel, QObject::tr("Cancel"));
    QObject::connect(b, &QPushButton::clicked, dialog, &osv::ui::Dialog::reject);
    return b;
}

QPushButton* makeHelpButton(osv::ui::Dialog* dialog) {
    QPushButton* b = makeButton(dialog, kIdHelp, QObject::tr("&Help"));
    QObject::connect(b, &QPushButton::clicked, dialog, [dialog] { dialog->showScopeHelp(); });
    return b;
}

QLabel* makeLabel(osv::ui::Dialog* dialog, std::uint32_t id, const QString& text, QWidget* buddy) {
    auto* l = new QLabel(text, dialog);
    if (id) osv::ui::setControlId(l, id);
    if (buddy) l->setBuddy(buddy);
    return l;
}

void turnOnHelp(osv::ui::Dialog* dialog, osv::ui::HelpTopics topics) {
    dialog->setHelp(kHelpProgram, topics);
    dialog->setCaptionHelpButton(true);
}

}  // namespace osv::tesslor
