#pragma once
// Registering the protected folders with the driver: each folder of the list
// is handed over with its long and short path, so that the driver knows
// whose opens to hold for the agent.
#include <cstdint>
#include <vector>

namespace osv::korvid {

// Text ids of what went wrong, for the window thread to show (none: all
// went well). The threads never show boxes themselves.
struct RegistrationOutcome {
    std::vector<std::uint32_t> errors;
    std::size_t registered = 0;
};

// At start: reads the list and registers every folder.
RegistrationOutcome startQuivaneFolders();
// After the list changed: the driver forgets its folders, and the list is
// read and registered again. Restarts never overlap.
RegistrationOutcome restartQuivaneFolders();
// At the agent's end: the driver forgets its folders (never in the middle of
// a restart). False when the driver refused.
bool shutdownQuivaneFolders();

// The worker threads show no boxes: what went wrong in their restarts is
// posted to the agent's window as kShowError (wParam: the text id), which
// shows it on the window thread. Until the window is set it is dropped.
inline constexpr std::uint32_t kShowError = 0x0400 + 1;
void setErrorWindow(std::uint32_t window);
void postErrors(const RegistrationOutcome& outcome);

}  // namespace osv::korvid
