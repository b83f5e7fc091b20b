#pragma once
// Open and save file dialogs go through one seam: programs with a display
// install the toolkit's dialogs (installQtFileDialogs), tests answer from a
// script (osv::ui::testing::ScriptedFileDialogs), and without either a dialog
// is answered as cancelled.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/export.h"

namespace osv::ui {

struct FileDialogRequest {
    enum class Kind { Open, Save };
    Kind kind = Kind::Open;
    std::string title;              // empty: the toolkit's "Open" or "Save As"
    std::string filter;             // as the string tables give it: "Field Files|*.fld||"
    std::string defaultExtension;   // without the dot ("fld"); added to a name typed without one
    std::string proposedName;       // the name offered at first, or a pattern such as "*.fld"
    std::string folder;             // where the dialog starts; empty for the current folder
    bool mustExist = false;         // open: the file must exist; save: its folder must
    bool confirmOverwrite = false;  // save: replacing a file asks first
};

// The chosen path, or nullopt when the dialog was cancelled.
using FileDialogHandler = std::function<std::optional<std::string>(const FileDialogRequest&)>;

OSV_UI_API std::optional<std::string> runFileDialog(const FileDialogRequest& request);
// Installs the handler of every later dialog; returns the one it replaces.
OSV_UI_API FileDialogHandler setFileDialogHandler(FileDialogHandler handler);

// One entry of a filter: "Field Files" with the patterns {"*.fld"}.
struct FileFilterEntry {
    std::string name;
    std::vector<std::string> patterns;
};
// Splits "Name|*.a;*.b|Other|*.c||" into its entries. An entry without its
// pattern part is dropped.
OSV_UI_API std::vector<FileFilterEntry> parseFileFilter(std::string_view filter);

// `path` with ".ext" added when its file name has no extension.
OSV_UI_API std::string withDefaultExtension(std::string_view path, std::string_view extension);

}  // namespace osv::ui
