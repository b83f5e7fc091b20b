// The root folder of a FAT12 diskette (an image file or a floppy device) as a
// volume. The medium is untrusted: its parameter block is checked, chains are
// followed at most once around the table, and every read and write stays
// inside the layout the parameter block describes, which itself lies inside
// the medium.
//
// The allocation table and the root folder are held in memory and written
// back (to every copy of the table) by flush() and close(); data goes to the
// medium as it is written.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/q32/drive_table.h"
#include "platform/q32/fat12_layout.h"
#include "platform/q32/volume.h"
#include "platform/win/attributes.h"
#include "platform/win/byte_order.h"
#include "platform/win/clock.h"
#include "platform/win/dos_time.h"
#include "platform/win/short_name.h"
#include "platform/win/text.h"
#include "platform/win/unique_fd.h"

namespace osv::q32 {
namespace {

using win::loadU16;
using win::loadU32;
using win::storeU16;
using win::storeU32;

constexpr std::uint8_t kAttrLabel = 0x08;
constexpr std::uint8_t kAttrDirectory = 0x10;
constexpr std::uint8_t kAttrArchive = 0x20;
constexpr std::uint8_t kAttrLongName = 0x0F;
// The value written to end a chain; when reading, 0xFF8 and above are accepted as an end.
constexpr std::uint32_t kEndOfChain = 0xFFF;
// The size field of a folder entry has 32 bits, so a file cannot grow beyond this.
constexpr std::uint32_t kMaxFileBytes = 0xFFFFFFFFu;
// Counted in UTF-16 units, not in the bytes of the UTF-8 name; 255 units fit in 20 entries of 13.
constexpr std::size_t kMaxLongName = 255;
// Offsets of the 13 UTF-16 characters of a long-name entry.
constexpr std::size_t kLongNameOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Permission errors count as write protection here, since the medium is then simply not writable
// for this process.
VolumeStatus ioStatus(int err) {
    switch (err) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return VolumeStatus::DiskFull;
        case EROFS:
        case EACCES:
        case EPERM:
            return VolumeStatus::WriteProtected;
        default:
            return VolumeStatus::IoError;
    }
}

// Reads all `n` bytes or fails. An early end of the medium sets no error by itself, so `EIO` is
// put into `errno` for the caller.
bool readAt(int fd, std::uint8_t* p, std::size_t n, std::uint64_t off) {
    while (n > 0) {
        ssize_t r = ::pread(fd, p, n, static_cast<off_t>(off));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = EIO;
            return false;
        }
        p += r;
        n -= static_cast<std::size_t>(r);
        off += static_cast<std::uint64_t>(r);
    }
    return true;
}

// Writes all `n` bytes or fails. A write of 0 bytes is turned into `ENOSPC`, which `ioStatus`
// reports as a full disk.
bool writeAt(int fd, const std::uint8_t* p, std::size_t n, std::uint64_t off) {
    while (n > 0) {
        ssize_t r = ::pwrite(fd, p, n, static_cast<off_t>(off));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = ENOSPC;
            return false;
        }
        p += r;
        n -= static_cast<std::size_t>(r);
        off += static_cast<std::uint64_t>(r);
    }
    return true;
}

// Rotates the sum right by one bit and adds the next byte, modulo 256: a sum of 0x01 followed by
// 0x41 gives 0x80 + 0x00 + 0x41 = 0xC1. Long-name entries carry the result, which ties them to
// their short entry.
std::uint8_t shortNameChecksum(const std::uint8_t* raw11) {
    std::uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + raw11[i]);
    return sum;
}

// Long names are stored as UTF-16. Invalid input becomes an underscore, and code points above
// 0xFFFF become two units: U+1F600 leaves 0xF600 after the subtraction and is stored as 0xD83D,
// 0xDE00.
std::u16string toUtf16(std::string_view text) {
    std::u16string out;
    for (std::size_t pos = 0; pos < text.size();) {
        win::Utf8Unit u = win::utf8UnitAt(text, pos);
        pos += u.length;
        char32_t cp = u.valid ? u.value : U'_';
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// The reverse of `toUtf16`. A surrogate without its partner, which a damaged medium can hold,
// becomes an underscore so that the result stays valid UTF-8.
std::string fromUtf16(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = U'_';
        }
        win::appendUtf8(out, c);
    }
    return out;
}

// 11-byte name from an 8.3 text ("README.TXT").
std::array<std::uint8_t, 11> rawShortName(std::string_view shortName) {
    // The two parts are padded with spaces and the dot is not stored: "README.TXT" becomes
    // "README", two spaces, "TXT". The last dot separates the parts, and surplus characters are
    // cut at 8 and 3.
    std::array<std::uint8_t, 11> raw;
    raw.fill(' ');
    std::size_t dot = shortName.rfind('.');
    std::string_view base = shortName.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : shortName.substr(dot + 1);
    for (std::size_t i = 0; i < base.size() && i < 8; ++i) raw[i] = static_cast<std::uint8_t>(base[i]);
    for (std::size_t i = 0; i < ext.size() && i < 3; ++i) raw[8 + i] = static_cast<std::uint8_t>(ext[i]);
    // 0xE5 in the first byte marks a deleted slot, so a name that really starts with it is stored
    // with 0x05 instead.
    if (raw[0] == 0xE5) raw[0] = 0x05;
    return raw;
}

