/*
 * Asks about building the emergency unlock disk unless a stored registry value turns the question
 * off. The key is opened or created first, since the answer is written back through it. That write
 * comes before the program is started, so the choice survives a Cancel or a failed start.
 */
#include "control-center/unlock_disk_offer.h"

#include <array>
#include <optional>
#include <string>

#include "control-center/mirka_strings.h"
#include "control-center/product_path.h"
#include "platform/win/byte_order.h"
#include "platform/win/registry.h"

namespace osv::mirka {

namespace {

constexpr std::uint32_t kMsgUtilityNotStarted = 11354;
constexpr const char* kDisableValue = "DisableUserPrompt";

std::optional<win::Registry> programKey(bool* created) {
    try {
        return win::Registry::create(win::RegRoot::LocalMachine,
                                     "SOFTWARE\\Quenlark\\Ostrival\\" + loadString(kStrProgramKey), created);
    } catch (const win::RegistryError&) {
        return std::nullopt;
    }
}

}  // namespace

bool PromptEmergencyUnlockDisk(const std::function<OfferAnswer()>& dialog) {
    bool created = false;
    const std::optional<win::Registry> key = programKey(&created);
    if (!key) return false;
    // A key made just now holds no values, so only an older one is read; an empty result lets the
    // dialog appear.
    if (!created) {
        const auto disabled = key->readDword(kDisableValue);
        if (disabled && *disabled != 0) return false;
    }
    const OfferAnswer answer = dialog();
    std::array<std::uint8_t, 4> value{};
    win::storeU32(value.data(), answer.dontShow ? 1u : 0u);
    try {
        key->writeBinary(kDisableValue, value);
    } catch (const win::RegistryError&) {
        // The choice is lost; the offer itself still stands.
    }
    if (answer.ok && !startProductProgram("TOBRINEL.EXE")) ShowMessageById(kMsgUtilityNotStarted);
    return true;
}

}  // namespace osv::mirka
