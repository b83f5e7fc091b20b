/*
 * Keeps one class of signed records in a slotted file that several processes may share. Work on
 * the file runs inside an Access scope, which takes the process mutex and, for the outermost
 * scope, the file lock, repairing what a dead writer left before the work starts. buildRecord lays
 * out and signs a record in record_, placeRecord or ReplaceRecord writes it, and readLiveSlot and
 * the cursor read slots back into that same buffer. Classes with an index also publish a
 * shared-memory table under a fresh name when it changes, and lookups follow the name the shared
 * block holds.
 */
#include "security-library/kernel/database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "platform/win/attributes.h"
#include "platform/win/byte_order.h"
#include "platform/win/file_error.h"
#include "platform/win/files.h"
#include "platform/win/text.h"
#include "security-library/core/status.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/positioned_io.h"
#include "security-library/kernel/record_conversion.h"
#include "security-library/kernel/record_signer.h"

namespace kvx = osv::kvx;
namespace win = osv::win;
using kvx::IndexEntry;
using kvx::raise;

namespace {

// A slot is read up to five times before a short read counts as an error.
constexpr int kReadAttempts = 5;
// Hidden and system while open; read-only, hidden and system while closed.
constexpr std::uint32_t kOpenAttributes = win::kAttributeHidden | win::kAttributeSystem;
constexpr std::uint32_t kClosedAttributes = win::kAttributeReadOnly | kOpenAttributes;
// Creating an index mapping is tried 20 times, a second apart; finding the
// published one takes at most 20 rounds of rebuilding.
constexpr int kCreateTries = 20;
constexpr int kMapRounds = 20;
// Every stamp once: more names than that in use means something is wrong.
constexpr std::uint32_t kStampCount = 100000;

// Carries the file error over as kFileSys with its cause as the reason, so that callers above the
// raw reads and writes deal with one exception type.
CKVXException fileError(const win::FileException& e) {
    return CKVXException(kvx::kFileSys, static_cast<std::int16_t>(e.cause()));
}

void setAttributesQuietly(const std::string& path, std::uint32_t attributes) {
    try {
        win::setFileAttributes(path, attributes);
    } catch (const win::FileException&) {
        // Attributes only inform; a file system without them is no reason
        // to refuse the file.
    }
}

// The view counter is the first four bytes of the mapping. Other processes change it at the same
// time, hence the atomic access; callers first check that the mapping is at least kIndexHeadSize
// long.
std::atomic_ref<std::uint32_t> viewsOf(win::SharedMemory& mapping) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(mapping.data()));
}

// The record offset is left out on purpose: ReplaceRecord uses this for a record rewritten in its
// own slot, where the offset cannot differ.
bool sameEntry(const IndexEntry& a, const IndexEntry& b) {
    return a.name == b.name && a.id == b.id && a.blob == b.blob;
}

}  // namespace

// record_ gets its full size here, because slots are read into it as whole kRecordLimit blocks and
// records are built in it up to that limit.
CKVXDatabase::CKVXDatabase(CKVXKernel& kernel, const kvx::DatabaseClass& cls)
    : kernel_(kernel), cls_(cls), record_(kvx::kRecordLimit, 0) {}

// Close leaves the index mapped, so this process's view is given back here even when the file was
// closed long before.
CKVXDatabase::~CKVXDatabase() {
    if (open_) Close(nullptr);
    releaseIndex();
}

// ---- the class's values -----------------------------------------------------

std::string CKVXDatabase::FileName() const {
    // A separator is added only when the folder lacks one: "/data" and "/data/" give the same
    // path. An empty folder gives the bare file name.
    std::string dir = cls_.folder == kvx::DatabaseFolder::Product ? kernel_.ProductDir : kernel_.RootDir;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + cls_.fileName;
}

kvx::SharedUserBlock& CKVXDatabase::sharedBlock() {
    return kernel_.MapSharedBlock();
}

// Reads the name in the shared block anew on each call, since another process may have published a
// newer index. A class without an index answers with its fixed name.
std::string CKVXDatabase::CurrentIndexName() {
    if (!cls_.usesIndex) return cls_.indexName;
    sharedNameCopy_ = sharedBlock().indexName(cls_.indexField);
    return sharedNameCopy_;
}

// Works out the name that follows the one in force without reserving it. publishIndexBytes may end
// on a later stamp when a mapping of this name still exists.
std::string CKVXDatabase::NextIndexName() {
    if (!cls_.usesIndex) return cls_.indexName;
    return kvx::indexMappingName(kvx::nextIndexStamp(kvx::indexStamp(CurrentIndexName())), cls_.indexName);
}

// The name is a 100-byte field inside the record's data, returned in upper case, so a name
// compared with it must be in upper case too. With nameOffset 20 the data must be at least 120
// bytes long; a shorter record, or a class without names, gives an empty string. The slot's prefix
// must have been checked before, because the data length comes from it.
std::string CKVXDatabase::RecordName(std::span<const std::uint8_t> slot) const {
    if (cls_.nameOffset < 0) return {};
    const auto data = slot.subspan(kvx::kPrefixSize, kvx::dataLength(kvx::decodePrefix(slot.data())));
    const auto at = static_cast<std::size_t>(cls_.nameOffset);
    if (at + 100 > data.size()) return {};
    return win::toUpper(win::readField(data.subspan(at, 100)));
}

// Gives twenty zero bytes when the class has no identifier or the data ends before the field does.
std::array<std::uint8_t, 20> CKVXDatabase::RecordId(std::span<const std::uint8_t> slot) const {
    std::array<std::uint8_t, 20> id{};
    if (cls_.idOffset < 0) return id;
    const auto data = slot.subspan(kvx::kPrefixSize, kvx::dataLength(kvx::decodePrefix(slot.data())));
    const auto at = static_cast<std::size_t>(cls_.idOffset);
    if (at + id.size() <= data.size())
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), id.size(), id.begin());
    return id;
}

// Gives 0 when the class has no number or the data is too short to hold its two bytes.
std::uint16_t CKVXDatabase::RecordNumber(std::span<const std::uint8_t> slot) const {
    if (cls_.numberOffset < 0) return 0;
    const auto data = slot.subspan(kvx::kPrefixSize, kvx::dataLength(kvx::decodePrefix(slot.data())));
    const auto at = static_cast<std::size_t>(cls_.numberOffset);
    return at + 2 <= data.size() ? win::loadU16(data.data() + at) : 0;
}

// ---- locking ------------------------------------------------------------------

CKVXDatabase::Access::Access(CKVXDatabase& db, Mode mode)
    : db_(db), exceptionsAtStart_(std::uncaught_exceptions()) {
    // The same thread comes here again for nested scopes, and Open, Close and Create already hold
    // the mutex at this point, so it has to be a recursive one.
    db_.mutex_.lock();
    if (db_.depth_ == 0) {
        // Counted before the lock is taken: a repair run while taking it
        // reads the file through inner scopes.
        db_.depth_ = 1;
        // A constructor that throws gets no destructor call, so the depth and the mutex must be
        // put back by hand before the error goes on.
        try {
            db_.acquire(mode);
        } catch (...) {
            db_.depth_ = 0;
            db_.mutex_.unlock();
            throw;
        }
        outer_ = true;
        return;
    }
    if (mode == Mode::Write && db_.held_ == Mode::Read) {
        // A write inside a read would need the lock changed under the
        // reader's feet; no operation does that.
        db_.mutex_.unlock();
        raise(kvx::kUnknown);
    }
    ++db_.depth_;
}