// Microseconds times 10 give the 100-nanosecond units of a file time. A clock set before 1970
// gives the epoch, as a negative count would turn into a huge unsigned one.
win::FileTime nowFileTime() {
    auto us = win::now().time_since_epoch().count();
    if (us < 0) return win::kUnixEpochFileTime;
    return win::kUnixEpochFileTime + static_cast<win::FileTime>(us) * 10;
}

win::DosDateTime dosTime(win::FileTime ft) {
    // Times outside the DOS range become its first moment.
    return win::dosDateTimeFromFileTime(ft).value_or(win::DosDateTime{0x0021, 0});
}

// A date or time that cannot be converted becomes 0, which `loadTimes` treats as no time.
win::FileTime fileTime(std::uint16_t date, std::uint16_t time) {
    return win::fileTimeFromDosDateTime(win::DosDateTime{date, time}).value_or(0);
}

// Stricter than the check for host folders: it also refuses backslashes, control characters, the
// reserved DOS punctuation, a space at either end and a final dot.
bool validName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return false;
    if (name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
    if (name.front() == ' ' || name.back() == ' ' || name.back() == '.') return false;
    // The unsigned type matters: as signed characters, UTF-8 bytes from 0x80 up would be negative
    // and fail the test against 0x20.
    for (unsigned char c : name)
        if (c < 0x20 || std::string_view("\"*:<>?|").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    return true;
}

// One root-folder entry as read from the medium.
struct DirEntry {
    std::size_t slot = 0;       // the short entry
    std::size_t firstSlot = 0;  // the first of its long-name entries (== slot without one)
    std::string shortName;
    std::string longName;
    std::uint8_t attributes = 0;
    std::uint32_t firstCluster = 0;
    std::uint32_t size = 0;
    bool isFile() const { return (attributes & (kAttrLabel | kAttrDirectory)) == 0; }
    // Long-name entries also have the label bit and would pass this test, but `entries()` consumes
    // them before a `DirEntry` is built.
    bool isLabel() const { return (attributes & kAttrLabel) != 0 && (attributes & kAttrDirectory) == 0; }
    const std::string& name() const { return longName.empty() ? shortName : longName; }
};

// The mounted medium, shared by a volume and its open files. The table and root folder are changed
// in memory, where the changes stay until `flush()` succeeds; destroying the object does not write
// them.
class Fat12Fs {
  public:
    // Checks run from the path to the contents: no usable medium is `NotReady`, an unreadable or
    // implausible boot sector is `NotFormatted`, and a failure while loading the table or root
    // folder is `IoError`. `out` is set only on success, so no half-loaded medium is handed out.
    static VolumeStatus mount(const std::string& path, std::shared_ptr<Fat12Fs>& out) {
        out.reset();
        struct stat st {};
        // `lstat` shows a link as a link, which the type test then refuses; `O_NOFOLLOW` covers
        // one put in place between this check and the open.
        if (path.empty() || ::lstat(path.c_str(), &st) != 0) return VolumeStatus::NotReady;
        bool device = S_ISBLK(st.st_mode);
        if (!S_ISREG(st.st_mode) && !device) return VolumeStatus::NotReady;
        if (device && !isUsableFloppyDevice(path)) return VolumeStatus::NotReady;
        auto fs = std::make_shared<Fat12Fs>();
        // The layer's own check, so that a read-only image stays protected for root too.
        fs->writable_ = win::isWritable(path);
        // If opening for writing fails, the medium is still tried read-only, and `writable_` then
        // records that.
        int fd = fs->writable_ ? ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC) : -1;
        if (fd < 0) {
            fs->writable_ = false;
            fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) return VolumeStatus::NotReady;
        fs->fd_.reset(fd);
        std::uint64_t bytes = static_cast<std::uint64_t>(st.st_size);
        // `st_size` does not give the capacity of a block device, so the kernel is asked for it.
        if (device && ::ioctl(fd, BLKGETSIZE64, &bytes) != 0) return VolumeStatus::NotReady;
        std::uint8_t boot[kSectorBytes];
        if (bytes < kSectorBytes || !readAt(fd, boot, sizeof boot, 0)) return VolumeStatus::NotFormatted;
        auto layout = parseFat12BootSector(boot, bytes);
        if (!layout) return VolumeStatus::NotFormatted;
        fs->l_ = *layout;
        fs->fat_.resize(std::size_t{layout->sectorsPerFat} * layout->bytesPerSector);
        fs->root_.resize(std::size_t{layout->rootSectors} * layout->bytesPerSector);
        if (!readAt(fd, fs->fat_.data(), fs->fat_.size(), layout->sectorOffset(layout->fatStart)) ||
            !readAt(fd, fs->root_.data(), fs->root_.size(), layout->sectorOffset(layout->rootStart)))
            return VolumeStatus::IoError;
        out = std::move(fs);
        return VolumeStatus::Ok;
    }

    bool writable() const { return writable_; }
    const Fat12Layout& layout() const { return l_; }
    int fd() const { return fd_.get(); }
    // Data clusters are numbered from 2, so 2847 clusters run from 2 to 2848.
    std::uint32_t maxCluster() const { return l_.clusterCount + 1; }

    // Two 12-bit entries share three bytes. Cluster 4 takes byte 6 and the low half of byte 7;
    // cluster 5 takes the high half of byte 7 and byte 8. An odd cluster is therefore shifted down
    // and an even one masked.
    std::uint32_t get(std::uint32_t c) const {
        std::size_t off = std::size_t{c} * 3 / 2;
        std::uint32_t v = fat_[off] | (fat_[off + 1] << 8);
        return (c & 1) ? v >> 4 : v & 0xFFF;
    }
    // Keeps the half byte that belongs to the neighbouring entry. Storing 0xABC for cluster 5 puts
    // 0xC into the high half of byte 7 and 0xAB into byte 8.
    void set(std::uint32_t c, std::uint32_t v) {
        std::size_t off = std::size_t{c} * 3 / 2;
        if (c & 1) {
            fat_[off] = static_cast<std::uint8_t>((fat_[off] & 0x0F) | ((v << 4) & 0xF0));
            fat_[off + 1] = static_cast<std::uint8_t>(v >> 4);
        } else {
            fat_[off] = static_cast<std::uint8_t>(v);
            fat_[off + 1] = static_cast<std::uint8_t>((fat_[off + 1] & 0xF0) | ((v >> 8) & 0x0F));
        }
        dirty_ = true;
    }

    // The clusters of a chain; false for a chain that leaves the table,
    // meets a bad or free cluster, or runs longer than the table.
    bool chain(std::uint32_t first, std::vector<std::uint32_t>& out) const {
        out.clear();
        // Cluster 0 means a file without data, whose chain is empty and valid.
        if (first == 0) return true;
        std::uint32_t c = first;
        for (;;) {
            // The length test also ends loops: a chain 2, 3, 2 and so on is refused once it has as
            // many links as the disk has clusters.
            if (c < 2 || c > maxCluster() || out.size() >= l_.clusterCount) return false;
            out.push_back(c);
            std::uint32_t next = get(c);
            if (next >= 0xFF8) return true;
            c = next;
        }
    }

    // A free cluster marked as the end of a chain, or 0 when the disk is full.
    std::uint32_t allocate() {
        // Starts at the hint and wraps around, so each cluster is looked at once. Marking the
        // cluster at once keeps the next call from handing it out again.
        for (std::uint32_t i = 0; i < l_.clusterCount; ++i) {
            std::uint32_t c = 2 + (hint_ + i) % l_.clusterCount;
            if (get(c) == 0) {
                set(c, kEndOfChain);
                // The index of the following cluster: after cluster 2 the hint is 1, so the next
                // search begins at cluster 3.
                hint_ = c - 1;
                return c;
            }
        }
        return 0;
    }

    // Frees a chain as far as it is valid.
    void freeChain(std::uint32_t first) {
        std::uint32_t c = first;
        for (std::uint32_t n = 0; n < l_.clusterCount && c >= 2 && c <= maxCluster(); ++n) {
            // The link is read before its entry is cleared, or the rest of the chain would be
            // lost. Clearing also stops loops: in 5, 6, 5 the second visit to 5 finds 0.
            std::uint32_t next = get(c);
            if (next == 0) break;
            set(c, 0);
            if (next >= 0xFF8) break;
            c = next;
        }
    }

    std::uint64_t freeBytes() const {
        std::uint64_t n = 0;
        for (std::uint32_t c = 2; c <= maxCluster(); ++c)
            if (get(c) == 0) ++n;
        return n * l_.clusterBytes();
    }

    // The pointer stays valid while the medium is mounted, as the root folder is not resized after
    // `mount`. Code that writes through it must call `touchRoot()`, or `flush()` may skip the
    // change.
    std::uint8_t* slot(std::size_t i) { return &root_[i * kDirEntryBytes]; }
    std::size_t slotCount() const { return root_.size() / kDirEntryBytes; }
    void touchRoot() { dirty_ = true; }

    // Walks the slots once, gathering the pieces of a long name until its short entry arrives.
    // `expect` is 0 when no long name is under way, a positive number while pieces are due, and -1
    // when the name is complete. Labels and folders are returned as well, so callers filter.
    std::vector<DirEntry> entries() {
        std::vector<DirEntry> out;
        std::u16string chars;
        int expect = 0;  // the sequence number the next long-name entry must carry
        std::uint8_t sum = 0;
        std::size_t first = 0;
        for (std::size_t i = 0; i < slotCount(); ++i) {
            const std::uint8_t* raw = slot(i);
            // A zero first byte marks the end of the folder; later slots are not looked at.
            if (raw[0] == 0x00) break;
            if (raw[0] == 0xE5) {
                // A deleted slot breaks a long name, so pieces before and after it are not joined.
                expect = 0;
                continue;
            }
            if (raw[11] == kAttrLongName) {
                int seq = raw[0] & 0x1F;
                // Bit 0x40 marks the piece stored first, which holds the end of the name and the
                // highest number. A name of two pieces arrives as 0x42, then 0x01.
                if (raw[0] & 0x40) {
                    if (seq == 0 || seq > 20) {
                        expect = 0;
                        continue;
                    }
                    // Sized for all pieces at once, so each piece can be copied straight to its
                    // place although they arrive back to front.
                    chars.assign(std::size_t(seq) * 13, 0xFFFF);
                    sum = raw[13];
                    first = i;
                } else if (expect == 0 || seq != expect || raw[13] != sum) {
                    expect = 0;
                    continue;
                }
                for (std::size_t k = 0; k < 13; ++k)
                    chars[std::size_t(seq - 1) * 13 + k] =
                        static_cast<char16_t>(loadU16(raw + kLongNameOffsets[k]));
                expect = seq - 1;
                if (expect == 0) expect = -1;  // complete: the short entry comes next
                continue;
            }
            DirEntry e;
            e.slot = i;
            e.firstSlot = i;
            e.attributes = raw[11];
            e.shortName = fat12EntryName(std::span(raw, 11), (raw[11] & kAttrLabel) != 0);
            e.firstCluster = loadU16(raw + 26);
            e.size = loadU32(raw + 28);
            // The checksum shows whether the long name belongs to this short entry. A program that
            // knows only short names may have replaced the entry and left the old pieces; these
            // are then ignored.
            if (expect == -1 && shortNameChecksum(raw) == sum) {
                std::u16string name = chars;
                auto end = name.find(u'\0');
                if (end != std::u16string::npos) name.resize(end);
                while (!name.empty() && name.back() == 0xFFFF) name.pop_back();
                e.longName = fromUtf16(name);
                // The pieces lie directly before the short entry, since an interruption resets
                // `expect`, so `firstSlot` to `slot` covers this one file.
                e.firstSlot = first;
            }
            expect = 0;
            out.push_back(std::move(e));
        }
        return out;
    }

    // Matches either name without regard to case, so a file with a long name is also found under
    // its short alias. Folders and labels are passed over.
    std::optional<DirEntry> findFile(std::string_view name) {
        for (auto& e : entries())
            if (e.isFile() && (win::equalsNoCase(e.shortName, name) ||
                               (!e.longName.empty() && win::equalsNoCase(e.longName, name))))
                return e;
        return std::nullopt;
    }

    void removeEntry(const DirEntry& e) {
        freeChain(e.firstCluster);
        // Marks the long-name pieces together with the short entry, so that no orphaned pieces
        // remain in the folder.
        for (std::size_t i = e.firstSlot; i <= e.slot; ++i) slot(i)[0] = 0xE5;
        touchRoot();
    }

    // n consecutive free slots; npos when the root folder is full.
    std::size_t freeSlots(std::size_t n) {
        std::size_t run = 0;
        for (std::size_t i = 0; i < slotCount(); ++i) {
            std::uint8_t b = slot(i)[0];
            if (b == 0x00 || b == 0xE5) {
                // With n = 3 and free slots 4, 5 and 6, the run reaches 3 at i = 6 and the result
                // is 4.
                if (++run == n) return i + 1 - n;
            } else {
                run = 0;
            }
        }
        return std::string::npos;
    }

    VolumeStatus flush() {
        // A medium opened read-only has no changes to write, so this is success and not an error.
        if (!writable_) return VolumeStatus::Ok;
        if (dirty_) {
            // Each copy of the table follows the previous one by `sectorsPerFat` sectors.
            for (std::uint32_t k = 0; k < l_.fatCount; ++k)
                if (!writeAt(fd(), fat_.data(), fat_.size(),
                             l_.sectorOffset(l_.fatStart + k * l_.sectorsPerFat)))
                    return ioStatus(errno);
            if (!writeAt(fd(), root_.data(), root_.size(), l_.sectorOffset(l_.rootStart)))
                return ioStatus(errno);
            // Cleared only after the copies and the root folder are written; after a failure the
            // next flush writes them all again.
            dirty_ = false;
        }
        // Runs even without table changes, because file data has gone to the medium directly.
        if (::fsync(fd()) != 0 && errno != EINVAL) return ioStatus(errno);
        return VolumeStatus::Ok;
    }

  private:
    win::UniqueFd fd_;
    bool writable_ = false;
    bool dirty_ = false;
    Fat12Layout l_;
    std::vector<std::uint8_t> fat_;
    std::vector<std::uint8_t> root_;
    // An index counted from 0, where index 0 stands for cluster 2.
    std::uint32_t hint_ = 0;
};

