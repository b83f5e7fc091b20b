/*
 * Looks up the user's lock key in the registry and falls back to the default whenever no usable
 * value is found.
 */
#include "agent/hot_key_setting.h"

#include <optional>
#include <string>

#include "platform/win/registry.h"

namespace osv::korvid {

namespace {
constexpr std::string_view kProductKey = "Software\\Quenlark\\Ostrival";
}

std::uint16_t readHotKey(std::string_view userName) {
    if (userName.empty() || userName.find('\\') != std::string_view::npos) return kDefaultHotKey;
    try {
        std::optional<win::Registry> key = win::Registry::open(
            win::RegRoot::CurrentUser, std::string(kProductKey) + "\\" + std::string(userName));
        if (!key) return kDefaultHotKey;
        std::optional<std::uint32_t> value = key->readDword("HotKey");
        // Only the low 16 bits count: 0x00010659 reads as 0x0659, while 0x00010000 is taken as 0
        // and gives the default.
        if (!value || (*value & 0xFFFF) == 0) return kDefaultHotKey;
        return static_cast<std::uint16_t>(*value & 0xFFFF);
    } catch (const win::RegistryError&) {
        return kDefaultHotKey;
    }
}

}  // namespace osv::korvid
