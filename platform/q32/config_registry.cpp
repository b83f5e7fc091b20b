/*
 * Builds a registry path from up to three name parts and reads or writes typed values below it,
 * turning a RegistryError from those accesses into nullopt or false. Readers and writers both get
 * their path from configKeyPath, which keeps them on the same key. The last-run stamp is formatted
 * as text and passes through ConfigRegSetValue with an empty section, so it meets the same checks
 * as other values.
 */
#include "platform/q32/config_registry.h"

#include <cstdio>

#include "platform/win/clock.h"
#include "platform/win/registry.h"

namespace osv::q32 {

std::string configKeyPath(std::string_view product, std::string_view component, std::string_view section) {
    std::string path = kVendorKey;
    for (std::string_view part : {product, component, section}) {
        // Skipping an empty part avoids a doubled or trailing backslash: "A", "B" and an empty
        // section give kVendorKey followed by \A\B.
        if (part.empty()) continue;
        path += '\\';
        path += part;
    }
    return path;
}

std::optional<ConfigValue> ConfigRegQueryValue(std::string_view product, std::string_view component,
                                               std::string_view section, std::string_view name) {
    try {
        std::optional<win::Registry> key =
            win::Registry::open(win::RegRoot::LocalMachine, configKeyPath(product, component, section));
        if (!key) return std::nullopt;
        std::optional<win::RegValue> value = key->readValue(name);
        if (!value) return std::nullopt;
        // The stored type is passed on unchecked, so a caller can receive one that
        // ConfigRegSetValue would refuse.
        return ConfigValue{static_cast<std::uint32_t>(value->type), std::move(value->data)};
    } catch (const win::RegistryError&) {
        // An unreadable store leaves the caller's defaults, as a missing value does.
        return std::nullopt;
    }
}

bool ConfigRegSetValue(std::string_view product, std::string_view component, std::string_view section,
                       std::string_view name, std::uint32_t type, std::span<const std::uint8_t> data) {
    // Both checks come before the key is created, so a refused value leaves no empty key behind.
    if (type != kConfigString && type != kConfigBinary && type != kConfigDword) return false;
    if (type == kConfigDword && data.size() != 4) return false;
    try {
        win::Registry key =
            win::Registry::create(win::RegRoot::LocalMachine, configKeyPath(product, component, section));
        key.writeValue(name, static_cast<win::RegType>(type), data);
        return true;
    } catch (const win::RegistryError&) {
        return false;
    }
}

bool QuenStatSetLastRunDateTime(std::string_view product, std::string_view component) {
    win::SystemTime t = win::localTime();
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    std::string_view stamp(text);
    // The span stops before the terminating zero, as ConfigValue keeps its strings.
    return ConfigRegSetValue(product, component, {}, kLastRunValue, kConfigString,
                             std::span(reinterpret_cast<const std::uint8_t*>(stamp.data()), stamp.size()));
}

}  // namespace osv::q32
