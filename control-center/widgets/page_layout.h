#pragma once
// Small helpers the pages share: labels with buddies, and how a verdict of
// the page logic reaches the widgets.
#include <QLabel>
#include <QString>

#include "control-center/change_password_page_logic.h"
#include "platform/ui/property_page.h"

namespace osv::mirka {

// A label with a text of the program's own, tied to its control's mnemonic.
QLabel* buddyLabel(QWidget* parent, const char* text, QWidget* buddy, std::uint32_t id = 0);

// Shows the verdict's message and focuses (and selects) its control. True
// when the verdict passed.
bool showVerdict(ui::PropertyPage& page, const PageVerdict& verdict);

}  // namespace osv::mirka
