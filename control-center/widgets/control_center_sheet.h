#pragma once
// The control center's property sheet and its run: the session's start, the
// pages the user may see, the offer of the unlock disk afterwards.
#include <functional>

#include "control-center/session.h"
#include "control-center/unlock_disk_offer.h"
#include "platform/ui/property_sheet.h"

namespace osv::mirka {

class ControlCenterSheet : public ui::PropertySheet {
  public:
    // The pages of the user's class and rights, starting on the Key Chain
    // page in import mode.
    explicit ControlCenterSheet(ControlCenterSession& session);

  private:
    ControlCenterSession& session_;
};

// What the run shows between the start and the end; tests replace it to
// drive the sheet while it is open.
using SheetRunner = std::function<void(ControlCenterSheet&)>;

// Starts the session (its failure shows its message and ends the run), runs
// the sheet, offers the unlock disk when users were added, and stops the
// library. 0 when the sheet ran, 1 when the start failed.
int RunControlCenterSheet(SecurityLibrary& library, const CommandLine& commandLine,
                          const SheetRunner& run = {});

// The offer's dialog (3123): OK or Cancel, and the check box 4139.
OfferAnswer runOfferDialog();

}  // namespace osv::mirka
