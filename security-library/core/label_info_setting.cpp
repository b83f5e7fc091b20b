#include "security-library/core/label_info_setting.h"

#include <optional>
#include <string_view>

#include "platform/win/registry.h"

#include "security-library/core/library_strings.h"
#include "security-library/core/value_classes.h"

namespace osv::kvx {

namespace {

constexpr std::string_view kLibraryKey = "Software\\Quenlark\\Ostrival\\KVX\\";
// The value is read into a 300-byte buffer: a longer one cannot be read.
constexpr std::size_t kLabelInfoRoom = 300;

// The stored "LabelInfo" value; nullopt when it is missing or cannot be read.
std::optional<std::string> readLabelInfoValue() {
    try {
        auto key = win::Registry::open(win::RegRoot::LocalMachine, kLibraryKey);
        if (!key) return std::nullopt;
        auto value = key->readString("LabelInfo");
        if (!value || value->size() >= kLabelInfoRoom) return std::nullopt;
        return value;
    } catch (const win::RegistryError&) {
        return std::nullopt;
    }
}

}  // namespace

std::string labelInfoSetting() {
    if (auto value = readLabelInfoValue()) return *value;
    return libraryStrings().load(kLabelInfoDefaultString);
}

}  // namespace osv::kvx
