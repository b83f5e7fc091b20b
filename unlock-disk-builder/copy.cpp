// Copying one item and one file to the destination.
#include <algorithm>
#include <new>
#include <vector>

#include "platform/win/message_box.h"
#include "platform/win/text.h"
#include "unlock-disk-builder/builder.h"
#include "unlock-disk-builder/strings.h"

namespace osv::tobrinel {
namespace {

// Keeps the causes of a failed create apart so that failureMessage can name each one to the user.
// An Ok status that came without a file object also arrives here and ends as kCopyError.
std::uint16_t createCode(q32::VolumeStatus st) {
    switch (st) {
        case q32::VolumeStatus::WriteProtected:
            return kCopyWriteProtected;
        case q32::VolumeStatus::NotReady:
            return kCopyNotReady;
        case q32::VolumeStatus::NotFormatted:
            return kCopyNotFormatted;
        case q32::VolumeStatus::DiskFull:
            return kCopyNoRoom;  // a full root folder
        default:
            return kCopyError;
    }
}

// A write or flush: a full disk (also ENOSPC, EDQUOT, EFBIG) moves on to the
// next diskette; anything else is an error.
std::uint16_t writeCode(q32::VolumeStatus st) {
    return st == q32::VolumeStatus::DiskFull ? kCopyNoRoom : kCopyError;
}

// Picks the message box text for copyItem, which returns kCopyCancelled and kCopyNoRoom to its
// caller before asking for one.
std::uint32_t failureMessage(std::uint16_t code) {
    switch (code) {
        case kCopyOutOfMemory:
            return kStrOutOfMemory;
        case kCopyNotFormatted:
            return kStrNotFormatted;
        case kCopyWriteProtected:
            return kStrWriteProtected;
        case kCopyNotReady:
            return kStrNotReady;
        default:
            return kStrErrorSaving;
    }
}

}  // namespace

// The flag is sticky: once a cancel is confirmed, later calls return true even when pollCancel
// reports nothing new.
bool Builder::breakRequested() {
    if (ui_.pollCancel()) cancel_ = true;
    return cancel_;
}

// One step stands for 1 KB, rounded down but at least 1, so small pieces still move the bar: 4096
// bytes give 4 steps, 1500 give 1 and 100 give 1.
void Builder::progress(std::uint64_t bytes) {
    ui_.progressStep(static_cast<std::uint32_t>(std::max<std::uint64_t>(1, bytes / 1024)));
}

std::uint16_t Builder::copyFile(const std::string& source, q32::Volume& volume, const std::string& name) {
    std::unique_ptr<q32::VolumeFile> in;
    // The source is opened before the target is created, so an unreadable source returns without
    // touching a file of that name on the volume.
    if (openSource_(source, in) != q32::VolumeStatus::Ok || !in) return kCopyError;
    std::unique_ptr<q32::VolumeFile> out;
    q32::VolumeStatus st = volume.create(name, out);
    if (st != q32::VolumeStatus::Ok || !out) return createCode(st);

    // From here on the target exists: every way out but success deletes it,
    // so that no truncated file is left behind.
    auto fail = [&](std::uint16_t code) {
        // The target's file object is released before its name is removed, so the file is no
        // longer held open here when it is deleted.
        out.reset();
        volume.remove(name);
        return code;
    };
    std::uint64_t size = in->size();
    // A size beyond 32 bits counts as 1 GiB in the free space check; the loop below still reads to
    // the end of the source.
    if (size > 0xFFFFFFFFull) size = 0x40000000;
    if (size > kFreeSpaceCheck) {
        std::uint64_t free = 0;
        q32::VolumeEntry now;
        std::uint64_t current = volume.find(name, now) == q32::VolumeStatus::Ok ? now.size : 0;
        // Testing free < current first keeps the unsigned subtraction from wrapping. With 200000
        // bytes free, a current size of 0 and a 300000 byte source, the copy stops before the
        // first block. If the free space cannot be read, the copy goes ahead and relies on the
        // write errors.
        if (volume.freeBytes(free) == q32::VolumeStatus::Ok && (free < current || free - current < size))
            return fail(kCopyNoRoom);
    }
    // An empty source needs no buffer or loop: the created file only gets its times and is closed.
    if (size > 0) {
        std::vector<std::uint8_t> buffer;
        try {
            buffer.resize(kCopyBlock);
        } catch (const std::bad_alloc&) {
            return fail(kCopyError);
        }
        unsigned sinceFlush = 0;
        for (;;) {
            if (breakRequested()) return fail(kCopyCancelled);
            std::size_t got = 0;
            if (in->read(buffer, got) != q32::VolumeStatus::Ok) return fail(kCopyError);
            if (got == 0) break;
            std::size_t written = 0;
            st = out->write(std::span(buffer.data(), got), written);
            // A short write means no room even when the status is Ok; otherwise the status
            // decides.
            if (written < got)
                return fail(st == q32::VolumeStatus::Ok ? std::uint16_t{kCopyNoRoom} : writeCode(st));
            if (st != q32::VolumeStatus::Ok) return fail(writeCode(st));
            // With full blocks the flush comes after the 33rd, at 135168 bytes, and the count
            // starts again. A full disk can thus show up here rather than in the write.
            if (++sinceFlush > kBlocksPerFlush) {
                st = out->flush();
                if (st != q32::VolumeStatus::Ok) return fail(writeCode(st));
                sinceFlush = 0;
            }
            progress(written);
        }
    }
    try {
        out->setTimes(win::getFileTimes(source));
    } catch (const std::exception&) {
        // A source whose times cannot be read keeps the copy's own.
    }
    // Closing can still report a failed write, so success is returned only after it, and a failure
    // deletes the copy.
    st = out->close();
    if (st != q32::VolumeStatus::Ok) return fail(writeCode(st));
    return kCopyOk;
}

std::uint16_t Builder::copyOnce(UnlockItem& item, q32::Volume& volume) {
    if (breakRequested()) return kCopyCancelled;
    const std::string& name = item.destination;
    // The item already lies at its destination. Going on would open the source as its own target,
    // and a failed copy would then delete it.
    if (auto target = volume.nativePath(name); target && win::equalsNoCase(*target, item.source))
        return kCopyOk;

    bool generated = item.isGenerated();
    ui_.progressTitle(loadString(kStrCopying));
    ui_.progressStatus(0, loadString(kStrFrom) + (generated ? loadString(kStrYourComputer) : item.source) +
                              loadString(kStrTo) + volume.displayPath(name));
    ui_.progressStatus(1, item.description);

    q32::VolumeEntry existing;
    // After "yes to all" the lookup is skipped as well as the question.
    if (!yesToAll_ && volume.find(name, existing) == q32::VolumeStatus::Ok) {
        ReplaceFiles files;
        files.existingName = volume.displayPath(existing.name);
        files.existingSize = existing.size;
        files.existingTime = existing.times.lastWrite;
        files.newName = generated ? loadString(kStrYourComputer) : item.source;
        files.newSize = item.size;
        // A generated item has no source file to take a time from, so newTime stays 0, as it does
        // when the source's times cannot be read.
        if (!generated) {
            try {
                files.newTime = win::getFileTimes(item.source).lastWrite;
            } catch (const std::exception&) {
            }
        }
        switch (ui_.askReplace(files)) {
            case ReplaceAnswer::Yes:
                break;
            case ReplaceAnswer::YesToAll:
                yesToAll_ = true;
                break;
            case ReplaceAnswer::No:
                return kCopySkipped;
            case ReplaceAnswer::Cancel:
                cancel_ = true;
                return kCopyCancelled;
        }
    }
    if (generated) {
        if (!special_.write(item, items_, volume, name, ui_.owner())) return kCopyError;
        // The provider writes the file in one call, so the bar moves once, by the item's size as
        // it stands after the write.
        progress(item.size);
        return kCopyOk;
    }
    return copyFile(item.source, volume, name);
}

// Repeats copyOnce until it succeeds, the item is skipped or the build must stop. Clearing toCopy
// is what marks an item as dealt with.
std::uint16_t Builder::copyItem(UnlockItem& item, q32::Volume& volume) {
    for (;;) {
        std::uint16_t code = copyOnce(item, volume);
        if (code == kCopyOk || code == kCopySkipped) {
            item.toCopy = 0;
            // disk_ is 0 before a diskette is chosen; the item is then recorded on disk 1.
            if (code == kCopyOk) item.disk = static_cast<std::uint16_t>(std::max(disk_, 1u));
            return code;
        }
        // Neither code gets a message box, and toCopy stays set, so an item that found no room can
        // still go on the next diskette.
        if (code == kCopyCancelled || code == kCopyNoRoom) return code;
        int answer = win::messageBox(loadString(failureMessage(code)), loadString(kStrInsertCaption),
                                     win::kMbAbortRetryIgnore | win::kMbIconExclamation, ui_.owner());
        if (answer == win::kIdRetry) continue;
        if (answer == win::kIdIgnore) {
            item.toCopy = 0;
            return kCopySkipped;
        }
        // Any answer other than Retry or Ignore stops the build through the cancel flag, while the
        // caller still gets the code of the failure.
        cancel_ = true;
        return code;
    }
}

}  // namespace osv::tobrinel
