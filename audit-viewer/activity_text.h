#pragma once
// The texts under which the viewer shows an event code and a success flag.
#include <cstdint>
#include <string>

// The name of an event code: 1 and its name when the code has one, else 0 and
// "Unknown".
int ActivityText(int code, std::string& text);

// "Success" for a nonzero flag, "Failure" for zero; always 1.
int StatusText(std::int32_t success, std::string& text);

namespace osv::tesslor {

// The codes that have a name, in ascending order, and the string of each.
struct EventName {
    std::uint8_t code;
    std::uint32_t stringId;
};
inline constexpr int kNamedEventCount = 75;
const EventName* namedEvents();

}  // namespace osv::tesslor