// The format has no time of day for the last access, so only its date is stored.
void storeTimes(std::uint8_t* raw, const win::FileTimes& t) {
    win::DosDateTime c = dosTime(t.creation), a = dosTime(t.lastAccess), w = dosTime(t.lastWrite);
    // DOS times have steps of two seconds, and this byte adds the rest of the creation time in
    // hundredths: an odd second plus 0.37 s gives 100 + 37 = 137.
    raw[13] =
        static_cast<std::uint8_t>(((t.creation / 10000000) % 2) * 100 + (t.creation % 10000000) / 100000);
    storeU16(raw + 14, c.time);
    storeU16(raw + 16, c.date);
    storeU16(raw + 18, a.date);
    storeU16(raw + 22, w.time);
    storeU16(raw + 24, w.date);
}

win::FileTimes loadTimes(const std::uint8_t* raw) {
    win::FileTimes t;
    t.creation = fileTime(loadU16(raw + 16), loadU16(raw + 14));
    // Values above 199 would reach into the next two-second step and are cut. An invalid creation
    // date stays 0 and gets nothing added.
    if (t.creation) t.creation += std::uint64_t{std::min<std::uint8_t>(raw[13], 199)} * 100000;
    t.lastAccess = fileTime(loadU16(raw + 18), 0);
    t.lastWrite = fileTime(loadU16(raw + 24), loadU16(raw + 22));
    return t;
}