// The file lock goes before the mutex, so no other thread of this process can enter while release
// still works on the lock. Comparing the exception counts tells whether this scope itself is being
// left by an exception: a scope opened during unwinding starts at 1 and counts as failed only if
// it ends at 2.
CKVXDatabase::Access::~Access() {
    --db_.depth_;
    if (outer_) db_.release(std::uncaught_exceptions() > exceptionsAtStart_);
    db_.mutex_.unlock();
}

// Runs for the outermost scope only. It takes the file lock, switches to a replaced file, repairs
// after a writer that died and, for a write, sets the writer mark. If a step throws, the file lock
// is released again before the error leaves.
void CKVXDatabase::acquire(Mode mode) {
    held_ = mode;
    modified_ = false;
    // Without an open lock file there is nothing to lock between processes; the mutex alone is
    // held, and operations that need the file find open_ false.
    if (!lock_.isOpen()) return;
    try {
        if (mode == Mode::Write)
            lock_.lockExclusive();
        else
            lock_.lockShared();
        try {
            // Must come before the repair, which has to work on the file now found under path_ and
            // not on one that has been replaced.
            reopenIfReplaced();
            if (lock_.writerWasActive()) {
                if (open_) {
                    // A repair changes the file, so a reader needs the exclusive lock for it and
                    // goes back to the shared one afterwards. held_ says Write meanwhile, because
                    // a write scope opened inside a read is refused.
                    if (mode == Mode::Read) lock_.lockExclusive();
                    held_ = Mode::Write;
                    repairAfterDeadWriter();
                    // Cleared only once the repair has returned. If it throws, the mark stays and
                    // the next holder of the lock tries the repair again.
                    lock_.setWriterActive(false);
                    held_ = mode;
                    if (mode == Mode::Read) lock_.lockShared();
                } else {
                    repairPending_ = true;  // Open repairs once the file is open
                }
            }
            // Set before the caller can change anything: a process that dies from here on leaves
            // the mark behind, and that is how the next holder learns of it.
            if (mode == Mode::Write) lock_.setWriterActive(true);
        } catch (...) {
            lock_.unlock();
            throw;
        }
    } catch (const win::FileException& e) {
        throw fileError(e);
    }
}

void CKVXDatabase::release(bool failed) {
    if (!lock_.isOpen()) return;
    // A write that failed after it changed the file leaves the writer mark,
    // so the next holder repairs what it left.
    if (held_ == Mode::Write && !(failed && modified_)) {
        // This runs from a destructor, possibly while another exception is under way, so an error
        // here must not escape. If the mark could not be cleared, the next holder merely goes
        // through a repair.
        try {
            lock_.setWriterActive(false);
        } catch (const win::FileException&) {
        }
    }
    lock_.unlock();
}

// Brings the file to a finished state first and rebuilds the index last, since the index is made
// by walking the records. Needs the file open and the exclusive lock held.
void CKVXDatabase::repairAfterDeadWriter() {
    // Finishes a group of writes that writePending had recorded. Repeating those that already
    // reached the file does no harm: they put the same bytes at the same offsets.
    lock_.replayPendingWrites(fd_.get(), path_);
    // An in-place rewrite that died while copying its journal in is
    // finished from the journal.
    if (cls_.typeCode == kvx::kMiniRecordType) {
        try {
            copyJournalIn();
        } catch (const CKVXException&) {
        } catch (const win::FileException&) {
        }
    }
    if (cls_.usesIndex) {
        try {
            publishIndex();
        } catch (const CKVXException&) {
            // Lookups rebuild the index themselves when it is missing.
        }
    }
}

// Compares device and inode of the open descriptor with those of the file now under path_. They
// differ after another process has put a new file there; without the switch this process would go
// on reading and writing the old one. If either cannot be determined, the current descriptor stays
// in use.
void CKVXDatabase::reopenIfReplaced() {
    if (!open_) return;
    struct stat held {
    }, named{};
    if (::fstat(fd_.get(), &held) != 0 || ::stat(path_.c_str(), &named) != 0) return;
    if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) return;
    // A whole-file rewrite put a new file in place: use it from now on.
    setAttributesQuietly(path_, kOpenAttributes);
    win::UniqueFd fd(::open(path_.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) return;  // the old file stays in use; the next operation tries again
    fd_ = std::move(fd);
    // The cursor's offsets belong to the old file and may point into the middle of a slot in the
    // new one.
    resetCursor();
}

// With create set, an existing file is emptied as well. Failure is thrown as a file exception,
// which Open, Create and ReplaceFile turn into the caller's status.
win::UniqueFd CKVXDatabase::openFileDescriptor(bool create) {
    const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0);
    win::UniqueFd fd(::open(path_.c_str(), flags, 0600));
    if (!fd) throw win::pathError(path_);
    return fd;
}

// Closes the data file only; the lock file and the mapped index are left to the caller.
void CKVXDatabase::closeFileDescriptor() {
    fd_.reset();
    open_ = false;
}

void CKVXDatabase::requireOpen() const {
    if (!open_) raise(kvx::kNotOpen);
}

// ---- open, create, close ----------------------------------------------------------

int CKVXDatabase::IsOpen() {
    std::lock_guard guard(mutex_);
    return open_ ? 1 : 0;
}

// Returns 1 at once when the file is already open. Otherwise the lock file is opened first,
// because the Access scope needs it to lock out other processes, and the data file is opened
// inside that scope. Any failure closes both again, fills status and returns 0.
int CKVXDatabase::Open(tdKVXVALIDATE* status) {
    std::lock_guard guard(mutex_);
    kvx::setStatus(status, kvx::kOk, 0);
    if (open_) return 1;
    try {
        path_ = FileName();
        lock_.open(path_);
        // open_ is still false here, so acquire cannot repair the data file yet. It notes a dead
        // writer in repairPending_, and the repair follows below once there is a descriptor.
        Access access(*this, Mode::Write);
        // Close leaves the file marked read-only, so this is lifted before the file is opened for
        // reading and writing.
        setAttributesQuietly(path_, kOpenAttributes);
        fd_ = openFileDescriptor(false);
        open_ = true;
        if (repairPending_) {
            repairPending_ = false;
            repairAfterDeadWriter();
        }
        // Called for its check alone: a header that cannot be read or does not fit this class
        // makes the whole open fail.
        readCheckedHeader();
        // A header of another version is accepted: its records are
        // converted one by one as they are read.
        if (cls_.usesIndex) publishIndex();
        return 1;
    } catch (const CKVXException& e) {
        if (status) e.Copy(status);
    } catch (const win::FileException& e) {
        if (status) fileError(e).Copy(status);
    }
    // Reached only after a failure. The Access scope has ended by then, so the file lock was
    // released before the lock file is closed.
    closeFileDescriptor();
    lock_.close();
    return 0;
}

