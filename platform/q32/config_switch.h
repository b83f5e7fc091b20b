#pragma once
// The core library's command-line switches. A switch is "/NAME" or "-NAME",
// its name compared ignoring case, for the names the program declares; a
// switch that takes a text takes the argument after it, whatever that looks
// like (so "/DEST /tmp/x" works although paths start with '/'). Arguments
// that are no declared switch are ignored. A switch given twice counts once,
// with the later text and the later position.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/q32/q32_export.h"

namespace osv::q32 {

// The longest switch text kept, in bytes: a longer one is dropped, as it
// would not fit the callers' 260-byte buffers with its terminating zero.
inline constexpr std::size_t kMaxSwitchText = 259;

struct SwitchRule {
    std::string_view name;  // without its prefix character
    bool takesText = false;
};

struct SwitchState {
    std::string name;                 // as declared
    std::size_t position = 0;         // index of its last occurrence in the arguments
    std::optional<std::string> text;  // switches with a text: the kept text
};

// The switches found on one command line.
class OSV_Q32_API ConfigSwitches {
  public:
    // Whether the switch was given.
    bool isSet(std::string_view name) const;
    // The text of a switch that takes one; nullopt when the switch is
    // missing, has no argument after it or its text is too long.
    std::optional<std::string> text(std::string_view name) const;
    // The index of its last occurrence, to tell which of two switches came
    // later; nullopt when missing.
    std::optional<std::size_t> position(std::string_view name) const;

    std::vector<SwitchState> found;
};

// Reads the arguments (without the program's name) against the declared
// switches.
OSV_Q32_API ConfigSwitches ConfigSwitchSet(std::span<const std::string> args,
                                           std::span<const SwitchRule> known);

// The text of a switch, copied into `out` (a buffer of `room` bytes, at most
// kMaxSwitchText + 1 used). Nonzero when there is a text; otherwise 0 with
// an empty string in `out` (when it has room).
OSV_Q32_API int ConfigSwitchGetText(const ConfigSwitches& switches, std::string_view name, char* out,
                                    std::size_t room);

}  // namespace osv::q32