// Drops the bits that have no counterpart among the file attributes. With none left, the result is
// the separate value for a normal file, not 0.
std::uint32_t attributesOf(std::uint8_t fat) {
    std::uint32_t a = fat & (win::kAttributeReadOnly | win::kAttributeHidden | win::kAttributeSystem |
                             win::kAttributeDirectory | win::kAttributeArchive);
    return a ? a : win::kAttributeNormal;
}

// An open file of the diskette. It shares the mounted file system and finds its entry by slot
// number, while its chain, size and position are kept here. Data is written at once, but the new
// size and links reach the medium only with `flush()` or `close()`.
class ImageFile : public VolumeFile {
  public:
    ImageFile(std::shared_ptr<Fat12Fs> fs, std::size_t slot, std::vector<std::uint32_t> chain, bool writable)
        : fs_(std::move(fs)), slot_(slot), chain_(std::move(chain)), writable_(writable) {
        size_ = loadU32(fs_->slot(slot_) + 28);
    }
    // Closes a file that was left open, so its table changes are still written; an error at this
    // point is lost, so callers that need the status call `close()` themselves.
    ~ImageFile() override { close(); }

    VolumeStatus write(std::span<const std::uint8_t> data, std::size_t& written) override {
        written = 0;
        if (closed_) return VolumeStatus::IoError;
        if (!writable_) return VolumeStatus::WriteProtected;
        if (pos_ > size_) {
            // The gap reads as zeros: fill it as data.
            static const std::uint8_t zeros[4096] = {};
            // `writeRange` raises `size_` as it goes, which moves the loop forward. If the disk
            // fills up, the data itself is not written and `written` stays 0.
            while (size_ < pos_) {
                std::uint64_t at = size_;
                std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof zeros, pos_ - at));
                std::size_t done = 0;
                VolumeStatus st = writeRange(at, std::span(zeros, n), done);
                if (st != VolumeStatus::Ok) return st;
            }
        }
        VolumeStatus st = writeRange(pos_, data, written);
        pos_ += written;
        return st;
    }

    VolumeStatus read(std::span<std::uint8_t> out, std::size_t& got) override {
        got = 0;
        if (closed_) return VolumeStatus::IoError;
        if (pos_ >= size_) return VolumeStatus::Ok;
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - pos_));
        const auto& l = fs_->layout();
        std::uint32_t cb = l.clusterBytes();
        while (got < n) {
            std::uint64_t at = pos_ + got;
            std::size_t idx = static_cast<std::size_t>(at / cb);
            // The size promises more data than the chain holds, so there is no cluster to read
            // from.
            if (idx >= chain_.size()) return VolumeStatus::IoError;
            std::size_t in = static_cast<std::size_t>(at % cb);
            std::size_t len = std::min<std::size_t>(cb - in, n - got);
            // A read can cross clusters that are not neighbours on the medium, so each piece stops
            // at its cluster's end. After an error the position is unchanged, even if `got`
            // already counts some bytes.
            if (!readAt(fs_->fd(), out.data() + got, len, l.clusterOffset(chain_[idx]) + in))
                return VolumeStatus::IoError;
            got += len;
        }
        pos_ += got;
        return VolumeStatus::Ok;
    }

    VolumeStatus seek(std::uint64_t offset) override {
        if (closed_) return VolumeStatus::IoError;
        pos_ = offset;
        return VolumeStatus::Ok;
    }
    std::uint64_t position() const override { return pos_; }
    std::uint64_t size() const override { return size_; }

    VolumeStatus flush() override {
        if (closed_) return VolumeStatus::IoError;
        return fs_->flush();
    }

    VolumeStatus setTimes(const win::FileTimes& times) override {
        if (closed_) return VolumeStatus::IoError;
        if (!writable_) return VolumeStatus::WriteProtected;
        storeTimes(fs_->slot(slot_), times);
        fs_->touchRoot();
        // Keeps `close()` from replacing the times just set; a later write sets the flag again,
        // and the closing time then wins.
        modified_ = false;
        return VolumeStatus::Ok;
    }

    VolumeStatus close() override {
        if (closed_) return VolumeStatus::Ok;
        // Set before the work, so a second call or the destructor does not write again, even when
        // this call fails.
        closed_ = true;
        if (!writable_) return VolumeStatus::Ok;
        // A written file gets the current time as its write time and the current date as its
        // access date; the creation time stays.
        if (modified_) {
            std::uint8_t* raw = fs_->slot(slot_);
            win::DosDateTime w = dosTime(nowFileTime());
            storeU16(raw + 22, w.time);
            storeU16(raw + 24, w.date);
            storeU16(raw + 18, w.date);
            fs_->touchRoot();
        }
        return fs_->flush();
    }

  private:
    // Extends the chain as far as needed, writes what fits and then updates the size. `at` must
    // not lie beyond `size_`, which `write` ensures by filling a gap first.
    VolumeStatus writeRange(std::uint64_t at, std::span<const std::uint8_t> data, std::size_t& written) {
        written = 0;
        const auto& l = fs_->layout();
        std::uint32_t cb = l.clusterBytes();
        std::uint64_t want = data.size();
        if (at >= kMaxFileBytes) return VolumeStatus::DiskFull;
        want = std::min<std::uint64_t>(want, kMaxFileBytes - at);
        // Rounds up to whole clusters. With 512-byte clusters, 100 bytes at offset 500 end at 600
        // and need 2; the loop below then writes 12 bytes into the first and 88 into the second.
        std::uint64_t need = (at + want + cb - 1) / cb;
        std::uint8_t* raw = fs_->slot(slot_);
        while (chain_.size() < need) {
            // `allocate` has already marked the new cluster as an end, so the chain is complete
            // again once its predecessor points to it. The first cluster has no predecessor and
            // goes into the folder entry.
            std::uint32_t c = fs_->allocate();
            if (!c) break;
            if (chain_.empty())
                storeU16(raw + 26, static_cast<std::uint16_t>(c));
            else
                fs_->set(chain_.back(), c);
            chain_.push_back(c);
            fs_->touchRoot();
        }
        std::uint64_t capacity = std::uint64_t{chain_.size()} * cb;
        // When space ran out, this is the part that still fits; the rest is reported as `DiskFull`
        // at the end.
        std::size_t n =
            static_cast<std::size_t>(capacity > at ? std::min<std::uint64_t>(want, capacity - at) : 0);
        while (written < n) {
            std::uint64_t p = at + written;
            std::size_t idx = static_cast<std::size_t>(p / cb);
            std::size_t in = static_cast<std::size_t>(p % cb);
            std::size_t len = std::min<std::size_t>(cb - in, n - written);
            if (!writeAt(fs_->fd(), data.data() + written, len, l.clusterOffset(chain_[idx]) + in)) {
                VolumeStatus st = ioStatus(errno);
                // Pieces written before the error become part of the file, so the size and
                // `written` agree.
                grow(at + written);
                return st;
            }
            written += len;
        }
        grow(at + written);
        return written < data.size() ? VolumeStatus::DiskFull : VolumeStatus::Ok;
    }

    // Overwriting inside the file leaves the size alone but still marks it as modified. The cast
    // cannot lose bits, since `writeRange` stops at `kMaxFileBytes`.
    void grow(std::uint64_t end) {
        modified_ = true;
        if (end <= size_) return;
        size_ = static_cast<std::uint32_t>(end);
        storeU32(fs_->slot(slot_) + 28, size_);
        fs_->touchRoot();
    }

    std::shared_ptr<Fat12Fs> fs_;
    std::size_t slot_;
    std::vector<std::uint32_t> chain_;
    bool writable_;
    std::uint32_t size_ = 0;
    std::uint64_t pos_ = 0;
    bool modified_ = false;
    bool closed_ = false;
};

