#pragma once
// The builder program without its widgets: start-up after the single-copy
// claim, the settings, the main window's commands and shutdown. The window
// binds it (the Qt program); tests drive it directly.
#include <memory>
#include <string>
#include <vector>

#include "unlock-disk-builder/builder.h"
#include "unlock-disk-builder/shell/builder_logon.h"
#include "unlock-disk-builder/shell/options_state.h"
#include "unlock-disk-builder/shell/settings.h"
#include "unlock-disk-builder/shell/start_options.h"

namespace osv::tobrinel {

// Exit statuses: a failed start or a failed unattended build is a failure a
// script can see.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;

class Shell {
  public:
    Shell(BuildUi& ui, DriveAccess& drives, std::unique_ptr<SpecialItemProvider> special);

    // What start() decided.
    enum class Start {
        ShowWindow,  // run the window
        Done,        // the unattended build succeeded: end without a window
        Failed,      // a message was shown (or written); end with kExitFailed
    };
    // The switches, the user check, loading the items, the destination, the
    // formatting settings and, unattended, the build. `scriptPath` empty:
    // the product folder's script.
    Start start(const std::vector<std::string>& args, BuilderLogon& logon,
                const std::string& scriptPath = {});

    // The status the program ends with.
    int exitStatus() const { return exitStatus_; }

    const StartOptions& startOptions() const { return start_; }
    ItemTable& items() { return items_; }
    Builder& builder() { return *builder_; }

    // The drive list's selection changed.
    void selectDrive(char letter);
    char selectedDrive() const { return builder_->options().drive; }
    bool destinationIsFloppy() { return builder_->destinationIsFloppy(); }

    // Formatting choice (the page's radio buttons); a change saves the settings.
    Formatting formatting() const { return builder_->options().formatting; }
    void setFormatting(Formatting formatting);
    // What the page may offer: full and quick only for a floppy destination,
    // where otherwise "use available disk space" shows.
    Formatting shownFormatting();

    // "Include Emergency Programs".
    CheckState checkState() const { return check_; }
    void toggleEmergency();
    // After the Items page changed a selection.
    void itemSelectionChanged();

    // The options sheet.
    void openOptions();
    void cancelOptions();

    std::string statusText();

    // Save (1): the build. On success the destination and the stamp are
    // stored. The caller disables the commands meanwhile and shows 173.
    BuildResult save();
    bool building() const { return building_; }
    // Close (2) or the close box: true when the window may close; during a
    // build the build is cancelled instead.
    bool requestClose();
    // A cancel asked for from outside the build (the close box).
    bool closeCancelPending() const { return closeCancel_; }

    // Settings' save, as the sheet, the check box and shutdown do.
    void saveSettings();
    // At window destruction: the boot drive is released and the settings saved.
    void shutdown();

  private:
    void applyFormatting();

    BuildUi& ui_;
    DriveAccess& drives_;
    std::unique_ptr<SpecialItemProvider> special_;
    ItemTable items_;
    std::vector<IncludeEntry> includes_;
    std::unique_ptr<Builder> builder_;
    StartOptions start_;
    CheckState check_ = CheckState::Checked;
    OptionsSnapshot snapshot_;
    bool loaded_ = false;
    bool building_ = false;
    bool closeCancel_ = false;
    int exitStatus_ = kExitOk;
};

}  // namespace osv::tobrinel