// Does nothing but reset status when the file is not open. The index mapping is kept, and only
// releaseIndex or a newer index lets go of it.
void CKVXDatabase::Close(tdKVXVALIDATE* status) {
    std::lock_guard guard(mutex_);
    kvx::setStatus(status, kvx::kOk, 0);
    if (!open_) return;
    try {
        Access access(*this, Mode::Write);
        try {
            // Called while the file is still open and exclusively locked, so a derived class can
            // make its last writes here.
            BeforeClose();
        } catch (...) {
            // Closing never reports errors.
        }
        closeFileDescriptor();
        setAttributesQuietly(path_, kClosedAttributes);
    } catch (const CKVXException&) {
        // The lock could not be had or prepared. The descriptor is closed all the same, so that
        // the object ends up closed in either case.
        closeFileDescriptor();
    }
    // Must follow the end of the Access scope above, whose destructor still uses the lock file.
    lock_.close();
    resetCursor();
}

int CKVXDatabase::Create(tdKVXVALIDATE* status) {
    std::lock_guard guard(mutex_);
    if (open_) Close(status);
    kvx::setStatus(status, kvx::kOk, 0);
    try {
        path_ = FileName();
        lock_.open(path_);
        Access access(*this, Mode::Write);
        // Whatever the old file had pending must never land in the new one.
        lock_.clearPendingWrites();
        // A repair noted for the old contents would have nothing to mend in the new file.
        repairPending_ = false;
        setAttributesQuietly(path_, 0);
        fd_ = openFileDescriptor(true);
        open_ = true;
        ::fchmod(fd_.get(), 0600);
        // The header and the class's fixed block are written as one zero-filled piece with only
        // the header encoded; the first record slot comes after it.
        std::vector<std::uint8_t> block(kvx::kHeaderSize + cls_.fixedBlockSize, 0);
        kvx::encodeHeader(kvx::newHeader(cls_.fixedBlockSize), block.data());
        writeBytes(0, block);
        // The block is already in the file when this hook runs. Changes it makes to the buffer
        // reach the file only if the hook writes them itself.
        InitFixedBlock(block.data());
        // The new file's index replaces whatever was published for an older
        // file of the same name.
        if (cls_.usesIndex) publishIndex();
        return 1;
    } catch (const CKVXException& e) {
        if (status) e.Copy(status);
    } catch (const win::FileException& e) {
        if (status) fileError(e).Copy(status);
    }
    closeFileDescriptor();
    lock_.close();
    return 0;
}

void CKVXDatabase::InitFixedBlock(std::uint8_t*) {}
void CKVXDatabase::BeforeClose() {}
// The default gives no record an index entry. A class that sets usesIndex has to override it, or
// its index stays empty and lookups find nothing.
bool CKVXDatabase::MakeIndexEntry(std::span<const std::uint8_t>, IndexEntry&) {
    return false;
}

// ---- raw reads and writes ----------------------------------------------------------

int CKVXDatabase::ReadRecordAt(tdKVXDBIO& rq) {
    // Failure shows in two ways: a closed file or a read error returns 0 with the code in rq,
    // while a read that stays short after all attempts raises kBadCount. Callers have to handle
    // both.
    Access access(*this, Mode::Read);
    rq.code = 0;
    rq.reason = 0;
    if (!open_) {
        rq.code = kvx::kNotOpen;
        return 0;
    }
    rq.transferred = 0;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        std::size_t n = 0;
        try {
            n = kvx::readAt(fd_.get(), rq.buffer, rq.length, rq.offset, path_);
        } catch (const win::FileException& e) {
            rq.code = kvx::kFileSys;
            rq.reason = static_cast<std::int16_t>(e.cause());
            return 0;
        }
        // Complete when everything came, or when the slot's allocated size
        // (its first word, which must itself have been read) fits in what
        // came: a slot near the end of the file.
        if (n == rq.length || (n >= 4 && win::loadU32(rq.buffer) <= n)) {
            rq.transferred = static_cast<std::uint16_t>(n);
            return 1;
        }
    }
    raise(kvx::kBadCount);
}

int CKVXDatabase::WriteRecordAt(tdKVXDBIO& rq) {
    Access access(*this, Mode::Write);
    rq.code = 0;
    rq.reason = 0;
    rq.transferred = 0;
    if (!open_) {
        rq.code = kvx::kNotOpen;
        return 0;
    }
    try {
        // Set before the write, since a write that fails may already have changed part of the
        // file.
        modified_ = true;
        kvx::writeAt(fd_.get(), rq.buffer, rq.length, rq.offset, path_);
    } catch (const win::FileException& e) {
        rq.code = kvx::kFileSys;
        rq.reason = static_cast<std::int16_t>(e.cause());
        return 0;
    }
    rq.transferred = rq.length;
    return 1;
}

// Hands out the raw header bytes without checking them. The result is 0 for a closed file, a read
// error or a short header alike; buffer must hold kHeaderSize bytes.
int CKVXDatabase::ReadHeader(std::uint8_t* buffer) {
    try {
        Access access(*this, Mode::Read);
        tdKVXDBIO rq;
        rq.buffer = buffer;
        rq.length = kvx::kHeaderSize;
        return ReadRecordAt(rq) && rq.transferred == kvx::kHeaderSize ? 1 : 0;
    } catch (const CKVXException&) {
        return 0;
    }
}

// The buffer must hold kRecordLimit bytes. Whatever the file did not supply is set to zero, so the
// caller sees nothing left from earlier use.
int CKVXDatabase::ReadHeaderBlock(std::uint8_t* buffer) {
    try {
        Access access(*this, Mode::Read);
        tdKVXDBIO rq;
        rq.buffer = buffer;
        rq.length = kvx::kRecordLimit;
        if (!ReadRecordAt(rq)) return 0;
        std::fill(buffer + rq.transferred, buffer + kvx::kRecordLimit, 0);
        return 1;
    } catch (const CKVXException&) {
        return 0;
    }
}

KVXDBHeader CKVXDatabase::readCheckedHeader() {
    requireOpen();
    std::uint8_t bytes[kvx::kHeaderSize];
    tdKVXDBIO rq;
    rq.buffer = bytes;
    rq.length = kvx::kHeaderSize;
    // A read error and a short read both become kBadArea: a file whose header cannot be had counts
    // as damaged. Only the closed file keeps its own code, raised before this.
    try {
        if (!ReadRecordAt(rq) || rq.transferred < kvx::kHeaderSize) raise(kvx::kBadArea);
    } catch (const CKVXException&) {
        raise(kvx::kBadArea);
    }
    const KVXDBHeader header = kvx::decodeHeader(bytes);
    kvx::checkHeader(header, cls_.fixedBlockSize);
    return header;
}

// Reads the slot at offset into an 8192-byte buffer (the bytes past what
// the file holds are zero) and checks what every reader relies on.
void CKVXDatabase::readSlotInto(std::uint32_t offset, std::uint8_t* buffer) {
    tdKVXDBIO rq;
    rq.buffer = buffer;
    rq.length = kvx::kRecordLimit;
    rq.offset = offset;
    if (!ReadRecordAt(rq)) raise(rq.code, rq.reason);
    // The buffer is often reused, so the tail still holds bytes of an earlier record until it is
    // cleared.
    std::fill(buffer + rq.transferred, buffer + kvx::kRecordLimit, 0);
    const KVXDBRecordPrefix p = kvx::decodePrefix(buffer);
    kvx::checkSlotAllocation(p);
    // A deleted slot needs a valid allocated size and no more, because walks only step over it.
    // The contents are checked for live slots alone.
    if (p.liveFlag == kvx::kLiveFlag) kvx::checkSlot({buffer, rq.transferred});
}