// Mounts the medium at the first operation that needs it and keeps it for later ones. Open files
// share ownership of the mounted state, so they remain usable after the volume is destroyed.
class ImageVolume : public Volume {
  public:
    ImageVolume(std::string path, char drive) : path_(std::move(path)), drive_(drive) {}

    bool isFloppy() const override { return true; }
    // With drive A the name X.TXT shows as A:\X.TXT; without a drive letter the image path stands
    // in front of the colon.
    std::string displayPath(std::string_view name) const override {
        if (drive_) return std::string(1, drive_) + ":\\" + std::string(name);
        return path_ + ":\\" + std::string(name);
    }

    VolumeStatus create(std::string_view name, std::unique_ptr<VolumeFile>& file) override {
        file.reset();
        if (!validName(name)) return VolumeStatus::BadName;
        VolumeStatus st = ensure(true);
        if (st != VolumeStatus::Ok) return st;
        // Removing the old file first frees its slots, its clusters and its short alias for the
        // new one.
        if (auto old = fs_->findFile(name)) fs_->removeEntry(*old);

        std::array<std::uint8_t, 11> raw11;
        std::u16string longName;
        // A name that fits 8.3 is stored in capitals and needs no long-name entries, so its
        // original case is not kept.
        if (win::fitsShortName(name)) {
            raw11 = rawShortName(win::toUpper(name));
        } else {
            longName = toUtf16(name);
            if (longName.size() > kMaxLongName) return VolumeStatus::BadName;
            auto parts = win::shortNameParts(name);
            auto existing = fs_->entries();
            std::string alias;
            // Tries numbered aliases until one is unused. The comparison covers the folder's
            // labels and subfolders too, so the alias is unique among all its entries.
            for (unsigned n = 1; n < 1000000 && alias.empty(); ++n) {
                std::string candidate = win::shortNameCandidate(parts, n);
                bool taken = std::any_of(existing.begin(), existing.end(), [&](const DirEntry& e) {
                    return win::equalsNoCase(e.shortName, candidate);
                });
                if (!taken) alias = candidate;
            }
            if (alias.empty()) return VolumeStatus::DiskFull;
            raw11 = rawShortName(alias);
        }
        // Rounds up: a name of 20 units needs (20 + 12) / 13 = 2 entries. With the short entry
        // that makes 3 slots, which must be consecutive.
        std::size_t longSlots = (longName.size() + 12) / 13;
        std::size_t start = fs_->freeSlots(longSlots + 1);
        if (start == std::string::npos) return VolumeStatus::DiskFull;
        std::uint8_t sum = shortNameChecksum(raw11.data());
        for (std::size_t k = 0; k < longSlots; ++k) {
            std::uint8_t* raw = fs_->slot(start + k);
            std::fill(raw, raw + kDirEntryBytes, 0);
            // Pieces are stored back to front: for two of them the first slot gets number 2 with
            // the 0x40 mark, and the slot next to the short entry gets number 1.
            std::size_t seq = longSlots - k;
            raw[0] = static_cast<std::uint8_t>(seq | (k == 0 ? 0x40 : 0));
            raw[11] = kAttrLongName;
            raw[13] = sum;
            for (std::size_t p = 0; p < 13; ++p) {
                std::size_t j = (seq - 1) * 13 + p;
                // A zero ends the name and 0xFFFF fills the rest. In a name of 20 units, the
                // second piece holds units 13 to 19, the zero and five fillers; a name of exactly
                // 26 units has neither.
                std::uint16_t v =
                    j < longName.size() ? longName[j] : (j == longName.size() ? 0x0000 : 0xFFFF);
                storeU16(raw + kLongNameOffsets[p], v);
            }
        }
        std::size_t slot = start + longSlots;
        std::uint8_t* raw = fs_->slot(slot);
        std::fill(raw, raw + kDirEntryBytes, 0);
        std::copy(raw11.begin(), raw11.end(), raw);
        raw[11] = kAttrArchive;
        win::FileTime now = nowFileTime();
        storeTimes(raw, win::FileTimes{now, now, now});
        fs_->touchRoot();
        // The new entry exists in memory only, with no cluster and size 0, until the file is
        // flushed or closed.
        file = std::make_unique<ImageFile>(fs_, slot, std::vector<std::uint32_t>{}, true);
        return VolumeStatus::Ok;
    }

