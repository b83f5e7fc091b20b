/*
 * Runs the builder's session: start() settles the options, checks the user, loads the items and
 * picks a drive, and the window's commands then change that state. The formatting and the drive
 * live in the builder's options, the selection in items_, and check_ mirrors the emergency items
 * among them. A command that changes any of these ends by recalculating the totals. Only a
 * successful start() leaves settings worth saving, which loaded_ records for shutdown().
 */
#include "unlock-disk-builder/shell/shell.h"

#include <filesystem>
#include <string>

#include "platform/q32/config_switch.h"
#include "platform/q32/drive_claim.h"
#include "platform/q32/drive_table.h"
#include "platform/win/machine_root.h"
#include "platform/win/message_box.h"
#include "unlock-disk-builder/shell/initialise.h"
#include "unlock-disk-builder/shell/status_text.h"
#include "unlock-disk-builder/strings.h"

namespace osv::tobrinel {

namespace {

// The fixed drive whose folder holds `folder`; else the first fixed drive.
char fixedDriveFor(const std::string& folder, DriveAccess& drives) {
    namespace fs = std::filesystem;
    // The relative path shows whether the folder lies inside: /mnt/c/out against /mnt/c gives
    // "out" and matches, /mnt/d/out gives "../d/out" and does not. The folder itself gives "." and
    // matches. With nested drive folders the lower letter wins.
    char first = 0;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (drives.driveType(letter) != q32::kDriveTypeFixed) continue;
        if (!first) first = letter;
        auto root = drives.driveFolder(letter);
        if (!root || folder.empty()) continue;
        auto rel = fs::path(folder).lexically_normal().lexically_relative(fs::path(*root).lexically_normal());
        if (!rel.empty() && *rel.begin() != "..") return letter;
    }
    return first;
}

}  // namespace

Shell::Shell(BuildUi& ui, DriveAccess& drives, std::unique_ptr<SpecialItemProvider> special)
    : ui_(ui), drives_(drives), special_(std::move(special)) {
    // builder_ is declared after special_ and items_, so it is destroyed before the objects it was
    // given.
    builder_ = std::make_unique<Builder>(items_, *special_, ui_, drives_);
}

Shell::Start Shell::start(const std::vector<std::string>& args, BuilderLogon& logon,
                          const std::string& scriptPath) {
    q32::ConfigSwitches switches = q32::ConfigSwitchSet(args, kSwitches);
    StoredSettings stored = readSettings();
    start_ = reconcileStartOptions(switches, stored.destination, drives_);

    // Checked before the items are loaded, so a refused user leaves loaded_ false and shutdown()
    // stores nothing.
    UserCheck check = checkUser(logon, start_.install);
    if (check != UserCheck::Passed) {
        // A machine root that cannot be written starts the library with
        // nobody logged on: said as what it is.
        std::string text = check == UserCheck::NotLoggedOn ? win::MachineRoot::current().writeProblem() : "";
        if (text.empty()) text = loadString(userCheckMessage(check));
        win::messageBox(text, loadString(kStrErrorCaption), win::kMbOk | win::kMbIconStop, ui_.owner());
        exitStatus_ = kExitFailed;
        return Start::Failed;
    }

    BuildOptions& o = builder_->options();
    o.autoMode = start_.unattended;
    o.installMode = start_.install;

    LoadContext load{items_, includes_, *special_, ui_, start_.unattended, scriptPath};
    if (loadItemsUnderClaim(load, start_.unattended) != InitResult::Loaded) {
        exitStatus_ = kExitFailed;
        return Start::Failed;
    }
    loaded_ = true;

    // The destination.
    if (start_.install && !start_.unattended) {
        // An attended install ignores a folder from DEST or from the last run; an unattended one
        // goes on to the cases below.
        o.drive = q32::DiskGetFirstFloppyDrive();
    } else if (start_.floppyDrive) {
        o.drive = start_.floppyDrive;
    } else if (!start_.folder.empty()) {
        o.savedDestination = start_.folder;
        o.drive = fixedDriveFor(start_.folder, drives_);
    } else {
        o.drive = q32::DiskGetFirstFloppyDrive();
    }

    // The formatting settings.
    o.formatting = start_.formatOverride.value_or(stored.formatting);
    check_ = start_.install ? CheckState::Checked : stored.includeEmergency;
    // Which emergency items were left out is not stored, so a saved Mixed cannot be rebuilt and
    // becomes Checked.
    if (check_ == CheckState::Mixed) check_ = CheckState::Checked;
    items_.setEmergencySelected(check_ == CheckState::Checked);
    applyFormatting();

    if (start_.unattended) {
        BuildResult result = save();
        if (result.code == 0) return Start::Done;
        // A failed unattended build still opens the window. The failure status stays until a later
        // save() succeeds and sets kExitOk.
        exitStatus_ = kExitFailed;
    }
    return Start::ShowWindow;
}

void Shell::applyFormatting() {
    builder_->recalculate();
}

void Shell::selectDrive(char letter) {
    builder_->options().drive = letter;
    applyFormatting();
}

void Shell::setFormatting(Formatting formatting) {
    builder_->options().formatting = formatting;
    saveSettings();
    applyFormatting();
}

Formatting Shell::shownFormatting() {
    return destinationIsFloppy() ? formatting() : Formatting::UseAvailable;
}

void Shell::toggleEmergency() {
    // Mixed goes to Checked, so the first click on a partial selection selects all the emergency
    // items.
    check_ = check_ == CheckState::Checked ? CheckState::Unchecked : CheckState::Checked;
    items_.setEmergencySelected(check_ == CheckState::Checked);
    saveSettings();
    applyFormatting();
}

void Shell::itemSelectionChanged() {
    check_ = emergencyCheckState(items_);
    applyFormatting();
}

void Shell::openOptions() {
    snapshot_.take(items_, formatting());
}

void Shell::cancelOptions() {
    builder_->options().formatting = snapshot_.restore(items_);
    check_ = emergencyCheckState(items_);
    applyFormatting();
    // setFormatting() and toggleEmergency() save at once, so the restored choices have to be
    // written over what they stored.
    saveSettings();
}

std::string Shell::statusText() {
    const Totals& t = builder_->recalculate();
    return tobrinel::statusText(t, destinationIsFloppy(), formatting());
}

BuildResult Shell::save() {
    building_ = true;
    // Cleared for each build; a close asked for during an earlier one would otherwise cancel this
    // one too.
    closeCancel_ = false;
    BuildResult result = builder_->build();
    building_ = false;
    if (result.code == 0) {
        saveSuccessfulDestination(result.destination);
        exitStatus_ = kExitOk;
    }
    applyFormatting();
    return result;
}

bool Shell::requestClose() {
    if (!building_) return true;
    // Only leaves a mark: the build ends when it next looks for a cancel, and the window has to be
    // closed again afterwards.
    closeCancel_ = true;
    return false;
}

void Shell::saveSettings() {
    saveFormattingSettings(destinationIsFloppy(), start_.install, formatting(), check_);
}

void Shell::shutdown() {
    q32::QuenStatSetDriveState(q32::DiskGetBootDrive(), q32::kDriveStateFree, kInstanceName);
    // A start that never got its items has no choices of the user to keep.
    if (loaded_) saveSettings();
}

}  // namespace osv::tobrinel