// Reads just enough to learn a slot's size and flag, for walks that do not need the record itself.
KVXDBRecordPrefix CKVXDatabase::readPrefix(std::uint32_t offset) {
    std::uint8_t bytes[kvx::kPrefixSize];
    tdKVXDBIO rq;
    rq.buffer = bytes;
    rq.length = kvx::kPrefixSize;
    rq.offset = offset;
    if (!ReadRecordAt(rq)) raise(rq.code, rq.reason);
    // ReadRecordAt also accepts fewer bytes than asked when the first word fits in them. Decoding
    // such a piece would use bytes of the array that were never filled.
    if (rq.transferred < kvx::kPrefixSize) raise(kvx::kBadArea);
    const KVXDBRecordPrefix p = kvx::decodePrefix(bytes);
    kvx::checkSlotAllocation(p);
    return p;
}

// Goes from slot to slot by adding each allocated size: with the first slot at 256 and sizes of
// 400 and 300, the next ones lie at 656 and 956. Deleted slots count towards slotCount but are not
// passed to visit. Returning true from visit ends the walk. The offset is kept in 64 bits so that
// running past the 32-bit range is noticed and does not wrap.
template <class Visit>
void CKVXDatabase::walkLiveSlots(Visit&& visit) {
    const KVXDBHeader header = readCheckedHeader();
    // A buffer of its own leaves record_, and with it the cursor's current record, untouched. The
    // span given to visit is valid during that call only, as the next slot overwrites it.
    kvx::SecureBytes slot(kvx::kRecordLimit);
    std::uint64_t offset = header.firstRecordOffset;
    for (std::uint32_t i = 0; i < header.slotCount; ++i) {
        if (offset > UINT32_MAX) raise(kvx::kBadArea);
        readSlotInto(static_cast<std::uint32_t>(offset), slot.data());
        const KVXDBRecordPrefix p = kvx::decodePrefix(slot.data());
        if (p.liveFlag == kvx::kLiveFlag &&
            visit(static_cast<std::uint32_t>(offset),
                  std::span<const std::uint8_t>(slot.data(), p.allocatedSize)))
            return;
        offset += p.allocatedSize;
    }
}

// The template above is defined in this source file, so code elsewhere walks the records through
// this plain function.
void CKVXDatabase::walkLive(const std::function<bool(std::uint32_t, std::span<const std::uint8_t>)>& visit) {
    walkLiveSlots(visit);
}

// Writes straight to the file with nothing recorded for a replay. Callers must order such writes
// so that a crash between them leaves the file readable.
void CKVXDatabase::writeBytes(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    modified_ = true;
    try {
        kvx::writeAt(fd_.get(), bytes.data(), bytes.size(), offset, path_);
    } catch (const win::FileException& e) {
        throw fileError(e);
    }
}

// Makes several writes take effect together. They are recorded in the lock file before the first
// one touches the data file and cleared after the last; if the process dies in between, the next
// holder replays the whole group.
void CKVXDatabase::writePending(std::span<const kvx::DatabaseLockFile::Write> writes) {
    modified_ = true;
    try {
        lock_.recordPendingWrites(writes);
        for (const auto& w : writes) kvx::writeAt(fd_.get(), w.bytes.data(), w.bytes.size(), w.offset, path_);
        lock_.clearPendingWrites();
    } catch (const win::FileException& e) {
        throw fileError(e);
    }
}

// Deletes or revives a slot by its flag alone. Size and contents stay, so walks can still step
// over a deleted slot and placeRecord can fill it again.
void CKVXDatabase::setLiveFlag(std::uint32_t offset, std::uint16_t flag) {
    // The flag's second byte is zero either way, so this write cannot be
    // half done in a way that matters.
    std::uint8_t bytes[2];
    win::storeU16(bytes, flag);
    writeBytes(std::uint64_t(offset) + kvx::kLiveFlagOffset, bytes);
}

void CKVXDatabase::writeHeaderBlock(std::span<const std::uint8_t> block) {
    writeBytes(0, block);
}

// Hands over the whole buffer and not just the slot, which leaves a converted record room to be
// longer than the stored one.
void CKVXDatabase::convertRecordBuffer() {
    kvx::convertIfOlder(kernel_, cls_.typeCode, std::span<std::uint8_t>(record_.data(), kvx::kRecordLimit));
}

// On success slot refers either to the stored bytes or, for an older version, to the converted
// copy in keep, so keep must live as long as slot is used. The file itself is not changed.
bool CKVXDatabase::convertedForIndex(std::span<const std::uint8_t> stored, kvx::SecureBytes& keep,
                                     std::span<const std::uint8_t>& slot) {
    slot = stored;
    if (kvx::isCurrentVersion(stored)) return true;
    keep.assign(stored.begin(), stored.begin() + std::min<std::size_t>(stored.size(), kvx::kRecordLimit));
    keep.resize(kvx::kRecordLimit, 0);
    try {
        kvx::convertIfOlder(kernel_, cls_.typeCode, keep);
    } catch (const CKVXException&) {
        // A record that cannot be converted gives no entry.
        return false;
    }
    slot = keep;
    return true;
}

// The result is a view into record_ and holds only until the next record is read or built there.
// The slot is checked first because the data length is taken from its own prefix.
std::span<const std::uint8_t> CKVXDatabase::recordData() const {
    kvx::checkSlot(record_);
    const KVXDBRecordPrefix p = kvx::decodePrefix(record_.data());
    return std::span<const std::uint8_t>(record_).subspan(kvx::kPrefixSize, kvx::dataLength(p));
}

// Overwrites record_, the buffer the cursor also reads into. The cursor's place survives, since
// its offset and slot size are kept apart, but its current record does not. A deleted slot raises
// kNotFound.
std::span<const std::uint8_t> CKVXDatabase::readLiveSlot(std::uint32_t offset) {
    readSlotInto(offset, record_.data());
    const KVXDBRecordPrefix p = kvx::decodePrefix(record_.data());
    if (p.liveFlag != kvx::kLiveFlag) raise(kvx::kNotFound);
    return std::span<const std::uint8_t>(record_.data(), p.allocatedSize);
}

// ---- finding ------------------------------------------------------------------------

int CKVXDatabase::FindByName(std::string_view name, std::uint32_t& offset) {
    // offset is set only when something is found. A file that cannot be read gives 0 just as a
    // missing name does, so the caller cannot tell the two apart.
    try {
        Access access(*this, Mode::Read);
        bool found = false;
        if (cls_.usesIndex) {
            if (const kvx::IndexEntryView* e = indexedByName(name)) {
                offset = e->recordOffset;
                found = true;
            }
        } else {
            walkLiveSlots([&](std::uint32_t at, std::span<const std::uint8_t> slot) {
                if (RecordName(slot) != name) return false;
                offset = at;
                // The assignment does two jobs: it notes the find, and its value of true stops the
                // walk, so the first matching record wins.
                return found = true;
            });
        }
        return found ? 1 : 0;
    } catch (const CKVXException&) {
        return 0;
    }
}

// Uses the index when the class has one and walks the file otherwise; the walk compares 20 bytes
// at id. Errors give 0, as in FindByName.
int CKVXDatabase::FindById(const std::uint8_t* id, std::uint32_t& offset) {
    try {
        Access access(*this, Mode::Read);
        bool found = false;
        if (cls_.usesIndex) {
            if (const kvx::IndexEntryView* e = indexedById(id)) {
                offset = e->recordOffset;
                found = true;
            }
        } else {
            walkLiveSlots([&](std::uint32_t at, std::span<const std::uint8_t> slot) {
                const auto recordId = RecordId(slot);
                if (!std::equal(recordId.begin(), recordId.end(), id)) return false;
                offset = at;
                return found = true;
            });
        }
        return found ? 1 : 0;
    } catch (const CKVXException&) {
        return 0;
    }
}

