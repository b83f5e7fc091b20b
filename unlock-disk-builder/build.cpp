// The build: destination, diskettes, registry export and the copy passes.
#include <algorithm>

#include "platform/q32/drive_table.h"
#include "platform/win/message_box.h"
#include "platform/win/text.h"
#include "unlock-disk-builder/add_item.h"
#include "unlock-disk-builder/builder.h"
#include "unlock-disk-builder/registry_export.h"
#include "unlock-disk-builder/strings.h"

namespace osv::tobrinel {
namespace {

std::string letterText(char letter) {
    return std::string(1, letter);
}

}  // namespace

// Asks until a diskette is accepted. disk_ changes only then, so a cancelled request leaves the
// number of the last accepted one. Cancel in the first box ends the build through cancel_.
bool Builder::askForDisk(unsigned disk) {
    char d = destination_.drive;
    std::string text;
    if (options_.installMode)
        text = formatString(kStrInsertInstall, {letterText(d)});
    else if (options_.formatting == Formatting::UseAvailable)
        text = formatString(disk == 1 ? kStrInsertFirst : kStrInsertNext, {letterText(d)});
    else
        text = formatString(kStrInsertNumbered, {std::to_string(disk), letterText(d)});
    for (;;) {
        int answer = win::messageBox(text, loadString(kStrInsertCaption),
                                     win::kMbOkCancel | win::kMbIconInformation, ui_.owner());
        if (answer != win::kIdOk) {
            cancel_ = true;
            return false;
        }
        drives_.insertDisk(d, disk);
        std::string label;
        int rc = drives_.readLabel(d, label);
        // Only a drive that is not ready asks again here. A label that cannot be read for another
        // reason counts as no rescue label, and the diskette is accepted without the second
        // question.
        if (rc == q32::kErrorNotReady) continue;
        if (rc == 0 && label == loadString(kStrRescueLabel)) {
            int sure = win::messageBox(formatString(kStrOverwriteRescue, {letterText(d)}),
                                       loadString(kStrInsertCaption), win::kMbOkCancel | win::kMbIconQuestion,
                                       ui_.owner());
            // Refusing to overwrite is no cancel: the loop returns to the insert box, where
            // another diskette can be put in.
            if (sure != win::kIdOk) continue;
        }
        disk_ = disk;
        return true;
    }
}

// Returns false only when cancel_ is set. After any other result the callers go on to openDisk,
// which returns false if the drive gives no volume.
bool Builder::formatDisk(unsigned disk) {
    q32::FormatRequest request;
    request.drive = destination_.drive;
    request.firstDisk = disk == 1 ? 1 : 0;
    request.mode = options_.formatting == Formatting::Quick ? q32::kFormatQuick : q32::kFormatFull;
    std::string label = loadString(kStrRescueLabel);
    // Copies at most one byte less than the field holds, which leaves the last byte for the
    // terminator.
    std::copy_n(label.begin(), std::min<std::size_t>(label.size(), sizeof request.label - 1), request.label);
    request.dos6OrLater = 1;
    request.progressWindow = ui_.owner();
    ui_.progressRange(100);
    ui_.progressSet(0);
    ui_.progressStatus(1, formatString(kStrDrive, {letterText(destination_.drive)}));
    ui_.progressTitle(loadString(kStrFormatting));
    q32::FormatCallbacks callbacks;
    callbacks.progress = [this](int percent) { ui_.progressSet(static_cast<std::uint32_t>(percent)); };
    callbacks.cancelled = [this] { return breakRequested(); };
    int rc = drives_.format(request, callbacks);
    ui_.progressSet(0);
    ui_.progressTitle(loadString(kStrCopying));
    if (rc == q32::kFormatCancelled) cancel_ = true;
    return !cancel_;
}

// The progress range starts over for each diskette, in whole KB of its free room: 1457664 free
// bytes give 1423.
bool Builder::openDisk() {
    volume_ = drives_.openFloppy(destination_.drive);
    if (!volume_) return false;
    std::uint64_t free = 0;
    volume_->freeBytes(free);
    ui_.progressRange(static_cast<std::uint32_t>(free / 1024));
    ui_.progressSet(0);
    return true;
}

bool Builder::nextDisk() {
    // The old volume is let go before the user is asked to change diskettes. askForDisk then moves
    // disk_ on, so formatDisk below gets the new number.
    volume_.reset();
    if (!askForDisk(disk_ + 1)) return false;
    if (formattingRequested() && !formatDisk(disk_)) return false;
    return openDisk();
}

// Each export written becomes an item of the table, and its id goes to `exportIds` so that build()
// can drop it again. When prepare() fails, both roots take the failure branches with an empty file
// name. Outside auto mode a failed root is reported and the next one still tried, so true does not
// mean that both were exported.
bool Builder::exportRegistry(std::vector<std::uint32_t>& exportIds, RegistryExport& exports) {
    ui_.progressTitle(loadString(kStrPreparingExport));
    ui_.progressRange(100);
    bool prepared = exports.prepare();
    int step = 0;
    for (win::RegRoot root : {win::RegRoot::LocalMachine, win::RegRoot::Users}) {
        std::string key(win::regRootName(root));
        std::string file = prepared ? exports.fileFor(root) : std::string();
        ui_.progressStatus(0, loadString(kStrFrom) + key + loadString(kStrTo) + file);
        if (prepared && exports.write(root)) {
            exportIds.push_back(addItem(items_, file, kItemSelected | kItemCopyEarly));
        } else if (options_.autoMode) {
            // Nobody would see the message: an unlock set without its registry must not pass as built.
            return false;
        } else {
            win::messageBox(formatString(kStrExportError, {key, file}), loadString(kStrErrorCaption),
                            win::kMbOk | win::kMbIconStop, ui_.owner());
        }
        // Two roots, so the bar goes to 50 and then to 100.
        ui_.progressSet(++step * 50);
        if (breakRequested()) return false;
    }
    return true;
}

// Sets toCopy and disk afresh on every item, so nothing carries over from an earlier build.
void Builder::markItemsToCopy(BuildResult& result) {
    std::uint32_t capacity = destination_.floppy ? totals_.capacity : 0;
    for (auto& item : items_.items()) {
        item.toCopy = 1;
        item.disk = 0;
        if (item.unavailable() || item.has(kItemSystemBoot) || (!item.selected() && !item.required()) ||
            namedRegistryFile(item)) {
            item.toCopy = 0;
            continue;
        }
        // An item larger than an empty diskette must go now: with a capacity of 1457664 bytes, one
        // of 1500000 would make copyPass ask for diskette after diskette. A missing required item
        // does not stop the copying; build() fails at its end.
        if (destination_.floppy && (item.roundedSize > capacity || item.size > capacity)) {
            item.toCopy = 0;
            result.leftOut.push_back(item.description);
            if (item.required()) requiredLeftOut_ = true;
        }
    }
}

// Pass 1 takes the firstPass items, pass 2 the kItemCopyEarly ones and pass 3 whatever still has
// toCopy set. In the inner loop `continue` tries the same item again and `break` goes on to the
// next.
Builder::PassResult Builder::copyPass(int pass, bool firstSweep, BuildResult& result) {
    auto& list = items_.items();
    for (std::size_t i = 0; i < list.size(); ++i) {
        UnlockItem& item = list[i];
        if (!item.toCopy) continue;
        if (pass == 1 && !item.firstPass) continue;
        if (pass == 2 && !item.has(kItemCopyEarly)) continue;
        for (;;) {
            std::uint16_t code = copyItem(item, *volume_);
            if (cancel_ || code == kCopyCancelled) return PassResult::Stop;
            if (code != kCopyNoRoom) break;
            // The first-pass items must all fit on the first diskette, or in the folder, so there
            // is no change of disk and no retry here.
            if (pass == 1) {
                win::messageBox(loadString(kStrFirstDiskFull), loadString(kStrErrorCaption),
                                win::kMbOk | win::kMbIconStop, ui_.owner());
                return PassResult::Stop;
            }
            if (destination_.floppy) {
                // Install mode keeps to one diskette: what does not fit is left out, and smaller
                // items after it still get their try.
                if (options_.installMode) {
                    item.toCopy = 0;
                    result.leftOut.push_back(item.description);
                    if (item.required()) requiredLeftOut_ = true;
                    break;
                }
                // toCopy stays set, so later, smaller items can fill the diskette first. With 300
                // KB free and items of 500 and 200 KB, the first sweep copies the second item, and
                // the next sweep asks for a new diskette for the first.
                if (pass == 3 && firstSweep) break;  // left for the second sweep
                if (!nextDisk()) return PassResult::Stop;
                continue;
            }
            FolderFullAnswer answer =
                ui_.askFolderFull(formatString(kStrFolderFull, {destination_.folder, item.description}));
            if (answer == FolderFullAnswer::Retry) continue;
            if (answer == FolderFullAnswer::GoBack) return PassResult::Stop;
            // Counts the skipped item as done, since the folder's range was set from the total of
            // all items.
            progress(item.size);
            item.toCopy = 0;
            break;
        }
    }
    return PassResult::Continue;
}

BuildResult Builder::build() {
    BuildResult result;
    cancel_ = false;
    yesToAll_ = options_.autoMode;
    disk_ = 0;
    requiredLeftOut_ = false;
    volume_.reset();
    auto chosen = chooseDestination();
    // Leaves before the progress window opens and before Cleanup exists, so there is nothing to
    // undo.
    if (!chosen) return result;
    destination_ = *chosen;
    result.destination = destination_.floppy ? letterText(destination_.drive) + ":\\" : destination_.folder;

    ui_.progressOpen(options_.autoMode);
    RegistryExport exports;
    std::vector<std::uint32_t> exportIds;
    // Runs on every return from here on, failed or not. Declared after `exports` and `exportIds`,
    // it is destroyed before them and can still use both.
    struct Cleanup {
        Builder& b;
        RegistryExport& exports;
        std::vector<std::uint32_t>& ids;
        ~Cleanup() {
            exports.remove();
            for (auto id : ids) b.items_.drop(id);
            b.countOutRegistry_ = false;
            b.volume_.reset();
            b.ui_.progressClose();
        }
    } cleanup{*this, exports, exportIds};

    result.code = 0;
    auto fail = [&] {
        result.code = -1;
        return result;
    };
    if (destination_.floppy) {
        if (!askForDisk(1)) return fail();
    } else {
        // A folder counts as one disk, which is what result.disks reports for it.
        disk_ = 1;
        volume_ = drives_.openFolder(destination_.folder);
    }

    // An item calls for the export if either its destination or its source file is named
    // SYSTEM.DAT, in any case.
    bool wantsRegistry = std::any_of(items_.items().begin(), items_.items().end(), [&](const UnlockItem& i) {
        return !i.unavailable() && (i.selected() || i.required()) &&
               (win::equalsNoCase(i.destination, "SYSTEM.DAT") ||
                win::equalsNoCase(fileNamePart(i.source), "SYSTEM.DAT"));
    });
    if (wantsRegistry) {
        if (!exportRegistry(exportIds, exports)) return fail();
        countOutRegistry_ = true;
    }
    // Must follow the export, whose items are in the table by now, and come before totals_ is read
    // for the progress range and the diskette capacity.
    recalculate();

    if (destination_.floppy) {
        // Formatting waits until the export is done, so a build that stops there has not erased
        // the diskette.
        if (formattingRequested() && !formatDisk(1)) return fail();
        if (!openDisk()) return fail();
    } else {
        ui_.progressRange(totals_.total / 1024);
        ui_.progressSet(0);
    }

    markItemsToCopy(result);
    if (copyPass(1, true, result) == PassResult::Stop) return fail();
    if (copyPass(2, false, result) == PassResult::Stop) return fail();
    if (copyPass(3, true, result) == PassResult::Stop) return fail();
    // The second sweep is for diskettes that may be changed; for a folder or in install mode the
    // first sweep has already settled each item that found no room.
    if (destination_.floppy && !options_.installMode && copyPass(3, false, result) == PassResult::Stop)
        return fail();
    result.disks = disk_;
    if (requiredLeftOut_) return fail();  // a set without a required item is no unlock set
    return result;
}

}  // namespace osv::tobrinel
