#pragma once
// Keyboard rules of dialogs and pages. Tab order is set explicitly, top to
// bottom and left to right, with setTabChain; every "&" names a mnemonic for
// its control or, on a label, for the label's buddy (QLabel::setBuddy).
// Enter presses the default button except in multi-line edits, Escape is
// Cancel and F1 helps (Dialog); page changes are the sheet's (PropertySheet).
#include <QWidget>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/ui/export.h"

namespace osv::ui {

// Chains the controls with these ids, in this order, below `root`; an id that
// names a compound control (a spin's arrows) chains the control that takes
// its focus. Multi-line edits in the chain pass Tab on (Enter stays theirs).
// False when an id is missing (the chain is still set for the rest).
OSV_UI_API bool setTabChain(QWidget* root, const std::vector<std::uint32_t>& ids);

// Chains the given widgets in order.
OSV_UI_API void setTabChainOf(const std::vector<QWidget*>& widgets);

}  // namespace osv::ui