    VolumeStatus open(std::string_view name, bool writable, std::unique_ptr<VolumeFile>& file) override {
        file.reset();
        if (!validName(name)) return VolumeStatus::BadName;
        VolumeStatus st = ensure(writable);
        if (st != VolumeStatus::Ok) return st;
        auto e = fs_->findFile(name);
        if (!e) return VolumeStatus::NotFound;
        std::vector<std::uint32_t> chain;
        std::uint64_t cb = fs_->layout().clusterBytes();
        // The chain must be sound and long enough: 1025 bytes in 512-byte clusters need three. A
        // damaged file is refused here, before a read or write relies on it.
        if (!fs_->chain(e->firstCluster, chain) || chain.size() * cb < e->size) return VolumeStatus::IoError;
        if (writable && (e->attributes & win::kAttributeReadOnly)) return VolumeStatus::WriteProtected;
        file = std::make_unique<ImageFile>(fs_, e->slot, std::move(chain), writable);
        return VolumeStatus::Ok;
    }

    VolumeStatus setAttributes(std::string_view name, std::uint32_t attributes) override {
        if (!validName(name)) return VolumeStatus::BadName;
        VolumeStatus st = ensure(true);
        if (st != VolumeStatus::Ok) return st;
        auto e = fs_->findFile(name);
        if (!e) return VolumeStatus::NotFound;
        constexpr std::uint32_t kSettable =
            win::kAttributeReadOnly | win::kAttributeHidden | win::kAttributeSystem | win::kAttributeArchive;
        std::uint8_t* raw = fs_->slot(e->slot);
        // Only the four settable bits change: an entry with 0x20 that is given 0x07 ends as 0x07.
        // Label and folder bits keep their state.
        raw[11] = static_cast<std::uint8_t>((raw[11] & ~kSettable) | (attributes & kSettable));
        fs_->touchRoot();
        return fs_->flush();
    }

