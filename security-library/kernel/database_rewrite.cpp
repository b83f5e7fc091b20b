// The whole-file rewrite of a database: deleted slots dropped, every live
// record converted to the current version when older and signed again by the
// current user, in file order and with its allocated size.
//
// How it survives a crash, and what other processes see:
// - The new content is built in memory first; a record whose signature does
//   not hold (16), one that no longer fits or a slot that cannot be read
//   stops the rewrite with the file untouched.
// - A replaced file (user, history, configuration, delete list) is written
//   whole to "!OSVCVT.TMP" in the product folder, synced, and renamed over
//   the database file; the folder is synced. The database's lock file is held
//   exclusively from the first read to the new index: its lock outlives the
//   replace, which a lock on the database file itself would not. Other
//   processes reopen the new file at their next operation.
// - The mini file keeps its place (the boot lock reads it before the system
//   runs), so it is written over in place. Its new content goes first to a
//   journal, "!OSVCVT.JNL" beside the temporary, made complete by a rename;
//   a writer that dies while copying it in leaves its writer mark, and the
//   next holder of the lock copies the journal in again before anything
//   reads the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/win/attributes.h"
#include "platform/win/byte_order.h"
#include "platform/win/file_error.h"
#include "platform/win/files.h"
#include "platform/win/unique_fd.h"
#include "security-library/core/status.h"
#include "security-library/kernel/database_rewrite.h"

#include "security-library/kernel/database.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/mini_database.h"
#include "security-library/kernel/record_conversion.h"

namespace kvx = osv::kvx;
namespace win = osv::win;

namespace {

constexpr std::uint32_t kOpenAttributes = win::kAttributeHidden | win::kAttributeSystem;

CKVXException fileError(const win::FileException& e) {
    return CKVXException(kvx::kFileSys, static_cast<std::int16_t>(e.cause()));
}

void setAttributesQuietly(const std::string& path, std::uint32_t attributes) {
    try {
        win::setFileAttributes(path, attributes);
    } catch (const win::FileException&) {
        // Attributes only inform.
    }
}

void writeAll(int fd, std::span<const std::uint8_t> bytes, std::uint64_t at, const std::string& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw win::pathError(path);
        }
        done += static_cast<std::size_t>(n);
    }
}

void syncFolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    win::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0) throw win::pathError(folder);
}

// Writes `bytes` as the whole of a new file at `path` (created or emptied)
// and syncs it.
void writeSyncedFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    win::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) throw win::pathError(path);
    writeAll(fd.get(), bytes, 0, path);
    if (::fsync(fd.get()) != 0) throw win::pathError(path);
}

void renameOver(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) throw win::pathError(to);
    syncFolderOf(to);
}

}  // namespace

std::string CKVXDatabase::RewriteTemporaryPath() const {
    std::string dir = kernel_.ProductDir;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + kRewriteTemporaryName;
}

std::string CKVXDatabase::RewriteJournalPath() const {
    std::string dir = kernel_.ProductDir;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + kRewriteJournalName;
}

std::vector<std::uint8_t> CKVXDatabase::rewrittenImage(bool mini, std::uint32_t& records,
                                                       const RecordTransform* transform) {
    const KVXDBHeader old = readCheckedHeader();
    const std::size_t headerBlockSize = kvx::kHeaderSize + cls_.fixedBlockSize;

    // The header block: the old fixed block kept (the mini database's, just
    // refreshed), the version made current, the slot count set at the end.
    std::vector<std::uint8_t> image(headerBlockSize, 0);
    if (mini) {
        RefreshBeforeRewrite();
        std::vector<std::uint8_t> block(kvx::kRecordLimit, 0);
        if (!ReadHeaderBlock(block.data())) kvx::raise(kvx::kBadArea);
        std::copy_n(block.begin(), headerBlockSize, image.begin());
    }
    KVXDBHeader header = kvx::newHeader(cls_.fixedBlockSize);
    kvx::encodeHeader(header, image.data());

    kvx::SecureBytes slot(kvx::kRecordLimit, 0);
    records = 0;
    std::uint64_t at = old.firstRecordOffset;
    for (std::uint32_t i = 0; i < old.slotCount; ++i) {
        if (at > UINT32_MAX) kvx::raise(kvx::kBadArea);
        readSlotInto(static_cast<std::uint32_t>(at), slot.data());
        const KVXDBRecordPrefix p = kvx::decodePrefix(slot.data());
        at += p.allocatedSize;
        if (p.liveFlag != kvx::kLiveFlag) continue;
        // Signing again vouches for the record: only one whose signature
        // holds as stored (before any conversion, as every read checks it)
        // is signed again. One that fails stops the rewrite, the file
        // untouched, so a changed record never comes out validly signed.
        if (!VerifyRecord(std::span<const std::uint8_t>(slot.data(), p.allocatedSize), 0, nullptr))
            kvx::raise(kvx::kBadSignature);
        kvx::convertIfOlder(kernel_, cls_.typeCode, slot);
        kvx::checkSlot(slot);
        const KVXDBRecordPrefix current = kvx::decodePrefix(slot.data());
        std::span<const std::uint8_t> data(slot.data() + kvx::kPrefixSize, kvx::dataLength(current));
        kvx::SecureBytes transformed;
        if (transform) {
            transformed = (*transform)(data);
            data = transformed;
        }
        // Signed again by the current user; the record keeps its room when
        // the new signature is not larger.
        try {
            buildRecord(data);
        } catch (const CKVXException& e) {
            // Nobody to sign: that is the failure. Otherwise the data was
            // checked to fit, so what failed is the new signature's room.
            if (e.code == kvx::kNoIandA) throw;
            kvx::raise(kvx::kBadArea);
        }
        KVXDBRecordPrefix np = kvx::decodePrefix(record_.data());
        if (np.usedSize > kvx::kRecordLimit) kvx::raise(kvx::kBadArea);
        np.allocatedSize = std::max(np.usedSize, std::min<std::uint32_t>(p.allocatedSize, kvx::kRecordLimit));
        if (image.size() + np.allocatedSize > UINT32_MAX) kvx::raise(kvx::kBadArea);
        np.position = static_cast<std::uint32_t>(image.size());
        np.liveFlag = kvx::kLiveFlag;
        kvx::encodePrefix(np, record_.data());
        image.insert(image.end(), record_.begin(), record_.begin() + np.allocatedSize);
        ++records;
    }
    header.slotCount = records;
    kvx::encodeHeader(header, image.data());
    std::fill(record_.begin(), record_.end(), 0);
    return image;
}

