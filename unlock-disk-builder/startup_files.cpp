// Making, editing and writing the unlock disk's AUTOEXEC.BAT and CONFIG.SYS.
#include "unlock-disk-builder/startup_files.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>

#include "platform/q32/drive_table.h"
#include "platform/q32/search_path.h"
#include "platform/q32/sysd/startup_edit.h"
#include "platform/win/message_box.h"
#include "platform/win/text.h"
#include "unlock-disk-builder/add_item.h"
#include "unlock-disk-builder/script_loader.h"
#include "unlock-disk-builder/strings.h"

namespace osv::tobrinel {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kStrOverwrite = 1036;
constexpr std::uint32_t kStrWarning = 1037;

// Cuts at the last dot, so "A.B.SYS" gives "A.B"; a name without a dot comes back whole. The
// result is a view into the caller's string and must not outlive it.
std::string_view stripExtension(std::string_view name) {
    std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// The dot belongs to the extension: "MOUSE.COM" gives ".COM", and a name without a dot gives an
// empty view.
std::string_view extensionOf(std::string_view name) {
    return name.substr(stripExtension(name).size());
}

// A DOS path with the extension of `entryName` in place of its own (kept
// when the entry gives none).
std::string withEntryExtension(std::string_view dosPath, std::string_view entryName) {
    std::string_view ext = extensionOf(entryName);
    if (ext.empty()) return std::string(dosPath);
    std::string_view name = q32::SysFileProgramName(dosPath);
    // Relies on the program name being the tail of the path, so that cutting its length leaves the
    // folder with its separator. "C:\DOS\MOUSE.COM" with the entry "MOUSE.EXE" becomes
    // "C:\DOS\MOUSE.EXE".
    std::string_view folder = dosPath.substr(0, dosPath.size() - name.size());
    return std::string(folder) + std::string(stripExtension(name)) + std::string(ext);
}

// Where the item of a carried-over program comes from: an absolute DOS path
// through the drive table (never outside its drive's folder), a path without
// a drive from the boot drive's root (where DOS starts), a bare name as it
// is, for the item to be found as the script's names are. nullopt for a path
// the drive table cannot place.
std::optional<std::string> itemPathOf(const std::string& dosPath) {
    if (dosPath.find_first_of("\\/:") == std::string::npos) return dosPath;
    std::string p = dosPath;
    // Makes the path absolute before the drive table sees it: "C:X.SYS" becomes "C:\X.SYS", "C:"
    // becomes "C:\", and "DOS\X.SYS" becomes "\DOS\X.SYS". The path cannot be empty here, since a
    // separator or colon was found in it, so front() is valid.
    if (p.size() >= 2 && p[1] == ':') {
        if (p.size() == 2 || (p[2] != '\\' && p[2] != '/')) p.insert(2, "\\");
    } else if (p.front() != '\\' && p.front() != '/') {
        p.insert(0, "\\");
    }
    return q32::dosPathToNative(p);
}

// The drive letter a written file names its programs by.
char driveLetterOf(q32::Volume& volume, std::string_view name) {
    if (!volume.isFloppy()) return 'A';
    std::string shown = volume.displayPath(name);
    // The casts to unsigned char matter, because isalpha and toupper are undefined for negative
    // char values. A display path without a drive letter falls back to A.
    if (shown.size() >= 2 && shown[1] == ':' && std::isalpha(static_cast<unsigned char>(shown[0])))
        return static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
    return 'A';
}

}  // namespace

StartupFiles::StartupFiles() {
    q32::SysFileInitNew(autoexec_, q32::kSysFileAutoexecBat);
    q32::SysFileInitNew(config_, q32::kSysFileConfigSys);
}

const q32::SysFile& StartupFiles::file(StartupKind which) const {
    return which == StartupKind::Autoexec ? autoexec_ : config_;
}

bool StartupFiles::build(q32::SysFile& script, const std::vector<IncludeEntry>& includes, ItemTable& items) {
    // Starts from empty files, so a second build does not add to the lines of the first.
    free();
    q32::SysFile machineAutoexec, machineConfig;
    // Loading is tried only after a successful init. If either fails the flag stays false, and the
    // include entries for that file are passed over below.
    bool haveAutoexec =
        q32::SysFileInit(machineAutoexec, q32::kSysFileAutoexecBat, "") && q32::SysFileLoad(machineAutoexec);
    bool haveConfig =
        q32::SysFileInit(machineConfig, q32::kSysFileConfigSys, "") && q32::SysFileLoad(machineConfig);

    struct Section {
        const char* name;
        q32::SysFile& file;
    };
    for (Section s : {Section{"AUTOEXEC", autoexec_}, Section{"CONFIG", config_}}) {
        std::string line;
        std::size_t at = 0;
        // The first call names the section and the later ones pass an empty name to go on from the
        // script's current position, so nothing else may read lines from the script during this
        // loop.
        for (bool more = q32::SysFileGetNextLine(script, s.name, line); more;
             more = q32::SysFileGetNextLine(script, "", line)) {
            // The position moves on only after a successful insert, which keeps the lines in
            // script order without gaps.
            if (q32::SysFileInsertLine(s.file, at, trimField(line))) ++at;
        }
    }

    // An entry with both flags is looked up in both machine files and can add a line to each.
    for (const auto& entry : includes) {
        if ((entry.flags & kItemAutoexec) && haveAutoexec) carryOver(entry, true, machineAutoexec, items);
        if ((entry.flags & kItemConfig) && haveConfig) carryOver(entry, false, machineConfig, items);
    }
    if (haveConfig) {
        // The text is copied into the member because the machine's record is freed a few lines
        // below.
        if (auto line = q32::SysFileFindLine(machineConfig, "SHELL", true))
            shellLine_ = q32::SysFileGetText(machineConfig, *line);
    }
    q32::SysFileFree(machineAutoexec);
    q32::SysFileFree(machineConfig);
    // Must be set before updateSizes, which returns at once while the files are not built.
    built_ = true;
    updateSizes(items);
    return true;
}

// Looks the entry up in the machine's file by its name without extension, adds an unlock item for
// the program found, then adds the line that starts it. A program that is not found, or whose path
// cannot be placed, leaves both the items and the new file unchanged.
void StartupFiles::carryOver(const IncludeEntry& entry, bool fromAutoexec, q32::SysFile& machine,
                             ItemTable& items) {
    auto found = q32::SysFileFindProgram(machine, stripExtension(entry.name));
    if (!found) return;
    std::string dosPath = withEntryExtension(found->path, entry.name);
    auto itemPath = itemPathOf(dosPath);
    if (!itemPath) return;
    std::string name(q32::SysFileProgramName(dosPath));
    std::uint32_t flags = kItemCopyEarly | kItemSelected | (fromAutoexec ? kItemAutoexec : kItemConfig);

    std::uint32_t id = addItem(items, *itemPath, flags);
    const UnlockItem* item = items.find(id);
    // The line has to use the item's destination name, since removeDeselected later searches for
    // the line by that name.
    if (item && !item->destination.empty()) name = item->destination;
    bool added = fromAutoexec ? q32::SysFileAddProgram(autoexec_, name, found->arguments)
                              : q32::SysFileInstallDriver(config_, name, found->arguments, found->command);
    // Without a line to start it the program has no use on the disk, so the item just added is
    // taken back.
    if (!added) {
        items.drop(id);
        return;
    }
    // The disk manager's driver loads its overlay from its own folder.
    if (!fromAutoexec && win::equalsNoCase(stripExtension(name), "DMDRVR") && item && !item->unavailable()) {
        // The folder is copied out of the item before addItem runs again, and the item pointer is
        // not used after that call.
        std::string folder = fs::path(item->source).parent_path().string();
        if (auto overlay = q32::findInFolderNoCase(folder, "XBIOS.OVL")) {
            std::string path = folder + "/" + *overlay;
            // Only a regular file is added; a folder of that name is ignored.
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) addItem(items, path, flags);
        }
    }
}