    VolumeStatus remove(std::string_view name) override {
        if (!validName(name)) return VolumeStatus::BadName;
        VolumeStatus st = ensure(true);
        if (st != VolumeStatus::Ok) return st;
        auto e = fs_->findFile(name);
        if (!e) return VolumeStatus::NotFound;
        fs_->removeEntry(*e);
        // No open file is involved whose closing would write the change, so it is flushed at once.
        return fs_->flush();
    }

    VolumeStatus find(std::string_view name, VolumeEntry& entry) override {
        if (!validName(name)) return VolumeStatus::BadName;
        VolumeStatus st = ensure(false);
        if (st != VolumeStatus::Ok) return st;
        auto e = fs_->findFile(name);
        if (!e) return VolumeStatus::NotFound;
        entry = toEntry(*e);
        return VolumeStatus::Ok;
    }

    VolumeStatus list(std::vector<VolumeEntry>& entries) override {
        entries.clear();
        VolumeStatus st = ensure(false);
        if (st != VolumeStatus::Ok) return st;
        for (const auto& e : fs_->entries())
            if (e.isFile()) entries.push_back(toEntry(e));
        return VolumeStatus::Ok;
    }

    VolumeStatus freeBytes(std::uint64_t& bytes) override {
        bytes = 0;
        VolumeStatus st = ensure(false);
        if (st != VolumeStatus::Ok) return st;
        bytes = fs_->freeBytes();
        return VolumeStatus::Ok;
    }

