// The drive table in the registry, the diskette in each floppy drive, and
// what the builder asks of a drive.
#include "platform/q32/drive_table.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/q32/fat12_layout.h"
#include "platform/q32/machine_sources.h"
#include "platform/q32/search_path.h"
#include "platform/win/machine_root.h"
#include "platform/win/registry.h"
#include "platform/win/unique_fd.h"

namespace osv::q32 {
namespace {

namespace fs = std::filesystem;

char upperLetter(char letter) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
}

// Only upper-case letters pass, so callers run upperLetter first.
bool isLetter(char c) {
    return c >= 'A' && c <= 'Z';
}

// A folder of the table: relative folders hang off the machine root.
std::string fullFolder(const std::string& folder) {
    // An empty folder must stay empty: joined to the root it would become the root itself, and
    // readDriveTable could no longer tell that the value is missing.
    if (folder.empty()) return folder;
    fs::path p(folder);
    if (p.is_relative()) p = win::MachineRoot::current().dir() / p;
    return p.lexically_normal().string();
}

// Guards insertedMap. It is not recursive, so ejectFloppy must not be called while it is held.
std::mutex& insertedLock() {
    static std::mutex m;
    return m;
}
std::map<char, std::string>& insertedMap() {
    static std::map<char, std::string> m;
    return m;
}

}  // namespace

std::vector<DriveEntry> defaultDriveTable() {
    const auto& root = win::MachineRoot::current();
    DriveEntry a;
    a.letter = 'A';
    a.type = kDriveTypeFloppy;
    a.floppyType = 4;
    a.imageFolder = (root.dir() / "floppy" / "A").string();
    DriveEntry c;
    c.letter = 'C';
    c.type = kDriveTypeFixed;
    c.folder = root.bootDir().string();
    return {a, c};
}

// The defaults apply only while the drives key cannot be opened. Once it exists, even without a
// usable entry, the table holds just what is stored there: writing only A to a fresh registry
// leaves no C. Entries that are malformed or of another type are skipped without an error.
std::vector<DriveEntry> readDriveTable() {
    auto key = win::Registry::open(win::RegRoot::LocalMachine, kDrivesKey);
    if (!key) return defaultDriveTable();
    std::vector<DriveEntry> table;
    for (const auto& name : key->enumSubkeys()) {
        if (name.size() != 1) continue;
        char letter = upperLetter(name[0]);
        if (!isLetter(letter)) continue;
        auto sub = key->openSubkey(name);
        if (!sub) continue;
        DriveEntry e;
        e.letter = letter;
        e.type = sub->readDword("Type").value_or(kDriveTypeNone);
        if (e.type == kDriveTypeFloppy) {
            e.floppyType = sub->readDword("FloppyType").value_or(4);
            if (!floppyGeometry(e.floppyType)) continue;
            e.imageFolder = fullFolder(sub->readString("ImageFolder").value_or(""));
            e.device = sub->readString("Device").value_or("");
            // The default folder steps in only when neither a device nor a folder is given; drive
            // B then gets floppy/B under the machine root.
            if (e.device.empty() && e.imageFolder.empty())
                e.imageFolder =
                    (win::MachineRoot::current().dir() / "floppy" / std::string(1, letter)).string();
        } else if (e.type == kDriveTypeFixed) {
            e.folder = fullFolder(sub->readString("Folder").value_or(""));
            // A fixed drive without a folder is left out, so dosPathToNative never builds a path
            // from an empty base.
            if (e.folder.empty()) continue;
        } else {
            continue;
        }
        table.push_back(std::move(e));
    }
    // DiskGetFirstFloppyDrive and DiskGetBootDrive take the first match, which is the lowest
    // letter only because of this sort.
    std::sort(table.begin(), table.end(),
              [](const DriveEntry& x, const DriveEntry& y) { return x.letter < y.letter; });
    return table;
}

// The table is read anew on each call, so a change made by writeDriveEntry needs no refresh here.
std::optional<DriveEntry> findDrive(char letter) {
    letter = upperLetter(letter);
    for (auto& e : readDriveTable())
        if (e.letter == letter) return e;
    return std::nullopt;
}

