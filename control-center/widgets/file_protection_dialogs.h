#pragma once
// The driver the file-protection pages and dialogs talk to: the control
// center's own client.
#include "control-center/protection_driver.h"

namespace osv::mirka {

ProtectionDriver& protectionDriver();

}  // namespace osv::mirka
