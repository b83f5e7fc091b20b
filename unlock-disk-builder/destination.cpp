// Choosing the destination of a build.
#include <sys/stat.h>

#include <filesystem>

#include "platform/q32/drive_table.h"
#include "platform/win/message_box.h"
#include "unlock-disk-builder/builder.h"
#include "unlock-disk-builder/strings.h"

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

// A path the picker accepts at all: absolute, short enough, with no parent steps.
bool validPath(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.size() > kPathMax) return false;
    for (const auto& part : fs::path(path))
        if (part == "..") return false;
    return true;
}

// Something that exists but is no folder.
bool pathExistsAsNonFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

bool Builder::isDriveRoot(const std::string& folder) {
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
        if (auto drive = drives_.driveFolder(letter); drive && samePath(*drive, p.string())) return true;
    return false;
}

std::optional<Builder::Destination> Builder::chooseDestination() {
    Destination d;
    if (options_.autoMode && !options_.savedDestination.empty()) {
        // The saved destination gets the picker's checks.
        const std::string& folder = options_.savedDestination;
        if (!validPath(folder) || !isFolder(folder) || isDriveRoot(folder)) {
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
    if (!options_.savedDestination.empty() && driveFolder) {
        fs::path saved = fs::path(options_.savedDestination).lexically_normal();
        auto rel = saved.lexically_relative(fs::path(*driveFolder).lexically_normal());
        if (!rel.empty() && *rel.begin() != "..") start = saved.string();
    }
    for (;;) {
        auto picked = ui_.pickFolder(start);
        if (!picked) return std::nullopt;
        std::string folder = *picked;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        if (!validPath(folder) || pathExistsAsNonFolder(folder) || isDriveRoot(folder)) {
            win::messageBox(formatString(kStrBadFolder, {folder}), loadString(kStrErrorCaption),
                            win::kMbOk | win::kMbIconStop, ui_.owner());
            continue;
        }
        if (!isFolder(folder)) {
            int answer =
                win::messageBox(formatString(kStrCreateFolder, {folder}), loadString(kStrInsertCaption),
                                win::kMbYesNo | win::kMbIconQuestion, ui_.owner());
            if (answer != win::kIdYes) continue;
            std::error_code ec;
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
