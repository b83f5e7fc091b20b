#pragma once
// Which help topic each control of the viewer's dialogs opens: a control its
// own number, a label the number of the field beside it.
#include <span>

#include "platform/ui/help_topics.h"

namespace osv::tesslor {

std::span<const ui::HelpPair> reportOptionsHelp();
std::span<const ui::HelpPair> logEntryHelp();
std::span<const ui::HelpPair> fieldDefinitionHelp();
// The report view: the table, its rows, three of its buttons and the column
// headings each open the topic of their own number; the Help button opens
// the view's topic.
std::span<const ui::HelpPair> reportViewHelp();

}  // namespace osv::tesslor
