// The plug-in's two exports. Each change call is self-contained: it loads
// its own instances of the security library and libmonitor and frees them
// before it returns, and the plug-in keeps no state between calls.
#include <memory>
#include <optional>
#include <string>

#include "password-provider/install_directory.h"
#include "password-provider/weskalin.h"
#include "platform/win/library.h"
#include "platform/win/trusted_file.h"
#include "security-library/kvx.h"

namespace osv::weskalin {
namespace {

using IntlInitFn = int32_t(int16_t, tdKVXVALIDATE*);
using TermFn = int32_t(tdKVXVALIDATE*);
using ChangePasswordFn = void(uint32_t, int32_t, const char*, int32_t);

constexpr const char* kKvxName = "kvx.dll";
constexpr const char* kMonitorName = "monitor.dll";

// What one call loaded. The security library goes first, then libmonitor
// (which depends on it, so the last reference goes with libmonitor), on
// every way out of the call.
struct LoadedLibraries {
    std::unique_ptr<win::Library> kvx;
    std::unique_ptr<win::Library> monitor;
    ~LoadedLibraries() {
        kvx.reset();
        monitor.reset();
    }
};

// The library "X.DLL" of `dir`, when its path fits and it and its folder are
// to be trusted.
std::unique_ptr<win::Library> loadTrusted(const std::string& dir, const char* dllName) {
    const std::optional<std::string> path = pathInFolder(dir, win::libraryFileName(dllName));
    if (!path || !win::isTrustedLibraryFile(*path)) return nullptr;
    std::unique_ptr<win::Library> library = win::Library::load(dir, dllName);
    // The loader matches names without regard to case; only the file that
    // was checked may run.
    if (library && library->path() != std::filesystem::path(*path)) return nullptr;
    return library;
}

void changePassword(uint32_t window) {
    if (window == 0) return;
    const std::optional<std::string> dir = readInstallDirectory();
    if (!dir) return;

    LoadedLibraries loaded;
    loaded.kvx = loadTrusted(*dir, kKvxName);
    if (!loaded.kvx) return;
    auto* intlInit = loaded.kvx->function<IntlInitFn>("KVXIntlInit");
    auto* term = loaded.kvx->function<TermFn>("KVXTerm");
    if (!intlInit || !term) return;

    loaded.monitor = loadTrusted(*dir, kMonitorName);
    if (!loaded.monitor) return;
    auto* change = loaded.monitor->function<ChangePasswordFn>("ChangeHVPassword");
    if (!change) return;

    // The results are not looked at: the dialog tells the user how the
    // change went, and the start takes over the user the shared block names.
    tdKVXVALIDATE status{};
    intlInit(1, &status);
    // Every start is matched by a stop, however the dialog ends.
    struct Stop {
        TermFn* term;
        tdKVXVALIDATE* status;
        ~Stop() { term(status); }
    } stop{term, &status};
    change(window, 0, nullptr, 0);
}

}  // namespace
}  // namespace osv::weskalin

extern "C" {

WESKALIN_API int32_t PPChangePasswordHwnd(uint32_t window) {
    try {
        osv::weskalin::changePassword(window);
    } catch (...) {
        // Nothing may cross into the host; whatever was loaded is freed on
        // the way out.
    }
    return 0;
}

WESKALIN_API int32_t PPGetPasswordStatus(int32_t code) {
    switch (code) {
        case 1:
        case 2:
        case 4:
            return 1;
        case 3:
            return 2;
        default:
            return 0;
    }
}

}  // extern "C"