// Walks the file even for a class with an index, because the index has no lookup by number. A
// record too short to hold a number counts as number 0.
int CKVXDatabase::FindByNumber(std::uint16_t number, std::uint32_t& offset) {
    try {
        Access access(*this, Mode::Read);
        bool found = false;
        walkLiveSlots([&](std::uint32_t at, std::span<const std::uint8_t> slot) {
            if (RecordNumber(slot) != number) return false;
            offset = at;
            return found = true;
        });
        return found ? 1 : 0;
    } catch (const CKVXException&) {
        return 0;
    }
}

// Asks the file itself and never the index. Unlike FindByName it raises on a damaged file, so
// false means that the walk reached the last slot without a match. name must be in upper case.
bool CKVXDatabase::NameHeldInFile(std::string_view name) {
    if (cls_.nameOffset < 0) return false;
    Access access(*this, Mode::Read);
    const KVXDBHeader header = readCheckedHeader();
    // Only each slot's prefix and name field are read: no record is needed
    // whole, and none is converted.
    const std::size_t nameAt = kvx::kPrefixSize + static_cast<std::size_t>(cls_.nameOffset);
    std::array<std::uint8_t, 100> field{};
    std::uint64_t offset = header.firstRecordOffset;
    for (std::uint32_t i = 0; i < header.slotCount; ++i) {
        if (offset > UINT32_MAX) raise(kvx::kBadArea);
        const KVXDBRecordPrefix p = readPrefix(static_cast<std::uint32_t>(offset));
        if (p.liveFlag == kvx::kLiveFlag) {
            // The data length taken from the prefix decides below whether the field exists, so the
            // prefix has to be checked before it is used.
            kvx::checkSlotPrefix(p);
            // Records too short to hold the whole field are passed over: with nameOffset 20, that
            // is less than 120 bytes of data.
            if (kvx::kPrefixSize + kvx::dataLength(p) >= nameAt + field.size()) {
                std::size_t n = 0;
                try {
                    n = kvx::readAt(fd_.get(), field.data(), field.size(), offset + nameAt, path_);
                } catch (const win::FileException& e) {
                    throw fileError(e);
                }
                if (n != field.size()) raise(kvx::kBadArea);
                if (win::toUpper(win::readField(std::span<const std::uint8_t>(field))) == name) return true;
            }
        }
        offset += p.allocatedSize;
    }
    return false;
}

// ---- records ----------------------------------------------------------------------------

void CKVXDatabase::buildRecord(std::span<const std::uint8_t> data) {
    if (data.size() > kvx::kMaxRecordData) raise(kvx::kBadArea);
    // Clears what an earlier record left, so that none of it can end up behind the new data.
    std::fill(record_.begin(), record_.end(), 0);
    std::copy(data.begin(), data.end(), record_.begin() + kvx::kPrefixSize);
    KVXDBRecordPrefix p;
    p.type = cls_.typeCode;
    p.versionMajor = kvx::kDatabaseVersionMajor;
    p.versionMinor = kvx::kDatabaseVersionMinor;
    p.dataOffset = kvx::kRecordDataOffset;
    p.signedLength = static_cast<std::uint32_t>(kvx::kSignedPartHead + data.size());
    p.liveFlag = kvx::kLiveFlag;
    // The signed length covers kSignedPartHead bytes besides the data, so the prefix is written
    // out before the signature is made over the buffer.
    kvx::encodePrefix(p, record_.data());
    const std::size_t blockAt = kvx::signatureBlockOffset(p);
    const std::uint16_t s = kernel_.SignRecord(
        std::span<const std::uint8_t>(record_.data() + kvx::kSignedPartOffset, p.signedLength),
        record_.data() + blockAt, kvx::kRecordLimit - blockAt);
    // The sizes depend on the signature's length, known only now, so the prefix is encoded a
    // second time. With the signature block at 300, a block head of 200 and a signature of 128
    // bytes, the record uses 628.
    p.usedSize = static_cast<std::uint32_t>(blockAt + kvx::kSignatureBlockHead + s);
    p.allocatedSize = p.usedSize;
    kvx::encodePrefix(p, record_.data());
}

// Checks the layout before the signature, because the offsets and lengths used to find the signed
// part come from the record itself. The name of the signer is also taken from the record's
// signature block.
int CKVXDatabase::VerifyRecord(std::span<const std::uint8_t> record, int, tdKVXVALIDATE* status) {
    try {
        kvx::checkSlot(record);
        kvx::checkSignatureLength(record);
        const KVXDBRecordPrefix p = kvx::decodePrefix(record.data());
        const std::size_t blockAt = kvx::signatureBlockOffset(p);
        const KVXDBSignatureBlock block = kvx::decodeSignatureBlock(record.data() + blockAt);
        const std::string signer = kvx::recordSignerName(kernel_, block);
        kernel_.VerifyRecordSignature(
            signer, record.subspan(kvx::kSignedPartOffset, p.signedLength),
            record.subspan(blockAt + kvx::kSignatureBlockHead, block.signatureLength));
        return 1;
    } catch (const CKVXException& e) {
        if (status) e.Copy(status);
        return 0;
    }
}

// Finds room for the record and writes it there: the first deleted slot
// large enough (filled while still marked deleted, then marked as asked), or
// after the last slot (then counted in the header). Returns its offset.
std::uint32_t CKVXDatabase::placeRecord(std::uint8_t* record, bool live) {
    KVXDBRecordPrefix np = kvx::decodePrefix(record);
    np.allocatedSize = np.usedSize;
    kvx::checkSlotSizes(np);
    KVXDBHeader header = readCheckedHeader();
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) throw fileError(win::pathError(path_));
    const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t offset = header.firstRecordOffset;
    for (std::uint32_t i = 0; i < header.slotCount; ++i) {
        // Every slot the header counts must lie whole inside the file, and
        // every live one must hold together: a damaged file takes nothing
        // more until it is repaired.
        if (offset + kvx::kPrefixSize > fileSize) raise(kvx::kBadArea);
        const KVXDBRecordPrefix p = readPrefix(static_cast<std::uint32_t>(offset));
        if (offset + p.allocatedSize > fileSize) raise(kvx::kBadArea);
        if (p.liveFlag == kvx::kLiveFlag) kvx::checkSlotPrefix(p);
        // The slot keeps its allocated size, so that the slots after it stay where walks expect
        // them: a record of 500 bytes in a deleted slot of 800 leaves 300 unused.
        if (p.liveFlag == kvx::kDeletedFlag && p.allocatedSize >= np.usedSize) {
            np.allocatedSize = p.allocatedSize;
            np.position = static_cast<std::uint32_t>(offset);
            np.liveFlag = kvx::kDeletedFlag;
            kvx::encodePrefix(np, record);
            writeBytes(offset, std::span<const std::uint8_t>(record, np.usedSize));
            if (live) setLiveFlag(static_cast<std::uint32_t>(offset), kvx::kLiveFlag);
            // The caller's buffer says live in either case; only the flag in the file follows the
            // live argument.
            np.liveFlag = kvx::kLiveFlag;
            kvx::encodePrefix(np, record);
            return static_cast<std::uint32_t>(offset);
        }
        offset += p.allocatedSize;
    }
    if (offset + np.usedSize > UINT32_MAX) raise(kvx::kBadArea);
    np.position = static_cast<std::uint32_t>(offset);
    np.liveFlag = live ? kvx::kLiveFlag : kvx::kDeletedFlag;
    kvx::encodePrefix(np, record);
    // The record goes in before the header counts it. A crash between the two writes leaves bytes
    // beyond the last counted slot, which walks do not reach and the next append overwrites.
    writeBytes(offset, std::span<const std::uint8_t>(record, np.usedSize));
    header.slotCount += 1;
    header.versionMajor = kvx::kDatabaseVersionMajor;
    header.versionMinor = kvx::kDatabaseVersionMinor;
    std::uint8_t bytes[kvx::kHeaderSize];
    kvx::encodeHeader(header, bytes);
    writeBytes(0, bytes);
    np.liveFlag = kvx::kLiveFlag;
    kvx::encodePrefix(np, record);
    return static_cast<std::uint32_t>(offset);
}