int CKVXDatabase::RewriteFile(int mini, tdKVXVALIDATE* status) {
    return rewrite(mini != 0, status, nullptr, false);
}

int CKVXDatabase::rewrite(bool mini, tdKVXVALIDATE* status, const RecordTransform* transform,
                          bool knownVersionsOnly) {
    kvx::setStatus(status, kvx::kOk, 0);
    try {
        Access access(*this, Mode::Write);
        requireOpen();
        struct Flag {
            bool& flag;
            explicit Flag(bool& f) : flag(f) { flag = true; }
            ~Flag() { flag = false; }
        } inProgress(rewriteInProgress_);

        if (knownVersionsOnly) {
            const KVXDBHeader header = readCheckedHeader();
            if (header.versionMajor != 1 || header.versionMinor >= 8) return 1;
        }
        std::uint32_t records = 0;
        std::vector<std::uint8_t> image = rewrittenImage(mini, records, transform);
        if (mini) {
            // Every byte of the file's size is written, the part past the
            // records in the filler a new mini file has.
            if (image.size() < kvx::kMiniFileSize) image.resize(kvx::kMiniFileSize, kvx::kMiniFiller);
            const std::string temporary = RewriteTemporaryPath();
            writeSyncedFile(temporary, image);
            modified_ = true;
            renameOver(temporary, RewriteJournalPath());
            copyJournalIn();
        } else {
            const std::string temporary = RewriteTemporaryPath();
            writeSyncedFile(temporary, image);
            modified_ = true;
            lock_.clearPendingWrites();
            renameOver(temporary, path_);
            setAttributesQuietly(path_, kOpenAttributes);
            fd_ = openFileDescriptor(false);
        }
        resetCursor();
        rewriteInProgress_ = false;
        if (cls_.usesIndex) publishIndex();
        return 1;
    } catch (const CKVXException& e) {
        if (status) e.Copy(status);
    } catch (const win::FileException& e) {
        if (status) fileError(e).Copy(status);
    }
    return 0;
}

bool CKVXDatabase::copyJournalIn() {
    const std::string journal = RewriteJournalPath();
    win::UniqueFd in(::open(journal.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return false;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) throw win::pathError(journal);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(in.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw win::pathError(journal);
        got += static_cast<std::size_t>(n);
    }
    // Only a journal that is this database's whole header block is copied:
    // anything else is not one this class wrote.
    if (bytes.size() < kvx::kHeaderSize) return false;
    kvx::checkHeader(kvx::decodeHeader(bytes.data()), cls_.fixedBlockSize);
    writeAll(fd_.get(), bytes, 0, path_);
    if (::fsync(fd_.get()) != 0) throw win::pathError(path_);
    in.reset();
    if (::unlink(journal.c_str()) != 0 && errno != ENOENT) throw win::pathError(journal);
    return true;
}

namespace osv::kvx {

int RewriteDatabases(CKVXKernel& kernel, tdKVXVALIDATE* status) {
    setStatus(status, kOk, 0);
    struct Step {
        CKVXDatabase* db;
        int mini;
    };
    const Step steps[] = {{kernel.UserDb.get(), 0},
                          {kernel.MiniDb.get(), 1},
                          {kernel.HistoryDb.get(), 0},
                          {kernel.ConfigDb.get(), 0},
                          {kernel.DeleteListDb.get(), 0}};
    bool all = true;
    for (const Step& step : steps) {
        tdKVXVALIDATE one{};
        const int ok = step.db ? step.db->RewriteFile(step.mini, &one) : (setStatus(&one, kNotOpen, 0), 0);
        if (!ok && all) {
            all = false;
            if (status) *status = one;
        }
    }
    return all ? 1 : 0;
}

}  // namespace osv::kvx
