/*
 * Turns a command line into a list of switch states, one per declared name, and answers lookups on
 * that list. ConfigSwitchSet walks the arguments once, and a repeated switch overwrites its
 * earlier entry. The lookups share findState, a linear search ignoring case, and
 * ConfigSwitchGetText copies the found text into a caller's buffer.
 */
#include "platform/q32/config_switch.h"

#include <cstring>

#include "platform/win/text.h"

namespace osv::q32 {

namespace {

const SwitchState* findState(const ConfigSwitches& switches, std::string_view name) {
    for (const SwitchState& state : switches.found) {
        if (win::equalsNoCase(state.name, name)) return &state;
    }
    return nullptr;
}

const SwitchRule* matchSwitch(std::string_view arg, std::span<const SwitchRule> known) {
    // A lone "/" or "-" has no name and is no switch.
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return nullptr;
    std::string_view name = arg.substr(1);
    for (const SwitchRule& rule : known) {
        if (win::equalsNoCase(rule.name, name)) return &rule;
    }
    return nullptr;
}

}  // namespace

bool ConfigSwitches::isSet(std::string_view name) const {
    return findState(*this, name) != nullptr;
}

std::optional<std::string> ConfigSwitches::text(std::string_view name) const {
    const SwitchState* state = findState(*this, name);
    if (state == nullptr) return std::nullopt;
    return state->text;
}

std::optional<std::size_t> ConfigSwitches::position(std::string_view name) const {
    const SwitchState* state = findState(*this, name);
    if (state == nullptr) return std::nullopt;
    return state->position;
}

ConfigSwitches ConfigSwitchSet(std::span<const std::string> args, std::span<const SwitchRule> known) {
    ConfigSwitches result;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const SwitchRule* rule = matchSwitch(args[i], known);
        if (rule == nullptr) continue;
        SwitchState state{std::string(rule->name), i, std::nullopt};
        // The position is taken before i moves on to the text. With /DEST, /tmp/x, /Q, DEST gets
        // position 0, i becomes 1, and the loop resumes at /Q. A text that is then dropped has
        // still been consumed and is not read as a switch.
        if (rule->takesText && i + 1 < args.size()) {
            ++i;
            // A text with a zero byte inside would look shorter to a reader of the C string.
            if (args[i].size() <= kMaxSwitchText && args[i].find('\0') == std::string::npos) {
                state.text = args[i];
            }
        }
        bool replaced = false;
        for (SwitchState& old : result.found) {
            if (win::equalsNoCase(old.name, state.name)) {
                // The whole state is replaced, so a later occurrence without a usable text also
                // clears the earlier text.
                old = state;
                replaced = true;
            }
        }
        if (!replaced) result.found.push_back(std::move(state));
    }
    return result;
}

int ConfigSwitchGetText(const ConfigSwitches& switches, std::string_view name, char* out, std::size_t room) {
    std::optional<std::string> text = switches.text(name);
    // The terminating zero counts: a 5-byte text needs room for 6, and with 5 the result is an
    // empty string, not a cut one.
    if (!text || text->size() + 1 > room) {
        if (out != nullptr && room > 0) out[0] = '\0';
        return 0;
    }
    std::memcpy(out, text->c_str(), text->size() + 1);
    return 1;
}

}  // namespace osv::q32