// Changes the file first and the index after it, under one lock. The buffer must be kRecordLimit
// bytes long, since entryFor looks at that much, and its prefix is updated with the position where
// the record was put.
int CKVXDatabase::AddRecord(std::uint8_t* record) {
    Access access(*this, Mode::Write);
    requireOpen();
    const std::uint32_t at = placeRecord(record, true);
    if (cls_.usesIndex) {
        const std::optional<IndexEntry> added = entryFor(record, at);
        publishIndexChange({}, added ? &*added : nullptr);
    }
    return 1;
}

// The slot to replace is the position in the record's own prefix, which storeRecord fills in
// beforehand. Returns 0 when no acceptable slot prefix can be read there.
int CKVXDatabase::ReplaceRecord(std::uint8_t* record) {
    Access access(*this, Mode::Write);
    requireOpen();
    KVXDBRecordPrefix np = kvx::decodePrefix(record);
    const std::uint32_t position = np.position;
    KVXDBRecordPrefix old;
    try {
        old = readPrefix(position);
    } catch (const CKVXException&) {
        return 0;
    }
    np.allocatedSize = np.usedSize;
    kvx::checkSlotSizes(np);
    // For an old slot of 600 bytes, a record using 700 moves elsewhere, while one using 500 is
    // rewritten in place and the slot stays 600 long.
    if (np.usedSize > old.allocatedSize) {
        // Larger than its slot: the new copy goes elsewhere, marked deleted;
        // then one pending write marks it live and the old slot deleted, so
        // a crash leaves exactly one of the two.
        const std::uint32_t moved = placeRecord(record, false);
        const std::uint8_t live[2] = {1, 0};
        const std::uint8_t deleted[2] = {0, 0};
        const kvx::DatabaseLockFile::Write flags[] = {
            {moved + std::uint32_t(kvx::kLiveFlagOffset), live},
            {position + std::uint32_t(kvx::kLiveFlagOffset), deleted}};
        writePending(flags);
        if (cls_.usesIndex) {
            const std::uint32_t removed[] = {position};
            const std::optional<IndexEntry> added = entryFor(record, moved);
            publishIndexChange(removed, added ? &*added : nullptr);
        }
        return 1;
    }
    // In place. The index changes only when the record's name, identifier
    // or key did.
    std::optional<IndexEntry> before;
    // The old entry must be read before the write replaces it. If it cannot be had, before stays
    // empty and the index is updated in any case.
    if (cls_.usesIndex) {
        try {
            kvx::SecureBytes slot(kvx::kRecordLimit);
            readSlotInto(position, slot.data());
            IndexEntry entry;
            if (kvx::decodePrefix(slot.data()).liveFlag == kvx::kLiveFlag && MakeIndexEntry(slot, entry))
                before = std::move(entry);
        } catch (const CKVXException&) {
        }
    }
    np.allocatedSize = old.allocatedSize;
    np.liveFlag = kvx::kLiveFlag;
    kvx::encodePrefix(np, record);
    const kvx::DatabaseLockFile::Write write[] = {
        {position, std::span<const std::uint8_t>(record, np.usedSize)}};
    // The whole record is recorded first, so a crash halfway through overwriting the only copy is
    // mended by the replay.
    writePending(write);
    if (cls_.usesIndex) {
        const std::optional<IndexEntry> after = entryFor(record, position);
        if (!before || !after || !sameEntry(*before, *after)) {
            const std::uint32_t removed[] = {position};
            publishIndexChange(removed, after ? &*after : nullptr);
        }
    }
    return 1;
}

int CKVXDatabase::DeleteRecordAt(tdKVXDBIO& rq) {
    rq.code = 0;
    rq.reason = 0;
    try {
        Access access(*this, Mode::Write);
        if (!open_) {
            rq.code = kvx::kNotOpen;
            return 0;
        }
        // The result is not needed. The call raises when there is no acceptable slot prefix at the
        // offset, before the flag is written.
        readPrefix(rq.offset);
        setLiveFlag(rq.offset, kvx::kDeletedFlag);
        if (cls_.usesIndex) {
            const std::uint32_t removed[] = {rq.offset};
            publishIndexChange(removed, nullptr);
        }
        return 1;
    } catch (const CKVXException& e) {
        rq.code = e.code;
        rq.reason = e.reason;
        return 0;
    }
}

// The outer write scope covers both the search and the deletion, so no other process can move or
// reuse the slot in between. The read scope inside FindById is allowed here; a write inside a read
// would be refused.
int CKVXDatabase::DeleteById(const std::uint8_t* id) {
    Access access(*this, Mode::Write);
    tdKVXDBIO rq;
    if (!FindById(id, rq.offset)) return 0;
    return DeleteRecordAt(rq);
}

int CKVXDatabase::DeleteByName(std::string_view name) {
    Access access(*this, Mode::Write);
    tdKVXDBIO rq;
    if (!FindByName(name, rq.offset)) return 0;
    return DeleteRecordAt(rq);
}

// Stores what buildRecord left in record_. For a replacement the old offset is put into the
// prefix, since ReplaceRecord takes the position from there.
int CKVXDatabase::storeRecord(bool found, std::uint32_t offset) {
    if (found) {
        win::storeU32(record_.data() + kvx::kPositionOffset, offset);
        return ReplaceRecord(record_.data());
    }
    return AddRecord(record_.data());
}

int CKVXDatabase::CountLive(std::uint16_t& count, tdKVXVALIDATE* status) {
    count = 0;
    try {
        Access access(*this, Mode::Read);
        std::uint32_t n = 0;
        if (cls_.usesIndex) {
            // The index counts entries, so a live record for which MakeIndexEntry gives none is
            // not included, whereas the walk below counts every live slot.
            n = kvx::indexEntryCount(mapIndex());
        } else {
            walkLiveSlots([&](std::uint32_t, std::span<const std::uint8_t>) {
                ++n;
                return false;
            });
        }
        // The caller's counter has 16 bits: 70000 records are reported as 65535 and not as the
        // 4464 that would remain after cutting.
        count = static_cast<std::uint16_t>(std::min<std::uint32_t>(n, 0xFFFF));
        return 1;
    } catch (const CKVXException& e) {
        if (status) e.Copy(status);
        return 0;
    }
}