    VolumeStatus label(std::string& label) override {
        label.clear();
        VolumeStatus st = ensure(false);
        if (st != VolumeStatus::Ok) return st;
        for (const auto& e : fs_->entries())
            if (e.isLabel() && e.attributes != kAttrLongName) {
                label = e.shortName;
                return VolumeStatus::Ok;
            }
        // Without a label entry in the root folder, the label from the boot sector is used.
        label = fs_->layout().label;
        return VolumeStatus::Ok;
    }

  private:
    // Mounts the medium when it is not mounted (again after a failure, or
    // read-only when a write needs it and no file holds it).
    VolumeStatus ensure(bool forWrite) {
        // Media mounted read-only are tried again when a write is wanted, as the protection may
        // have been lifted. A count of 1 means no open file shares the state; otherwise two
        // separate copies of the table would exist.
        if (fs_ && forWrite && !fs_->writable() && fs_.use_count() == 1) fs_.reset();
        if (!fs_) {
            VolumeStatus st = Fat12Fs::mount(path_, fs_);
            if (st != VolumeStatus::Ok) {
                fs_.reset();
                return st;
            }
        }
        if (forWrite && !fs_->writable()) return VolumeStatus::WriteProtected;
        return VolumeStatus::Ok;
    }

    VolumeEntry toEntry(const DirEntry& e) {
        VolumeEntry v;
        v.name = e.name();
        v.shortName = e.shortName;
        v.size = e.size;
        v.attributes = attributesOf(e.attributes);
        // The times are not part of `DirEntry`, so they are read from the slot, which requires `e`
        // to come from the current state of the folder.
        v.times = loadTimes(fs_->slot(e.slot));
        return v;
    }

    std::string path_;
    char drive_;
    std::shared_ptr<Fat12Fs> fs_;
};

}  // namespace

std::unique_ptr<Volume> openImageVolume(std::string imagePath, char displayDrive) {
    return std::make_unique<ImageVolume>(std::move(imagePath), displayDrive);
}

}  // namespace osv::q32
