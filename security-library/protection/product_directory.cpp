/*
 * Reads the product directory from the registry for the library and for C callers, turning a
 * failed step into one message box and an empty result; the length check made here is what lets
 * the exported function copy without checking again.
 */
#include "security-library/protection/product_directory.h"

#include <cstring>

#include "platform/win/message_box.h"
#include "platform/win/registry.h"
#include "security-library/core/library_strings.h"
#include "security-library/protection/korvid.h"
#include "security-library/protection/korvid_export.h"

namespace osv::kvx {
namespace {

constexpr std::uint32_t kCaptionQuivaneError = 600;
constexpr std::uint32_t kNoDirectoryName = 606;
constexpr std::uint32_t kNoDirectoryKey = 607;

void complain(std::uint32_t text) {
    const win::StringTable& strings = libraryStrings();
    win::messageBox(strings.load(text), strings.load(kCaptionQuivaneError),
                    win::kMbOk | win::kMbSetForeground);
}

}  // namespace

std::optional<std::string> productDirectory() {
    std::optional<win::Registry> key;
    try {
        key = win::Registry::open(win::RegRoot::LocalMachine, kProductKey);
    } catch (const win::RegistryError&) {
        // A store that cannot be read gives no key, as a refused open does.
    }
    if (!key) {
        complain(kNoDirectoryKey);
        return std::nullopt;
    }
    std::optional<std::string> directory;
    try {
        directory = key->readString(kProductDirectoryValue);
    } catch (const win::RegistryError&) {
    }
    // The terminator has to fit as well: 259 characters pass, 260 are refused.
    if (!directory || directory->size() >= kProductDirectoryRoom) {
        complain(kNoDirectoryName);
        return std::nullopt;
    }
    return directory;
}

}  // namespace osv::kvx

int KORVID_GetHalvoricDirectory(char* out) {
    if (out == nullptr) return 0;
    // Emptied first, so a failed call leaves an empty string behind. The caller's buffer must have
    // room for kProductDirectoryRoom bytes, as its size is not passed in.
    out[0] = '\0';
    return osv::kvx::korvidExport(0, [&] {
        const std::optional<std::string> directory = osv::kvx::productDirectory();
        if (!directory) return 0;
        std::memcpy(out, directory->c_str(), directory->size() + 1);
        return 1;
    });
}