void writeDriveEntry(const DriveEntry& entry) {
    char letter = upperLetter(entry.letter);
    if (!isLetter(letter)) throw win::RegistryError(win::RegistryError::Code::BadName, "drive letter");
    // The old key is deleted first so that values the new entry lacks do not survive. A leftover
    // Device, for instance, would outrank a new ImageFolder in insertFloppyImage.
    win::Registry::deleteKeyTree(win::RegRoot::LocalMachine,
                                 std::string(kDrivesKey) + "\\" + std::string(1, letter));
    auto key = win::Registry::create(win::RegRoot::LocalMachine,
                                     std::string(kDrivesKey) + "\\" + std::string(1, letter));
    key.writeDword("Type", entry.type);
    if (entry.type == kDriveTypeFloppy) {
        key.writeDword("FloppyType", entry.floppyType);
        if (!entry.imageFolder.empty()) key.writeString("ImageFolder", entry.imageFolder);
        if (!entry.device.empty()) key.writeString("Device", entry.device);
    } else {
        key.writeString("Folder", entry.folder);
    }
}

bool removeDriveEntry(char letter) {
    return win::Registry::deleteKeyTree(win::RegRoot::LocalMachine,
                                        std::string(kDrivesKey) + "\\" + std::string(1, upperLetter(letter)));
}

std::uint32_t DiskGetType(char letter) {
    auto e = findDrive(letter);
    return e ? e->type : kDriveTypeNone;
}

std::uint32_t DiskGetFloppyType(char letter) {
    auto e = findDrive(letter);
    return e && e->type == kDriveTypeFloppy ? e->floppyType : 0;
}

// C wins even over a lower fixed letter: B and C give C, while D and E give D. Without a fixed
// drive the result is 0.
char DiskGetBootDrive() {
    char first = 0;
    for (const auto& e : readDriveTable()) {
        if (e.type != kDriveTypeFixed) continue;
        if (e.letter == 'C') return 'C';
        if (!first) first = e.letter;
    }
    return first;
}

char DiskGetFirstFloppyDrive() {
    for (const auto& e : readDriveTable())
        if (e.type == kDriveTypeFloppy) return e.letter;
    return 0;
}

std::optional<std::string> driveFolder(char letter) {
    auto e = findDrive(letter);
    if (!e || e->type != kDriveTypeFixed) return std::nullopt;
    return e->folder;
}

// Maps a rooted DOS path to a file under a fixed drive's folder, matching each part against the
// names on disk without regard to case. If the drive folder /m/c holds DOS but no NEW inside it,
// "C:\dos\NEW\x.txt" gives /m/c/DOS/NEW/x.txt. The result may therefore name a file that does not
// exist yet.
std::optional<std::string> dosPathToNative(std::string_view dosPath) {
    char letter = 0;
    if (dosPath.size() >= 2 && dosPath[1] == ':') {
        letter = upperLetter(dosPath[0]);
        dosPath.remove_prefix(2);
    } else {
        letter = DiskGetBootDrive();
    }
    // A drive-relative path such as "C:FOO" is refused, since no current folder is kept for a
    // drive.
    if (dosPath.empty() || (dosPath[0] != '\\' && dosPath[0] != '/')) return std::nullopt;
    auto folder = driveFolder(letter);
    if (!folder) return std::nullopt;
    std::string path = *folder;
    bool exists = true;
    std::size_t pos = 0;
    while (pos < dosPath.size()) {
        std::size_t end = dosPath.find_first_of("\\/", pos);
        if (end == std::string_view::npos) end = dosPath.size();
        std::string_view part = dosPath.substr(pos, end - pos);
        // After the last part pos passes the end of the path, which ends the loop.
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;  // never leave the drive's folder
        std::string name(part);
        // After the first part that is not found, the rest is appended as typed; there is no
        // folder left to search.
        if (exists) {
            auto found = findInFolderNoCase(path, name);
            if (found)
                name = *found;
            else
                exists = false;
        }
        // The test avoids a doubled slash when the drive's folder is "/" itself.
        if (path.empty() || path.back() != '/') path.push_back('/');
        path += name;
    }
    return path;
}

std::string floppyImageName(unsigned disk) {
    return "RESCUE" + std::to_string(disk) + ".IMG";
}