// Restoring all removed lines first makes the result depend on the present selection alone, so an
// item that was deselected and then selected again gets its line back.
void StartupFiles::removeDeselected(StartupKind which, ItemTable& items) {
    q32::SysFile& f = record(which);
    for (std::size_t i = 0; i < f.lines.size(); ++i) {
        if (q32::SysFileGetStatus(f, i) == q32::SysLineStatus::Removed) q32::SysFileUnRemarkLine(f, i);
    }
    std::uint32_t flag = which == StartupKind::Autoexec ? kItemAutoexec : kItemConfig;
    for (const auto& item : items.items()) {
        // Passes over special items, items of the other startup file, selected items, and those
        // without a destination name to search for.
        if (item.isSpecial() || !item.has(flag) || item.selected() || item.destination.empty()) continue;
        if (which == StartupKind::Autoexec)
            q32::SysFileRemoveProgram(f, item.destination);
        else
            q32::SysFileRemoveDriver(f, item.destination);
    }
    updateSizes(items);
}

bool StartupFiles::write(StartupKind which, ItemTable& items, q32::Volume& volume, std::string_view name,
                         std::uint32_t owner) {
    if (!built_) return true;
    removeDeselected(which, items);
    q32::SysFile& f = record(which);
    // Set before any of the writes below, because the written lines name their programs by this
    // letter.
    f.drive = driveLetterOf(volume, name);

    if (!volume.isFloppy()) {
        auto target = volume.nativePath(name);
        q32::VolumeEntry existing;
        // The question is asked only when the target's parent folder is a drive root and the file
        // is already there; in other folders an existing file gets no question.
        if (target && isDriveRoot(fs::path(*target).parent_path().string()) &&
            volume.find(name, existing) == q32::VolumeStatus::Ok) {
            int answer = win::messageBox(formatString(kStrOverwrite, {*target}), loadString(kStrWarning),
                                         win::kMbYesNo | win::kMbIconExclamation, owner);
            if (answer != win::kIdYes) return true;
        }
        return q32::SysFileWriteFile(f, volume, name) == q32::VolumeStatus::Ok;
    }
    if (which == StartupKind::Config && shellLine_) {
        // The SHELL line goes at the end of a copy, so the file in memory stays as it was for the
        // next write.
        q32::SysFile withShell = f;
        q32::SysFileInsertLine(withShell, withShell.lines.size(), *shellLine_);
        return q32::SysFileWriteFile(withShell, volume, name) == q32::VolumeStatus::Ok;
    }
    return q32::SysFileWriteFile(f, volume, name) == q32::VolumeStatus::Ok;
}

