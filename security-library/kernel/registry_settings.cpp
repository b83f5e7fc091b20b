#include "security-library/kernel/registry_settings.h"

#include "platform/win/machine_root.h"

namespace osv::kvx {

std::optional<win::Registry> openSettingsKey(std::string_view key) {
    try {
        return win::Registry::create(win::RegRoot::LocalMachine, key);
    } catch (const win::RegistryError&) {
    }
    // A store that cannot be written (a read-only machine root) still reads:
    // the directories read as empty would put the databases into whatever
    // the current folder is.
    try {
        return win::Registry::open(win::RegRoot::LocalMachine, key);
    } catch (const win::RegistryError&) {
        return std::nullopt;
    }
}

std::optional<std::string> readSetting(std::string_view key, std::string_view value,
                                       std::string_view fallback) {
    auto handle = openSettingsKey(key);
    if (!handle) return std::nullopt;
    try {
        auto text = handle->readString(value);
        if (text && text->size() < kSettingRoom) return text;
    } catch (const win::RegistryError&) {
    }
    return std::string(fallback);
}

void writeSetting(std::string_view key, std::string_view value, std::string_view text) {
    auto handle = openSettingsKey(key);
    if (!handle) return;
    try {
        handle->writeString(value, text);
    } catch (const win::RegistryError&) {
        // A setter reports nothing; the value stays as it was.
    }
}

std::string defaultDirectorySetting() {
    std::string folder = win::MachineRoot::current().bootDir().string();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace osv::kvx
