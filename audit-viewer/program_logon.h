#pragma once
// The viewer program's logon: the binding of ViewerLogon to the security
// library (see program_logon.cpp).
#include <memory>

#include "audit-viewer/viewer_logon.h"

namespace osv::tesslor {

std::unique_ptr<ViewerLogon> makeProgramLogon();

}  // namespace osv::tesslor
