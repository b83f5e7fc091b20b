#pragma once
// Loading the script TOBRINEL.INI into the item and include tables.
//
// The script lies in the product folder. Its [SETUP] lines are
//   description, required, copy early, source
// where the source (the rest of the line) is a file name or path, or "@" and
// the name of a special item. Its [INCLUDE] lines are
//   program name, in AUTOEXEC, in CONFIG
// Problems are reported with message boxes 1051-1076; a line that cannot be
// used is skipped.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "unlock-disk-builder/build_ui.h"
#include "unlock-disk-builder/generated_item_provider.h"
#include "unlock-disk-builder/item_table.h"
#include "unlock-disk-builder/unlock_item.h"

namespace osv::tobrinel {

inline constexpr const char* kScriptName = "TOBRINEL.INI";

struct LoadContext {
    ItemTable& items;
    std::vector<IncludeEntry>& includes;
    SpecialItemProvider& special;
    BuildUi& ui;
    bool autoMode = false;
    // The script; empty: TOBRINEL.INI in the product folder.
    std::string scriptPath;
};

// 1 when loaded, 0 otherwise (a message was shown, or the user cancelled).
int loadScript(LoadContext& context);

// A field as the script's fields are read: trailing blanks removed, a value
// longer than 2 characters that begins and ends with '"' loses both quotes,
// then leading white space removed.
std::string trimField(std::string_view field);

// Parses one [SETUP] line into an item, without adding it. false for a line
// that yields no item (a message may have been shown).
bool parseSetupLine(std::string_view line, SpecialItemProvider& special, UnlockItem& item);

// The length of the registry export that stands for the registry item: the
// texts of HKEY_LOCAL_MACHINE and HKEY_USERS.
std::uint32_t registryExportSize();

}  // namespace osv::tobrinel