void StartupFiles::free() {
    q32::SysFileInitNew(autoexec_, q32::kSysFileAutoexecBat);
    q32::SysFileInitNew(config_, q32::kSysFileConfigSys);
    shellLine_.reset();
    built_ = false;
}

// Sets the size of the two special startup items to the length of the text as it stands now, and
// rounds it through the item table. It has to run after each change to the lines, or the sizes
// would no longer match the text.
void StartupFiles::updateSizes(ItemTable& items) const {
    if (!built_) return;
    for (auto& item : items.items()) {
        if (item.specialKind != kSpecialAutoexecRsc && item.specialKind != kSpecialConfigRsc) continue;
        const q32::SysFile& f = item.specialKind == kSpecialAutoexecRsc ? autoexec_ : config_;
        item.size = static_cast<std::uint32_t>(q32::SysFileText(f).size());
        item.roundedSize = items.roundUp(item.size);
    }
}

bool StartupFiles::isDriveRoot(const std::string& folder) {
    std::error_code ec;
    // Resolves links and ".." steps so that different spellings of one folder compare equal, and
    // also accepts a path whose last parts do not exist. If it fails the folder counts as no drive
    // root.
    fs::path p = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    if (p == p.root_path()) return true;
    struct stat self {
    }, parent{};
    // A folder on another device than its parent is where a file system is mounted.
    if (::stat(p.c_str(), &self) == 0 && ::stat(p.parent_path().c_str(), &parent) == 0 &&
        self.st_dev != parent.st_dev)
        return true;  // a mount point
    for (const auto& drive : q32::readDriveTable()) {
        // Only fixed drives count, and one without a folder has nothing to compare.
        if (drive.type != q32::kDriveTypeFixed || drive.folder.empty()) continue;
        fs::path d = fs::weakly_canonical(drive.folder, ec);
        if (!ec && d == p) return true;
    }
    return false;
}

}  // namespace osv::tobrinel
