/*
 * Supplies a port that grabs nothing, and one replaceable factory, returned by reference so that
 * assigning to it rebinds it.
 */
#include "agent/hot_key_port.h"

namespace osv::korvid {

HotKeyPort noDisplayHotKeyPort() {
    return HotKeyPort{[](std::uint16_t) { return HotKeyGrab::NoDisplay; }, [] {}};
}

HotKeyPortFactory& hotKeyPortFactory() {
    static HotKeyPortFactory factory = [](std::function<void()>) { return noDisplayHotKeyPort(); };
    return factory;
}

}  // namespace osv::korvid
