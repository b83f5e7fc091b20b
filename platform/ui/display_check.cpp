/*
 * Looks for a display in three environment variables and prints one line when there is none,
 * leaving it to the caller to end the program.
 */
#include "platform/ui/display_check.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace osv::ui {

bool displayGiven() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        // A variable set to an empty string counts as unset.
        if (value && *value) return true;
    }
    return false;
}

bool requireDisplay(std::string_view program, std::string_view what) {
    if (displayGiven()) return true;
    const std::string line =
        std::string(program) + ": " + std::string(what) +
        " needs a display (DISPLAY or WAYLAND_DISPLAY; QT_QPA_PLATFORM=offscreen runs it "
        "unseen)\n";
    std::fputs(line.c_str(), stderr);
    return false;
}

}  // namespace osv::ui
