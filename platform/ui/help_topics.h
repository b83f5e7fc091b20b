#pragma once
// Help by topic. Each program keeps a table that pairs control ids with help
// topics (data, not code); F1 on a control, "What's This?" and a Help button
// all end in a HelpRequest. Unless a test or a program installs its own
// handler, a request opens help/<program>/<topic>.html of the product folder
// (index.html for the contents) with the desktop's viewer.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/ui/export.h"

namespace osv::ui {

struct HelpPair {
    std::uint32_t controlId;
    std::uint32_t topic;
};

// A control-to-topic table over the program's data.
class OSV_UI_API HelpTopics {
  public:
    HelpTopics() = default;
    explicit HelpTopics(std::span<const HelpPair> pairs) : pairs_(pairs) {}
    std::optional<std::uint32_t> topicFor(std::uint32_t controlId) const;
    bool empty() const { return pairs_.empty(); }

  private:
    std::span<const HelpPair> pairs_;
};

enum class HelpKind {
    Topic,     // one topic: a dialog's Help button, F1 or "What's This?" on a control
    Contents,  // the program's list of topics
};

struct HelpRequest {
    std::string program;  // the folder of the program's pages ("mirka")
    HelpKind kind = HelpKind::Topic;
    std::uint32_t topic = 0;
    std::uint32_t controlId = 0;  // the control asked about, 0 for a dialog or the program
};

// The page a request opens, below `productFolder`.
OSV_UI_API std::filesystem::path helpPagePath(const std::filesystem::path& productFolder,
                                              const HelpRequest& request);

// The product folder: the "Directory" value that installation writes under
// HKEY_LOCAL_MACHINE\SOFTWARE\Quenlark\Ostrival, else the machine root's
// product folder.
OSV_UI_API std::filesystem::path productFolder();

// Opens the page of a request with the shell's "open" (no handler installed).
// Returns the shell's answer: above 32 on success, 2 when the page is missing
// (3 when its folder is), and starts nothing then.
OSV_UI_API std::intptr_t openHelpPage(const HelpRequest& request);

using HelpHandler = std::function<void(const HelpRequest&)>;
// Installs the handler of every later request and returns the one it
// replaces; an empty handler restores openHelpPage.
OSV_UI_API HelpHandler setHelpHandler(HelpHandler handler);
OSV_UI_API void showHelp(const HelpRequest& request);

}  // namespace osv::ui