int insertFloppyImage(char letter, unsigned disk) {
    letter = upperLetter(letter);
    // Ejecting first means a failed insert leaves no earlier diskette recorded. It takes
    // insertedLock itself, so it has to come before the locks below.
    ejectFloppy(letter);
    auto e = findDrive(letter);
    if (!e || e->type != kDriveTypeFloppy) return kErrorNotReady;
    // With a real device the disk number plays no part: the device path is recorded whichever disk
    // was asked for.
    if (!e->device.empty()) {
        if (!isUsableFloppyDevice(e->device)) return kErrorNotReady;
        std::lock_guard lock(insertedLock());
        insertedMap()[letter] = e->device;
        return 0;
    }
    const FloppyGeometry* geometry = floppyGeometry(e->floppyType);
    // Disks count from 1, so the first image is RESCUE1.IMG.
    if (!geometry || disk == 0) return kErrorNotReady;
    std::error_code ec;
    // The error is ignored because the stat below decides whether a usable folder is there.
    fs::create_directories(e->imageFolder, ec);
    struct stat st {};
    if (::stat(e->imageFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kErrorNotReady;
    // An existing rescue1.img is reused under its own spelling instead of gaining a second file
    // beside it.
    std::string name =
        findInFolderNoCase(e->imageFolder, floppyImageName(disk)).value_or(floppyImageName(disk));
    std::string path = e->imageFolder + "/" + name;
    // lstat does not follow links, so a symbolic link fails the regular-file test. An existing
    // image keeps its content, and its size is not compared with the geometry.
    if (::lstat(path.c_str(), &st) == 0) {
        // A machine's source is never a diskette: the build would write to it.
        if (!S_ISREG(st.st_mode) || isMachineSource(st)) return kErrorNotReady;
    } else {
        // O_EXCL makes the open fail if something has taken the name since the lstat.
        win::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd) return kErrorNotReady;
        // A new image gets its full size at once and reads as zeros. If that fails the file is
        // removed, or the next insert would accept the short file as an existing image.
        if (::ftruncate(fd.get(), static_cast<off_t>(geometry->totalBytes())) != 0) {
            ::unlink(path.c_str());
            return kErrorNotReady;
        }
    }
    std::lock_guard lock(insertedLock());
    insertedMap()[letter] = path;
    return 0;
}

void ejectFloppy(char letter) {
    std::lock_guard lock(insertedLock());
    insertedMap().erase(upperLetter(letter));
}

std::optional<std::string> insertedMedium(char letter) {
    letter = upperLetter(letter);
    {
        // The lock covers only the map lookup and is released before the registry is read.
        std::lock_guard lock(insertedLock());
        auto it = insertedMap().find(letter);
        if (it != insertedMap().end()) return it->second;
    }
    auto e = findDrive(letter);
    // A drive backed by a device has a medium even before an insert or after an eject; one backed
    // by images has none until insertFloppyImage succeeds.
    if (e && e->type == kDriveTypeFloppy && !e->device.empty()) return e->device;
    return std::nullopt;
}

bool isUsableFloppyDevice(const std::string& device) {
    struct stat st {};
    // stat follows links, so a link to a block device is judged by the device it leads to.
    if (::stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) || isMachineSource(st)) return false;
    win::UniqueFd fd(::open(device.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    std::uint64_t bytes = 0;
    // Only a size matching a known floppy geometry passes, which keeps larger disks from being
    // taken for a diskette.
    if (::ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0 || !floppyGeometryForSize(bytes)) return false;
    // Mounted devices appear in mountinfo by their major:minor number.
    std::ifstream mounts("/proc/self/mountinfo");
    // If the mount list cannot be read, the device counts as unusable, because a mount could not
    // be ruled out.
    if (!mounts) return false;
    std::string wanted = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, majmin;
        // The third field of a mountinfo line is the device number, such as 2:0, in the same form
        // as wanted.
        fields >> id >> parent >> majmin;
        if (majmin == wanted) return false;
    }
    return true;
}

int VolumeLabelGet(char letter, std::string& label) {
    label.clear();
    auto type = DiskGetType(letter);
    // A fixed drive succeeds with an empty label, and its volume is not opened.
    if (type == kDriveTypeFixed) return 0;
    if (type != kDriveTypeFloppy) return kErrorNotReady;
    auto volume = openDriveVolume(letter);
    if (!volume) return kErrorNotReady;
    switch (volume->label(label)) {
        case VolumeStatus::Ok:
            return 0;
        // An unformatted diskette gets its own code, so callers can tell it from a drive that is
        // not ready.
        case VolumeStatus::NotFormatted:
            return kErrorUnrecognizedVolume;
        default:
            return kErrorNotReady;
    }
}

std::unique_ptr<Volume> openDriveVolume(char letter) {
    letter = upperLetter(letter);
    auto e = findDrive(letter);
    if (!e) return nullptr;
    if (e->type == kDriveTypeFixed) return openFolderVolume(e->folder);
    // With no medium inserted an empty path is passed on, and openImageVolume decides the result.
    // VolumeLabelGet reports a null volume as not ready.
    return openImageVolume(insertedMedium(letter).value_or(""), letter);
}

}  // namespace osv::q32
