#pragma once
// The core library's configuration values and the last-run stamp. A value
// of (product, component, section) lives under HKEY_LOCAL_MACHINE in
// "Software\Quenlark\<product>\<component>\<section>"; the last-run stamp
// "LastRunDateTime" lies on the component's key itself.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/q32/q32_export.h"

namespace osv::q32 {

inline constexpr const char* kVendorKey = "Software\\Quenlark";
inline constexpr const char* kLastRunValue = "LastRunDateTime";

// Registry value types, as the registry numbers them.
inline constexpr std::uint32_t kConfigString = 1;
inline constexpr std::uint32_t kConfigBinary = 3;
inline constexpr std::uint32_t kConfigDword = 4;

struct ConfigValue {
    std::uint32_t type = kConfigBinary;
    std::vector<std::uint8_t> data;  // strings without their terminating zero
    friend bool operator==(const ConfigValue&, const ConfigValue&) = default;
};

// The key's path from HKEY_LOCAL_MACHINE; an empty section names the
// component's key.
OSV_Q32_API std::string configKeyPath(std::string_view product, std::string_view component,
                                      std::string_view section);

// The value, or nullopt when it, its key or the store cannot be read.
OSV_Q32_API std::optional<ConfigValue> ConfigRegQueryValue(std::string_view product,
                                                           std::string_view component,
                                                           std::string_view section, std::string_view name);

// Writes the value, creating its key; false when the store refuses.
OSV_Q32_API bool ConfigRegSetValue(std::string_view product, std::string_view component,
                                   std::string_view section, std::string_view name, std::uint32_t type,
                                   std::span<const std::uint8_t> data);

// Stamps the component with the local time from the clock in force, as
// "YYYY-MM-DD HH:MM:SS"; false when the store refuses.
OSV_Q32_API bool QuenStatSetLastRunDateTime(std::string_view product, std::string_view component);

}  // namespace osv::q32
