/*
 * Moves the builder's choices between the registry and StoredSettings. Loading starts from the
 * defaults and replaces one only when its value has the right type and size and holds a usable
 * value, so a bad entry leaves the others alone. Saving is split in two: the choices of the page,
 * and the destination after a successful build. Both report a refused write as false without
 * giving up the other write.
 */
#include "unlock-disk-builder/shell/settings.h"

#include <span>

#include "platform/q32/config_registry.h"
#include "unlock-disk-builder/unlock_item.h"

namespace osv::tobrinel {

namespace {

// A 1-byte value, as it reads into a 1-byte buffer: anything larger, or of
// another type, does not read at all.
std::optional<std::uint8_t> readByte(const char* name) {
    auto value = q32::ConfigRegQueryValue(kProduct, kComponent, kSettingsSection, name);
    if (!value || value->type != q32::kConfigBinary || value->data.size() != 1) return std::nullopt;
    return value->data[0];
}

bool writeByte(const char* name, std::uint8_t byte) {
    const std::uint8_t data[] = {byte};
    return q32::ConfigRegSetValue(kProduct, kComponent, kSettingsSection, name, q32::kConfigBinary, data);
}

}  // namespace

StoredSettings readSettings() {
    StoredSettings s;
    // 1 needs no branch: it means Full, which is the default and also the result for 0 or 4.
    if (auto f = readByte("Formatting")) {
        if (*f == 2)
            s.formatting = Formatting::Quick;
        else if (*f == 3)
            s.formatting = Formatting::UseAvailable;
    }
    if (auto e = readByte("IncludeEmergency"); e && *e <= 2) s.includeEmergency = static_cast<CheckState>(*e);
    auto path = q32::ConfigRegQueryValue(kProduct, kComponent, kSettingsSection, "DestinationPath");
    if (path && path->type == q32::kConfigString && !path->data.empty() && path->data.size() <= kPathMax) {
        std::string text(path->data.begin(), path->data.end());
        // A text with a NUL inside is dropped whole, since as a C path it would end early and name
        // another place.
        if (text.find('\0') == std::string::npos) s.destination = std::move(text);
    }
    return s;
}

bool saveFormattingSettings(bool floppyDestination, bool installMode, Formatting formatting,
                            CheckState includeEmergency) {
    bool ok = true;
    if (floppyDestination) ok = writeByte("Formatting", static_cast<std::uint8_t>(formatting)) && ok;
    // The write stands before "&& ok" so that it runs even when the first one failed.
    if (!installMode) ok = writeByte("IncludeEmergency", static_cast<std::uint8_t>(includeEmergency)) && ok;
    return ok;
}

bool saveSuccessfulDestination(const std::string& destination) {
    bool ok = q32::QuenStatSetLastRunDateTime(kProduct, kComponent);
    // The stamp is already written here: a path of 300 bytes is not stored, yet the run is
    // recorded.
    if (destination.size() > kPathMax) return false;
    ok = q32::ConfigRegSetValue(
             kProduct, kComponent, kSettingsSection, "DestinationPath", q32::kConfigString,
             std::span(reinterpret_cast<const std::uint8_t*>(destination.data()), destination.size())) &&
         ok;
    return ok;
}

}  // namespace osv::tobrinel
