#include "unlock-disk-builder/shell/start_options.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>

#include "platform/q32/drive_table.h"
#include "unlock-disk-builder/unlock_item.h"

namespace osv::tobrinel {

namespace {

namespace fs = std::filesystem;

bool samePath(const std::string& a, const std::string& b) {
    std::error_code ea, eb;
    fs::path pa = fs::weakly_canonical(a, ea), pb = fs::weakly_canonical(b, eb);
    return !ea && !eb && pa == pb;
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Absolute, short enough, with no parent steps: what the folder picker accepts.
bool validFolderPath(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.size() > kPathMax) return false;
    for (const auto& part : fs::path(path))
        if (part == "..") return false;
    return true;
}

}  // namespace

char floppyDriveOf(const std::string& path, DriveAccess& drives) {
    if (path.size() >= 2 && path.size() <= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
        path[1] == ':' && (path.size() == 2 || path[2] == '\\' || path[2] == '/')) {
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
        return drives.driveType(letter) == q32::kDriveTypeFloppy ? letter : 0;
    }
    if (path.empty() || path.front() != '/') return 0;
    for (const q32::DriveEntry& entry : q32::readDriveTable()) {
        if (entry.type != q32::kDriveTypeFloppy) continue;
        if ((!entry.imageFolder.empty() && samePath(entry.imageFolder, path)) ||
            (!entry.device.empty() && samePath(entry.device, path)))
            return entry.letter;
    }
    return 0;
}

bool isDriveRootFolder(const std::string& folder, DriveAccess& drives) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    if (p == p.root_path()) return true;
    struct stat self {
    }, parent{};
    if (::stat(p.c_str(), &self) == 0 && ::stat(p.parent_path().c_str(), &parent) == 0 &&
        self.st_dev != parent.st_dev)
        return true;  // a mount point
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (auto drive = drives.driveFolder(letter); drive && samePath(*drive, p.string())) return true;
    return false;
}

StartOptions reconcileStartOptions(const q32::ConfigSwitches& switches,
                                   const std::optional<std::string>& saved, DriveAccess& drives) {
    StartOptions o;
    o.unattended = switches.isSet("AUTO");
    o.install = switches.isSet("INSTALL");
    auto full = switches.position("FULLFORMAT");
    auto quick = switches.position("QUICKFORMAT");
    if (full && (!quick || *full > *quick))
        o.formatOverride = Formatting::Full;
    else if (quick)
        o.formatOverride = Formatting::Quick;

    std::string destination;
    if (auto dest = switches.text("DEST"))
        destination = *dest;
    else if (saved)
        destination = *saved;
    while (destination.size() > 1 && destination.back() == '/') destination.pop_back();

    if (char letter = floppyDriveOf(destination, drives)) {
        o.floppyDrive = letter;
        o.unattended = false;
    } else if (!destination.empty() && validFolderPath(destination) && isFolder(destination) &&
               !isDriveRootFolder(destination, drives)) {
        o.folder = destination;
    } else {
        o.unattended = false;
    }
    return o;
}

}  // namespace osv::tobrinel
