/*
 * Splits command texts at their first tab or line break and keeps the commands in a vector
 * searched front to back. Rows enter only through add, which keeps ids unique, so find can stop at
 * its first match.
 */
#include "platform/ui/command_table.h"

#include <utility>

#include "platform/win/text.h"

namespace osv::ui {

namespace {

std::string before(std::string_view text, char c) {
    // Without the separator, find gives npos and substr takes the whole text: "Refresh" stays
    // "Refresh".
    return std::string(text.substr(0, text.find(c)));
}

std::string after(std::string_view text, char c) {
    auto p = text.find(c);
    return p == std::string_view::npos ? std::string() : std::string(text.substr(p + 1));
}

}  // namespace

std::string menuLabel(std::string_view menuText) {
    return before(menuText, '\t');
}
std::string menuKeyText(std::string_view menuText) {
    return after(menuText, '\t');
}
std::string promptStatusText(std::string_view prompt) {
    return before(prompt, '\n');
}
std::string promptTipText(std::string_view prompt) {
    return after(prompt, '\n');
}

CommandTable::CommandTable(std::vector<CommandDef> rows) {
    for (auto& r : rows) add(std::move(r));
}

void CommandTable::add(CommandDef row) {
    for (auto& r : rows_)
        if (r.id == row.id) {
            // Replacing in place keeps the row's position in the table.
            r = std::move(row);
            return;
        }
    // Growth can move the rows, so a pointer from find must not be kept across add.
    rows_.push_back(std::move(row));
}

const CommandDef* CommandTable::find(std::uint32_t id) const {
    for (const auto& r : rows_)
        if (r.id == id) return &r;
    return nullptr;
}

bool CommandTable::isEnabled(std::uint32_t id) const {
    const CommandDef* r = find(id);
    if (!r) return false;
    return !r->enabled || r->enabled();
}

std::optional<std::uint32_t> CommandTable::commandForKey(std::string_view accelerator) const {
    // Rows without a key hold an empty accelerator, and an empty query would match the first of
    // them.
    if (accelerator.empty()) return std::nullopt;
    for (const auto& r : rows_)
        if (win::equalsNoCase(r.accelerator, accelerator)) return r.id;
    return std::nullopt;
}

}  // namespace osv::ui
