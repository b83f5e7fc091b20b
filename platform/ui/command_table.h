#pragma once
// A program's commands as one table: each row gives what the menus, the
// toolbar, the accelerators and the status bar need to know of a command, so
// they can never disagree.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/export.h"

namespace osv::ui {

struct CommandDef {
    std::uint32_t id = 0;
    // "&Refresh\tF5": the label with its mnemonic; what follows a tab is the
    // key shown beside it.
    std::string menuText;
    // "Refresh Audit report\nRefresh": the status-bar prompt, then after a
    // line break the tool tip.
    std::string prompt;
    // The key that runs the command, in portable key-sequence text ("Ctrl+N",
    // "F5"); empty for none.
    std::string accelerator;
    // Whether the command may run now; empty means always.
    std::function<bool()> enabled;
};

// The parts of a command's texts.
OSV_UI_API std::string menuLabel(std::string_view menuText);       // before the tab
OSV_UI_API std::string menuKeyText(std::string_view menuText);     // after the tab, or ""
OSV_UI_API std::string promptStatusText(std::string_view prompt);  // before the line break
OSV_UI_API std::string promptTipText(std::string_view prompt);     // after it, or ""

// A menu of the menu bar: its title and command ids in order, 0 for a
// separator.
struct MenuDef {
    std::string title;
    std::vector<std::uint32_t> items;
};

inline constexpr std::uint32_t kSeparator = 0;

class OSV_UI_API CommandTable {
  public:
    CommandTable() = default;
    explicit CommandTable(std::vector<CommandDef> rows);

    // Adds a row; a row with an id already present replaces it.
    void add(CommandDef row);
    const CommandDef* find(std::uint32_t id) const;
    bool isEnabled(std::uint32_t id) const;
    const std::vector<CommandDef>& rows() const { return rows_; }

    // The command a key sequence text runs, if any.
    std::optional<std::uint32_t> commandForKey(std::string_view accelerator) const;

  private:
    std::vector<CommandDef> rows_;
};

}  // namespace osv::ui