int CKVXDatabase::GetNames(char* out, std::uint16_t count, tdKVXVALIDATE* status) {
    // The scan below stops when the number copied equals count after an increment, so a count of 0
    // would not stop it at the first name.
    if (count == 0) {
        kvx::setStatus(status, kvx::kBadCount, 0);
        return 0;
    }
    // out must hold count fields of 100 bytes. Clearing them ends every name with a zero, as at
    // most 99 bytes are copied, and leaves unused fields empty when there are fewer names than
    // count. Further names are dropped without an error.
    std::memset(out, 0, std::size_t(count) * 100);
    try {
        if (!kernel_.LoggedOn) raise(kvx::kNoIandA);
        Access access(*this, Mode::Read);
        std::uint16_t copied = 0;
        kvx::scanIndex(mapIndex(), [&](const kvx::IndexEntryView& e) {
            std::memcpy(out + std::size_t(copied) * 100, e.name.data(),
                        std::min<std::size_t>(e.name.size(), 99));
            return ++copied == count;
        });
        return 1;
    } catch (const CKVXException& e) {
        if (status) e.Copy(status);
        return 0;
    }
}

// ---- cursor -------------------------------------------------------------------------

void CKVXDatabase::resetCursor() {
    // Offset 0 stands for no position. It cannot be a record's, because the file header lies
    // there.
    cursorOffset_ = 0;
    cursorSlotSize_ = 0;
    cursorLeft_ = 0;
}

int CKVXDatabase::AtEnd() {
    std::lock_guard guard(mutex_);
    return cursorOffset_ == 0 ? 1 : 0;
}

// Starts a pass over the live records and leaves the first in record_. The lock is given up
// between calls; if the file is found replaced on a later call, the cursor is reset and the pass
// ends.
int CKVXDatabase::FindFirst() {
    Access access(*this, Mode::Read);
    resetCursor();
    KVXDBHeader header;
    try {
        header = readCheckedHeader();
    } catch (const CKVXException&) {
        return 0;
    }
    if (header.slotCount == 0) return 0;
    cursorLeft_ = header.slotCount;
    cursorOffset_ = header.firstRecordOffset;
    return skipToLive();
}

// Steps past the current slot by the size skipToLive noted for it. With three slots of which the
// second is deleted, FindFirst returns the first with 3 left; FindNext goes down to 2, skips the
// second, and returns the third with 1 left. The next call reaches 0 and ends the pass.
int CKVXDatabase::FindNext() {
    Access access(*this, Mode::Read);
    if (cursorOffset_ == 0) return 0;
    const std::uint64_t next = std::uint64_t(cursorOffset_) + cursorSlotSize_;
    --cursorLeft_;
    if (next > UINT32_MAX) {
        resetCursor();
        return 0;
    }
    cursorOffset_ = static_cast<std::uint32_t>(next);
    return skipToLive();
}

// cursorLeft_ counts the slots still to look at, including the one at cursorOffset_. On success
// the record is in record_; a slot that cannot be read ends the pass the same way as the end of
// the file.
int CKVXDatabase::skipToLive() {
    while (cursorLeft_ > 0) {
        try {
            readSlotInto(cursorOffset_, record_.data());
        } catch (const CKVXException&) {
            resetCursor();
            return 0;
        }
        const KVXDBRecordPrefix p = kvx::decodePrefix(record_.data());
        cursorSlotSize_ = p.allocatedSize;
        if (p.liveFlag == kvx::kLiveFlag) return 1;
        --cursorLeft_;
        const std::uint64_t next = std::uint64_t(cursorOffset_) + p.allocatedSize;
        if (next > UINT32_MAX) break;
        cursorOffset_ = static_cast<std::uint32_t>(next);
    }
    resetCursor();
    return 0;
}

// Adds up the allocated sizes from the first slot on. An unreadable header gives 0, and an
// unreadable slot gives the offset at which the walk stopped.
std::uint32_t CKVXDatabase::EndOffset() {
    std::uint64_t end = 0;
    try {
        Access access(*this, Mode::Read);
        const KVXDBHeader header = readCheckedHeader();
        end = header.firstRecordOffset;
        for (std::uint32_t i = 0; i < header.slotCount && end <= UINT32_MAX; ++i)
            end += readPrefix(static_cast<std::uint32_t>(end)).allocatedSize;
    } catch (const CKVXException&) {
        // As far as the walk got.
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(end, UINT32_MAX));
}

// ---- whole-file rewrite ------------------------------------------------------------------

int CKVXDatabase::ReplaceFile(std::span<const std::uint8_t> image, tdKVXVALIDATE* status) {
    std::lock_guard guard(mutex_);
    kvx::setStatus(status, kvx::kOk, 0);
    try {
        Access access(*this, Mode::Write);
        requireOpen();
        if (image.size() < kvx::kHeaderSize) raise(kvx::kBadArea);
        // The new contents are checked before the old file is touched, so an image with an
        // unsuitable header leaves everything as it was.
        kvx::checkHeader(kvx::decodeHeader(image.data()), cls_.fixedBlockSize);
        modified_ = true;
        // Pending writes belong to the old contents, and a later replay would put them into the
        // new file.
        lock_.clearPendingWrites();
        win::replaceFileDurably(path_, image);
        setAttributesQuietly(path_, kOpenAttributes);
        // The descriptor still refers to the file that was replaced. Other processes make the same
        // switch in reopenIfReplaced when they next take the lock.
        fd_ = openFileDescriptor(false);
        resetCursor();
        if (cls_.usesIndex) publishIndex();
        return 1;
    } catch (const CKVXException& e) {
        if (status) e.Copy(status);
    } catch (const win::FileException& e) {
        if (status) fileError(e).Copy(status);
    }
    return 0;
}

// ---- the shared name index -------------------------------------------------------------

std::vector<std::uint8_t> CKVXDatabase::buildIndex() {
    kvx::NameIndexBuilder builder;
    try {
        walkLiveSlots([&](std::uint32_t at, std::span<const std::uint8_t> slot) {
            IndexEntry entry;
            if (MakeIndexEntry(slot, entry)) {
                // MakeIndexEntry is given only the slot's bytes, so the place in the file is
                // filled in here.
                entry.recordOffset = at;
                builder.add(entry);
            }
            return false;
        });
    } catch (const CKVXException&) {
        // A slot that cannot be read ends the walk: the entries so far are
        // the index.
    }
    return builder.finish();
}

// Takes over the mapping and lets go of the one held before. The lookup table is emptied, since it
// was built from the earlier index; the next lookup builds it again.
void CKVXDatabase::holdIndex(win::SharedMemory mapping, const std::string& name, bool countView) {
    releaseIndex();
    index_ = std::move(mapping);
    indexInUse_ = name;
    table_.clear();
    if (countView && index_->size() >= kvx::kIndexHeadSize) viewsOf(*index_).fetch_add(1);
}

// Empties the table before the mapping it was built from is closed, then takes this view off the
// shared counter.
void CKVXDatabase::releaseIndex() {
    table_.clear();
    if (!index_) return;
    if (index_->size() >= kvx::kIndexHeadSize) {
        auto views = viewsOf(*index_);
        std::uint32_t v = views.load();
        // The loop keeps the counter from dropping below zero and loses no step when two processes
        // release together: both read 2, one stores 1, the other's exchange fails and reloads 1,
        // and it then stores 0.
        while (v > 0 && !views.compare_exchange_weak(v, v - 1)) {
        }
    }
    index_->close();
    index_.reset();
}

