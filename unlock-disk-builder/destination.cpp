// Choosing the destination of a build.
#include <sys/stat.h>

#include <filesystem>

#include "platform/q32/drive_table.h"
#include "platform/win/message_box.h"
#include "unlock-disk-builder/builder.h"
#include "unlock-disk-builder/folder_checks.h"
#include "unlock-disk-builder/strings.h"

namespace osv::tobrinel {
namespace {

namespace fs = std::filesystem;

// Something that exists but is no folder.
bool pathExistsAsNonFolder(const std::string& path) {
    // stat follows links, so a link to a file counts as a file. A missing path gives false, which
    // lets chooseDestination offer to create it.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

bool Builder::isDriveRoot(const std::string& folder) {
    return isDriveRootFolder(folder, drives_);
}

// Tries the saved folder in auto mode, then a floppy drive, then the picker. Auto mode without a
// saved destination takes the same route as a normal build.
std::optional<Builder::Destination> Builder::chooseDestination() {
    Destination d;
    if (options_.autoMode && !options_.savedDestination.empty()) {
        // The saved destination gets the picker's checks.
        const std::string& folder = options_.savedDestination;
        // Unlike a picked folder, a saved one must already exist: it is not offered for creation,
        // and a refusal ends the choice.
        if (!validFolderPath(folder) || !isFolder(folder) || isDriveRoot(folder)) {
            win::messageBox(formatString(kStrBadFolder, {folder}), loadString(kStrErrorCaption),
                            win::kMbOk | win::kMbIconStop, ui_.owner());
            return std::nullopt;
        }
        d.folder = folder;
        return d;
    }
    if (destinationIsFloppy()) {
        d.floppy = true;
        d.drive = options_.drive;
        return d;
    }
    auto driveFolder = options_.drive ? drives_.driveFolder(options_.drive) : std::nullopt;
    std::string start = driveFolder.value_or("/");
    // The picker starts in the saved folder only if that lies in the selected drive's folder. With
    // the drive at /mnt/c, /mnt/c/unlock is used, but /mnt/d/unlock gives a relative path starting
    // with ".." and the start stays /mnt/c. Only the text of the paths is compared; links are not
    // followed.
    if (!options_.savedDestination.empty() && driveFolder) {
        fs::path saved = fs::path(options_.savedDestination).lexically_normal();
        auto rel = saved.lexically_relative(fs::path(*driveFolder).lexically_normal());
        if (!rel.empty() && *rel.begin() != "..") start = saved.string();
    }
    for (;;) {
        auto picked = ui_.pickFolder(start);
        if (!picked) return std::nullopt;
        // Trailing slashes are dropped before the checks and messages, but a lone "/" is kept so
        // that isDriveRoot can refuse it.
        std::string folder = *picked;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        if (!validFolderPath(folder) || pathExistsAsNonFolder(folder) || isDriveRoot(folder)) {
            win::messageBox(formatString(kStrBadFolder, {folder}), loadString(kStrErrorCaption),
                            win::kMbOk | win::kMbIconStop, ui_.owner());
            continue;
        }
        if (!isFolder(folder)) {
            int answer =
                win::messageBox(formatString(kStrCreateFolder, {folder}), loadString(kStrInsertCaption),
                                win::kMbYesNo | win::kMbIconQuestion, ui_.owner());
            // Declining returns to the picker, whereas a failed creation below gives up the
            // choice.
            if (answer != win::kIdYes) continue;
            std::error_code ec;
            // Missing parent folders are created too. The result is checked again with isFolder as
            // well as through the error code.
            fs::create_directories(folder, ec);
            if (ec || !isFolder(folder)) {
                win::messageBox(loadString(kStrErrorCreatingFolder), loadString(kStrErrorCaption),
                                win::kMbOk | win::kMbIconStop, ui_.owner());
                return std::nullopt;
            }
        }
        d.folder = folder;
        return d;
    }
}

}  // namespace osv::tobrinel
