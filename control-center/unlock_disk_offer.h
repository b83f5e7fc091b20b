#pragma once
// The offer to build the emergency unlock disk after users were added: asked
// once per run, unless the user asked never to be asked again.
#include <functional>

namespace osv::mirka {

// What the offer dialog answered.
struct OfferAnswer {
    bool ok = false;        // OK (start the utility) or Cancel
    bool dontShow = false;  // "Do not show this message in the future."
};

// Makes the offer: nothing when the program's key cannot be made or its
// "DisableUserPrompt" is nonzero; else asks `dialog`, stores the check box as
// "DisableUserPrompt" (4 bytes) and after OK starts TOBRINEL.EXE from the
// product folder (11354 when it does not start). True when the dialog was
// shown.
bool PromptEmergencyUnlockDisk(const std::function<OfferAnswer()>& dialog);

}  // namespace osv::mirka