void CKVXDatabase::publishIndex() {
    if (rewriteInProgress_) return;
    requireOpen();
    publishIndexBytes(buildIndex());
}

// Makes the new index from the one in force plus the change, which saves reading the whole file.
// The published mapping is only read; the result goes out under a new name. While
// rewriteInProgress_ is set nothing is published.
void CKVXDatabase::publishIndexChange(std::span<const std::uint32_t> removed, const IndexEntry* added) {
    if (rewriteInProgress_) return;
    requireOpen();
    // The index in force describes the file as this writer found it (a dead
    // writer's leftovers were repaired, and the index rebuilt, when the lock
    // was taken), so the change alone makes the new one.
    const std::string published = sharedBlock().indexName(cls_.indexField);
    if (!index_ || published != indexInUse_) {
        std::optional<win::SharedMemory> mapping;
        try {
            mapping = win::SharedMemory::openExisting(published);
        } catch (const std::system_error&) {
        }
        if (mapping) holdIndex(std::move(*mapping), published, true);
    }
    std::optional<std::vector<std::uint8_t>> bytes;
    if (index_ && published == indexInUse_)
        bytes = kvx::changedIndex({reinterpret_cast<const std::uint8_t*>(index_->data()), index_->size()},
                                  removed, added);
    // When the index in force cannot be opened, or changedIndex gives no result, the file is
    // walked and the index built from scratch.
    publishIndexBytes(bytes ? *bytes : buildIndex());
}

// record must be kRecordLimit bytes long, whatever its used size. No value means the record has no
// place in the index.
std::optional<IndexEntry> CKVXDatabase::entryFor(const std::uint8_t* record, std::uint32_t at) {
    IndexEntry entry;
    if (!MakeIndexEntry(std::span<const std::uint8_t>(record, kvx::kRecordLimit), entry)) return std::nullopt;
    entry.recordOffset = at;
    return entry;
}

// mapIndex comes first because it may switch to a newer index and empty the table. The pointer
// returned comes from the table and must be used before the index changes, that is, within the
// caller's Access scope.
const kvx::IndexEntryView* CKVXDatabase::indexedByName(std::string_view name) {
    const std::span<const std::uint8_t> index = mapIndex();
    if (!table_.built()) table_.build(index);
    return table_.byName(name);
}

const kvx::IndexEntryView* CKVXDatabase::indexedById(const std::uint8_t* id) {
    const std::span<const std::uint8_t> index = mapIndex();
    if (!table_.built()) table_.build(index);
    return table_.byId(id);
}

// Each index goes into a mapping of its own under the next free stamp, so processes still reading
// an older one are not disturbed. Names already in use are skipped without waiting, while other
// failures are tried again after a pause.
void CKVXDatabase::publishIndexBytes(const std::vector<std::uint8_t>& bytes) {
    kvx::SharedUserBlock& block = sharedBlock();
    std::uint32_t stamp = kvx::indexStamp(block.indexName(cls_.indexField));
    std::uint32_t inUse = 0;
    int failures = 0;
    std::optional<win::SharedMemory> mapping;
    std::string name;
    stamp = kvx::nextIndexStamp(stamp);
    while (!mapping) {
        name = kvx::indexMappingName(stamp, cls_.indexName);
        try {
            win::SharedMemory candidate = win::SharedMemory::openOrCreate(name, bytes.size());
            if (candidate.created()) {
                mapping = std::move(candidate);
                break;
            }
            // Someone still holds a mapping of this name (an older index
            // after the stamps went round): never write into it.
        } catch (const std::system_error& e) {
            // A full disk does not clear while we wait: the index cannot be
            // made, and the caller hears so at once.
            if (e.code() == std::errc::no_space_on_device || e.code().value() == EDQUOT)
                raise(kvx::kFileSys, static_cast<std::int16_t>(win::FileCause::DiskFull));
            if (e.code() != std::errc::invalid_argument) {
                // The twentieth failure raises, after 19 pauses of a second each. The caller's
                // lock is held all that time.
                if (++failures >= kCreateTries) raise(kvx::kBadArea);
                std::this_thread::sleep_for(std::chrono::seconds(1));
                continue;
            }
            // It exists, smaller than this index: in use as well.
        }
        if (++inUse >= kStampCount) raise(kvx::kBadArea);
        stamp = kvx::nextIndexStamp(stamp);
    }
    // The contents are complete before the name is put into the shared block below, so a process
    // that follows the name does not meet a half-filled index.
    std::memcpy(mapping->data(), bytes.data(), bytes.size());
    holdIndex(std::move(*mapping), name, false);
    stamp_ = stamp;
    // PublishIndexName: the name in force from now on.
    block.setIndexName(cls_.indexField, name);
    sharedNameCopy_ = name;
}

// Returns the index in force, opening the mapping only when the published name differs from the
// one held. The name is read anew in each round, since it may change while this process is opening
// or rebuilding. The span is valid until the mapping is released.
std::span<const std::uint8_t> CKVXDatabase::mapIndex() {
    kvx::SharedUserBlock& block = sharedBlock();
    for (int round = 0; round < kMapRounds; ++round) {
        const std::string published = block.indexName(cls_.indexField);
        sharedNameCopy_ = published;
        if (!index_ || published != indexInUse_) {
            std::optional<win::SharedMemory> mapping;
            try {
                mapping = win::SharedMemory::openExisting(published);
            } catch (const std::system_error&) {
            }
            if (mapping) {
                holdIndex(std::move(*mapping), published, true);
            } else {
                // Its last holder closed it: build it again from the file.
                publishIndex();
            }
        }
        if (index_) return {reinterpret_cast<const std::uint8_t*>(index_->data()), index_->size()};
    }
    raise(kvx::kBadArea);
}

// ---- index lookups --------------------------------------------------------------------

int CKVXDatabase::GetIndexedBlob(std::string_view name, CKVXBuffer& out) {
    if (!cls_.usesIndex) return 0;
    try {
        Access access(*this, Mode::Read);
        const kvx::IndexEntryView* e = indexedByName(name);
        if (!e) return 0;
        // The entry is used while the Access scope is still open, as it belongs to the lookup
        // table and would not outlast a change of index.
        out.Set(e->blob.data(), static_cast<std::uint16_t>(e->blob.size()));
        return 1;
    } catch (const CKVXException&) {
        return 0;
    }
}

// Returns 0 for a class without an index, an unknown identifier or any error, and leaves name as
// it was.
int CKVXDatabase::FindNameById(const std::uint8_t* id, std::string& name) {
    if (!cls_.usesIndex) return 0;
    try {
        Access access(*this, Mode::Read);
        const kvx::IndexEntryView* e = indexedById(id);
        if (!e) return 0;
        name.assign(e->name);
        return 1;
    } catch (const CKVXException&) {
        return 0;
    }
}

// id must have room for the whole identifier. It is written only when the name is found in the
// index; every other outcome returns 0.
int CKVXDatabase::FindIdByName(std::string_view name, std::uint8_t* id) {
    if (!cls_.usesIndex) return 0;
    try {
        Access access(*this, Mode::Read);
        const kvx::IndexEntryView* e = indexedByName(name);
        if (!e) return 0;
        std::copy(e->id.begin(), e->id.end(), id);
        return 1;
    } catch (const CKVXException&) {
        return 0;
    }
}
