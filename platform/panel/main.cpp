// passwords-panel: the smallest host of the password-provider plug-in. It
// calls the plug-in's exports as the desktop's Passwords panel would and adds
// nothing of its own.
//
//   passwords-panel [--provider <path>]            the window "Passwords"
//   passwords-panel [--provider <path>] --status <code>
//                                                  prints the plug-in's status
#include <QApplication>
#include <QGuiApplication>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/panel/panel_window.h"
#include "platform/panel/password_provider.h"
#include "platform/ui/help_topics.h"
#include "platform/ui/qt_seams.h"
#include "platform/win/program_main.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: passwords-panel [--provider <path>] [--status <code>]\n");
    return 2;
}

std::optional<std::int32_t> parseCode(std::string_view text) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The plug-in's dialog needs a display; Qt's offscreen platform counts as
// one when the caller asks for it by name.
bool haveDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return platform && std::strcmp(platform, "offscreen") == 0;
}

}  // namespace

static int programMain(int argc, char** argv) {
    std::optional<std::string> providerPath;
    std::optional<std::int32_t> statusCode;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--provider" && i + 1 < argc) {
            providerPath = argv[++i];
        } else if (arg == "--status" && i + 1 < argc) {
            statusCode = parseCode(argv[++i]);
            if (!statusCode) return usage();
        } else {
            return usage();
        }
    }

    std::unique_ptr<osv::panel::PasswordProvider> provider =
        providerPath ? osv::panel::PasswordProvider::fromPath(*providerPath)
                     : osv::panel::PasswordProvider::fromProductFolder(osv::ui::productFolder());
    if (!provider) {
        std::fprintf(stderr, "passwords-panel: the password provider %s cannot be loaded\n",
                     providerPath ? providerPath->c_str() : "WESKALIN.DLL");
        return 1;
    }

    if (statusCode) {
        const std::optional<std::int32_t> status = provider->passwordStatus(*statusCode);
        if (!status) {
            std::fprintf(stderr, "passwords-panel: the provider has no PPGetPasswordStatus\n");
            return 1;
        }
        std::printf("%d\n", *status);
        return 0;
    }

    if (!haveDisplay()) {
        std::fprintf(stderr, "passwords-panel: no display; the password change needs one\n");
        return 1;
    }
    int status = 0;
    {
        QApplication app(argc, argv);
        // libmonitor's messages (a wrong old password, a change made) are
        // boxes on the screen, as in every program with windows.
        if (QGuiApplication::platformName() != "offscreen") osv::ui::installQtSeams();
        osv::panel::PanelWindow window(*provider);
        window.show();
        status = app.exec();
    }
    // The window and the application go before the plug-in does.
    provider.reset();
    return status;
}

int main(int argc, char** argv) {
    return osv::win::runMain(argv[0], [&] { return programMain(argc, argv); });
}
