#pragma once
// The build: planning (clusters, capacities, disks required), choosing the
// destination, asking for and formatting diskettes, the registry export, the
// three copy passes with disk spanning, and copying one item or file.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/q32/volume.h"
#include "unlock-disk-builder/build_ui.h"
#include "unlock-disk-builder/drive_access.h"
#include "unlock-disk-builder/generated_item_provider.h"
#include "unlock-disk-builder/item_table.h"

namespace osv::tobrinel {

// The formatting choice ("Formatting" in the settings).
enum class Formatting : std::uint8_t { Full = 1, Quick = 2, UseAvailable = 3 };

struct BuildOptions {
    bool autoMode = false;     // /AUTO: no questions, "yes to all"
    bool installMode = false;  // /INSTALL: one disk, items that do not fit are left out
    Formatting formatting = Formatting::Full;
    char drive = 0;                // the drive selected in the drive list
    std::string savedDestination;  // "DestinationPath"
};

// Planning figures of a floppy type: usable capacity and the cluster used
// for rounding. 2.88 MB keeps the planning figure of 2,915,328 bytes.
struct FloppyPlan {
    std::uint32_t capacity;
    std::uint32_t cluster;
};
std::optional<FloppyPlan> floppyPlan(std::uint32_t floppyType);
inline constexpr std::uint32_t kFolderCluster = 2048;

// Copy result codes.
enum CopyCode : std::uint16_t {
    kCopyOk = 0,
    kCopyReplace = 199,
    kCopyCancelled = 200,
    kCopyOutOfMemory = 201,
    kCopyError = 202,
    kCopyNoRoom = 203,
    kCopyNotFormatted = 204,
    kCopyWriteProtected = 205,
    kCopyNotReady = 206,
    kCopySkipped = 207,
};

struct Totals {
    std::uint32_t capacity = 0;  // 0 for a folder
    std::uint32_t cluster = kFolderCluster;
    std::uint32_t total = 0;  // rounded bytes to copy
    std::uint32_t count = 0;  // items to copy
    std::uint32_t disksRequired = 1;
};

struct BuildResult {
    int code = -1;                     // 0 success, -1 failure or cancel
    std::string destination;           // the folder, or "A:\" for a floppy drive
    unsigned disks = 0;                // diskettes used
    std::vector<std::string> leftOut;  // items to copy that were not written (too large, or /INSTALL)
};

// The block size of the file copy and the bytes above which a file is first
// checked against the free space.
inline constexpr std::size_t kCopyBlock = 4096;
inline constexpr std::uint64_t kFreeSpaceCheck = 0x20000;
// The copy flushes once more than this many blocks were written since the last flush.
inline constexpr unsigned kBlocksPerFlush = 32;

class Builder {
  public:
    Builder(ItemTable& items, SpecialItemProvider& special, BuildUi& ui, DriveAccess& drives);

    BuildOptions& options() { return options_; }
    const BuildOptions& options() const { return options_; }

    // The selected drive is a floppy drive of a known type.
    bool destinationIsFloppy();
    // Formatting is requested: a floppy destination and full or quick format.
    bool formattingRequested();

    // Recalculates rounded sizes, to-copy marks, totals and disks required
    // after a change of selection, destination or options.
    Totals recalculate();
    const Totals& totals() const { return totals_; }

    // The whole build.
    BuildResult build();

    // Copies one item into the volume's root (the message boxes and the
    // replace question included): a CopyCode.
    std::uint16_t copyItem(UnlockItem& item, q32::Volume& volume);
    // Copies one file: a CopyCode. On any code but 0 the target is deleted.
    std::uint16_t copyFile(const std::string& source, q32::Volume& volume, const std::string& name);

    // Where sources are read from (tests inject read failures here).
    using SourceOpener =
        std::function<q32::VolumeStatus(const std::string&, std::unique_ptr<q32::VolumeFile>&)>;
    void setSourceOpener(SourceOpener opener) { openSource_ = std::move(opener); }

    // The cancel flag: set by a confirmed cancel, Cancel at a prompt, or Abort.
    bool cancelled() const { return cancel_; }
    // BVKOBreakFunc: lets messages through; nonzero once a cancel is confirmed.
    bool breakRequested();
    // "Yes to all" of the replace question.
    bool yesToAll() const { return yesToAll_; }
    void setYesToAll(bool on) { yesToAll_ = on; }

    // Chooses the destination: a floppy drive's root ("A:\"), or a folder
    // that exists and is not a drive root. nullopt when refused.
    struct Destination {
        bool floppy = false;
        char drive = 0;
        std::string folder;
    };
    std::optional<Destination> chooseDestination();

    // Whether a folder is a drive root: "/", a mount point, or the folder of
    // a drive of the drive table.
    bool isDriveRoot(const std::string& folder);

  private:
    bool askForDisk(unsigned disk);
    bool formatDisk(unsigned disk);
    bool openDisk();
    bool nextDisk();
    bool exportRegistry(std::vector<std::uint32_t>& exportIds, class RegistryExport& exports);
    void markItemsToCopy(BuildResult& result);
    enum class PassResult { Continue, Stop };
    PassResult copyPass(int pass, bool firstSweep, BuildResult& result);
    void progress(std::uint64_t bytes);
    std::uint16_t copyOnce(UnlockItem& item, q32::Volume& volume);
    bool namedRegistryFile(const UnlockItem& item) const;

    ItemTable& items_;
    SpecialItemProvider& special_;
    BuildUi& ui_;
    DriveAccess& drives_;
    BuildOptions options_;
    Totals totals_;
    SourceOpener openSource_;

    bool cancel_ = false;
    bool yesToAll_ = false;
    bool countOutRegistry_ = false;
    bool requiredLeftOut_ = false;
    unsigned disk_ = 0;  // the diskette being written (1 for a folder)
    Destination destination_;
    std::unique_ptr<q32::Volume> volume_;
};

}  // namespace osv::tobrinel
