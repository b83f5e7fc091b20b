/*
 * Finds the topic of a control and opens its page. showHelp gives a request to the installed
 * handler or, without one, to openHelpPage, which builds the path below the product folder and
 * starts the shell. The handler slot is shared by the whole process and is read and written under
 * one mutex.
 */
#include "platform/ui/help_topics.h"

#include <mutex>
#include <utility>

#include "platform/win/machine_root.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"

namespace osv::ui {

namespace {

std::mutex& handlerMutex() {
    static std::mutex m;
    return m;
}

HelpHandler& handlerSlot() {
    static HelpHandler h;
    return h;
}

}  // namespace

std::optional<std::uint32_t> HelpTopics::topicFor(std::uint32_t controlId) const {
    for (const auto& p : pairs_)
        if (p.controlId == controlId) return p.topic;
    return std::nullopt;
}

std::filesystem::path helpPagePath(const std::filesystem::path& folder, const HelpRequest& request) {
    std::string page = request.kind == HelpKind::Contents ? "index" : std::to_string(request.topic);
    return folder / "help" / request.program / (page + ".html");
}

std::filesystem::path productFolder() {
    try {
        if (auto key = win::Registry::open(win::RegRoot::LocalMachine, "SOFTWARE\\Quenlark\\Ostrival"))
            if (auto dir = key->readString("Directory"); dir && !dir->empty()) return *dir;
    } catch (const win::RegistryError&) {
        // A store that cannot be read leaves the machine root's folder.
    }
    return win::MachineRoot::current().productDir();
}

std::intptr_t openHelpPage(const HelpRequest& request) {
    // The name is one folder below help, so a name with a slash or a step up is answered as a
    // missing file.
    if (request.program.empty() || request.program.find('/') != std::string::npos || request.program == "..")
        return win::kErrorFileNotFound;
    std::filesystem::path page = helpPagePath(productFolder(), request);
    return win::shellExecute("open", page.string(), "", {}, win::ShowMode::Normal);
}

HelpHandler setHelpHandler(HelpHandler handler) {
    std::lock_guard lock(handlerMutex());
    return std::exchange(handlerSlot(), std::move(handler));
}

void showHelp(const HelpRequest& request) {
    HelpHandler h;
    {
        // The handler is copied here and called with the mutex free, so it may itself call
        // showHelp or setHelpHandler without a deadlock.
        std::lock_guard lock(handlerMutex());
        h = handlerSlot();
    }
    if (h)
        h(request);
    else
        openHelpPage(request);
}

}  // namespace osv::ui
