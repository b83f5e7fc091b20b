#pragma once
// Pieces every viewer dialog builds the same way.
#include <QLabel>
#include <QPushButton>
#include <cstdint>

#include "platform/ui/dialog.h"

namespace osv::tesslor {

// A push button with its control id.
QPushButton* makeButton(osv::ui::Dialog* dialog, std::uint32_t id, const QString& text);
// The framework's OK (the default button), Cancel and Help: OK accepts,
// Cancel rejects, Help opens the dialog's own topic.
QPushButton* makeOkButton(osv::ui::Dialog* dialog);
QPushButton* makeCancelButton(osv::ui::Dialog* dialog);
QPushButton* makeHelpButton(osv::ui::Dialog* dialog);
// A label with its control id (0 for none) and the control its mnemonic
// gives the focus to.
QLabel* makeLabel(osv::ui::Dialog* dialog, std::uint32_t id, const QString& text, QWidget* buddy = nullptr);

// The viewer's help pages, the dialog's control table, and the caption's
// help button.
void turnOnHelp(osv::ui::Dialog* dialog, osv::ui::HelpTopics topics = {});

}  // namespace osv::tesslor
