#pragma once
// The control center's pages as widgets over their logic.
#include <memory>

#include "control-center/session.h"
#include "platform/ui/property_page.h"

namespace osv::mirka {

// The help pages of the control center: help/mirka/<topic>.html.
inline constexpr const char* kHelpProgram = "mirka";

// Makes the page with that dialog id; nullptr for a page this program does
// not build yet.
ui::PropertyPage* makePage(std::uint32_t dialogId, ControlCenterSession& session);

}  // namespace osv::mirka
