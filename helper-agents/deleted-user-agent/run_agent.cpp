/*
 * Runs one pass over the deleted-users table from inside a window's message handler and turns the
 * outcome into an exit code. RunDeletedUserAgent starts the security library, settles the database
 * path through deletedUsersDbPath, claims the single-copy slot and then creates a window whose
 * creation message posts a second message. Handling that second message runs WalkDeletedUsers and
 * posts the quit that ends the loop. Once the library has started, each return is preceded by
 * kvx.term().
 */
#include "helper-agents/deleted-user-agent/run_agent.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>

#include "platform/q32/q32krnld.h"
#include "platform/win/machine_root.h"
#include "platform/win/message_loop.h"
#include "platform/win/messages.h"
#include "platform/win/single_instance.h"
#include "platform/win/string_table.h"
#include "platform/win/window.h"

extern const char fenwarisStringsText[];
extern const std::size_t fenwarisStringsTextSize;

namespace osv::helpers {

namespace {

constexpr std::uint32_t kCaption = 1;
constexpr std::uint32_t kWindowTitle = 31016;
constexpr std::uint32_t kNoConfiguration = 31002;
constexpr std::uint32_t kOpenFailed = 31005;
constexpr win::Msg kWalkMessage = win::kWmUser + 100;

// The table is built on the first call and shared by later ones. The text's length is passed
// along, so the text needs no terminating zero.
const win::StringTable& strings() {
    static const win::StringTable table(std::string_view(fenwarisStringsText, fenwarisStringsTextSize));
    return table;
}

}  // namespace

std::optional<std::string> deletedUsersDbPath(const std::string& commandLine,
                                              const std::optional<std::string>& directory) {
    if (!commandLine.empty()) return commandLine;
    // An empty directory is no configuration: the file is never looked for
    // in whatever the current folder is.
    if (!directory || directory->empty()) return std::nullopt;
    std::array<char, 4096> path{};
    if (directory->size() >= path.size()) return std::nullopt;
    std::memcpy(path.data(), directory->data(), directory->size());
    // NameAppendFile extends the zero-terminated text in place, so the result is read back from
    // the same buffer.
    if (!NameAppendFile(path.data(), kDeletedUsersFileName)) return std::nullopt;
    return std::string(path.data());
}

int RunDeletedUserAgent(KvxSeams& kvx, DeletedUsersTableSeams& table, AgentUiSeams& ui,
                        const std::string& commandLine, std::optional<WalkResult>* walked) {
    const std::string caption = strings().load(kCaption);
    const std::string title = strings().load(kWindowTitle);
    // Refused starts end with 1 and say why: a script or a person who
    // started the agent by hand must not take them for a walk.
    if (!kvx.intlInit()) {
        if (const std::string problem = win::MachineRoot::current().writeProblem(); !problem.empty())
            std::fprintf(stderr, "fenwaris: %s\n", problem.c_str());
        else
            std::fputs(
                "fenwaris: the security library does not start (the workstation is not installed, or nobody "
                "is logged on)\n",
                stderr);
        return kExitRefused;
    }

    // Asked in two steps so that the configuration is read only when the command line is empty:
    // given "/data/A.DB", the first call returns it and enterpriseDirectory() is not called.
    std::optional<std::string> path = deletedUsersDbPath(commandLine, std::nullopt);
    if (!path) path = deletedUsersDbPath({}, kvx.enterpriseDirectory());
    if (!path) {
        std::fputs(
            "fenwaris: no enterprise folder: the workstation's configuration names no directory of "
            "enterprise databases, and no database was given\n",
            stderr);
        ui.errorBox(strings().load(kNoConfiguration), caption);
        kvx.term();
        return kExitRefused;
    }

    // The claim is taken before the window exists, atomically: two copies
    // started together cannot both walk.
    win::SingleInstance instance(kAgentWindowClass);
    if (!instance.isFirst()) {
        kvx.term();
        return 0;
    }

    const WalkTexts texts{caption, strings().load(kOpenFailed)};
    int code = 0;
    try {
        win::Window window(kAgentWindowClass, title,
                           [&](win::Hwnd hwnd, win::Msg msg, win::WParam wp, win::LParam lp) {
                               if (msg == win::kWmCreate) {
                                   // Posting defers the walk to runMessageLoop, by which time
                                   // setWindow has given the claim its window handle. The quit
                                   // message is then posted to a loop that is already running.
                                   win::postMessage(hwnd, kWalkMessage, 0, 0);
                                   return win::LResult{0};
                               }
                               if (msg == kWalkMessage) {
                                   const WalkResult result = WalkDeletedUsers(kvx, table, ui, *path, texts);
                                   // Written only here, so a run that ends before the walk leaves
                                   // the caller's value as it was.
                                   if (walked) *walked = result;
                                   // The quit code comes back from runMessageLoop as the exit
                                   // code: 0 when the table opened, 1 when it did not.
                                   win::postQuitMessage(result.opened ? 0 : kExitRefused);
                                   return win::LResult{0};
                               }
                               return win::defWindowProc(hwnd, msg, wp, lp);
                           });
        if (!window.handle()) {
            kvx.term();
            return 0;
        }
        instance.setWindow(window.handle());
        code = win::runMessageLoop();
        window.destroy();
    } catch (const std::exception&) {
        kvx.term();
        return 0;
    }
    kvx.term();
    return code;
}

}  // namespace osv::helpers
