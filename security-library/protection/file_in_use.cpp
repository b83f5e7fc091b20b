// KORVID_IsFileInUse: the driver's word on whether a file is open.
#include "platform/win/message_box.h"
#include "security-library/core/library_strings.h"
#include "security-library/driver-client/sk_functions.h"
#include "security-library/protection/korvid.h"

namespace {

constexpr std::uint32_t kCaptionQuivaneError = 600;
constexpr std::uint32_t kCannotTalkToDriver = 605;

}  // namespace

int KORVID_IsFileInUse(const char* path) {
    if (path == nullptr) return 0;
    std::uint32_t status = 0;
    // A return of 0 means the driver answered; whatever nonzero status it gave then counts as in
    // use.
    if (SKGetFileStatus(path, &status) == 0) return status != 0 ? 1 : 0;
    // A failure to load the texts or show the box is swallowed, so the C caller still gets its 0.
    try {
        const osv::win::StringTable& strings = osv::kvx::libraryStrings();
        osv::win::messageBox(strings.load(kCannotTalkToDriver), strings.load(kCaptionQuivaneError),
                             osv::win::kMbOk);
    } catch (...) {
    }
    return 0;
}
