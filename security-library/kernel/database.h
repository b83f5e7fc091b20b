#pragma once
// CKVXDatabase: one database file of the security library (the format is in
// database_format.h) and, for the user and mini databases, its shared name
// index (name_index.h). Each process has one object per database and its own
// file handle; every record read and write names its own file offset.
//
// What survives a crash, and how:
// - Appending writes the whole slot past the last counted one and only then
//   the 26-byte header that counts it: a writer cut short leaves at most an
//   uncounted slot, which the next append overwrites.
// - Writing over a slot the file counts (a replace that fits, a record moved
//   by a larger replace, a deleted slot taken again) goes through the lock
//   file's pending write, so it is either done whole or not at all; see
//   database_lock.h. A deleted slot is filled while still marked deleted and
//   marked live afterwards.
// - Deleting changes only the live flag, whose second byte is always zero.
// - A whole-file rewrite puts a complete new file in place with one rename
//   (win::replaceFileDurably); other processes notice the new file at their
//   next operation and reopen it.
// - Every writer holds the lock file exclusively, readers hold it shared, and
//   a writer that died is followed by a repair at the next lock: its pending
//   write is done again and the name index rebuilt.
//
// The shared name index: a published index is never changed. A change builds
// a new index from the file, creates a new mapping under the next free stamp
// ("KVX%05d.USR", 99999 wraps to 00000; a name still in use is passed over),
// and publishes its name in the shared block. Every lookup compares the name
// it uses with the published one first and switches when they differ; when
// the published mapping is gone (its last holder closed it), the index is
// rebuilt from the file and published under the next stamp.
//
// Threads: each object serves one operation at a time (a lock inside the
// object); the record buffer and the cursor belong to whoever calls the
// class operations in turn.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/win/secure_memory.h"
#include "platform/win/shared_memory.h"
#include "platform/win/unique_fd.h"
#include "security-library/core/buffer.h"
#include "security-library/kernel/database_format.h"
#include "security-library/kernel/database_lock.h"
#include "security-library/kernel/name_index.h"
#include "security-library/kernel/name_index_table.h"
#include "security-library/kernel/shared_user_block.h"
#include "security-library/kvx.h"

class CKVXKernel;

namespace osv::kvx {

// Which directory setting a database file lies in.
enum class DatabaseFolder { Product, Root };

// What tells the five databases apart: one row each (see databases.h).
struct DatabaseClass {
    const char* className;
    const char* fileName;
    DatabaseFolder folder;
    std::uint16_t typeCode;
    std::uint32_t fixedBlockSize;
    bool usesIndex;
    SharedIndex indexField;  // with usesIndex: the shared block's name field
    const char* indexName;   // with usesIndex: the suffix ("USR"); otherwise the constant name
    int nameOffset;          // data offset of the 100-byte name key, -1: none (empty)
    int idOffset;            // data offset of the 20-byte identifier key, -1: none (all zero)
    int numberOffset;        // data offset of the 16-bit number key, -1: none (0)
};

}  // namespace osv::kvx

// A record read or write: zeroed and filled by the caller. Each request
// carries its file offset; the transfer never moves a shared file position.
struct tdKVXDBIO {
    std::int16_t code = 0;
    std::int16_t reason = 0;
    std::uint8_t* buffer = nullptr;
    std::uint16_t length = 0;       // bytes to read or write
    std::uint16_t transferred = 0;  // bytes read or written
    std::uint32_t offset = 0;       // file offset
};

class CKVXDatabase {
  public:
    CKVXDatabase(CKVXKernel& kernel, const osv::kvx::DatabaseClass& cls);
    virtual ~CKVXDatabase();
    CKVXDatabase(const CKVXDatabase&) = delete;
    CKVXDatabase& operator=(const CKVXDatabase&) = delete;

    // ---- the class's values ------------------------------------------------
    const osv::kvx::DatabaseClass& Class() const { return cls_; }
    const char* ClassName() const { return cls_.className; }
    // The directory setting followed by the file name.
    std::string FileName() const;
    std::uint32_t FixedBlockSize() const { return cls_.fixedBlockSize; }
    // The index mapping name the shared block holds now (the constant name
    // for a database without an index); code 7 without a shared block.
    std::string CurrentIndexName();
    // The name after the one in force.
    std::string NextIndexName();

    // The keys of a checked live slot, read from its data; empty, zero or 0
    // for a class without that key or data too short to hold it. Names come
    // back in upper case.
    std::string RecordName(std::span<const std::uint8_t> slot) const;
    std::array<std::uint8_t, 20> RecordId(std::span<const std::uint8_t> slot) const;
    std::uint16_t RecordNumber(std::span<const std::uint8_t> slot) const;

    // ---- file ---------------------------------------------------------------
    int IsOpen();
    // Opens the file (attributes hidden and system first), checks its header
    // and publishes the index. 0 when the file cannot be opened or its header
    // is not a database header; the status says why.
    int Open(tdKVXVALIDATE* status);
    // Closes the file and marks it read-only, hidden and system.
    void Close(tdKVXVALIDATE* status);
    // Creates or empties the file: header, the class's fixed block, no slots;
    // publishes the empty index.
    int Create(tdKVXVALIDATE* status);

    // ---- finding --------------------------------------------------------------
    // A live record's slot offset; 0 when there is none or anything fails.
    // Names are compared exactly, in upper case.
    int FindByName(std::string_view name, std::uint32_t& offset);
    int FindById(const std::uint8_t* id, std::uint32_t& offset);
    int FindByNumber(std::uint16_t number, std::uint32_t& offset);
    // Whether a live slot of the file holds the name, looked up in the file
    // itself: a record of another version has no index entry (it reads only
    // through a converter), but its name lies at data offset 0 as stored.
    // Throws (7, the file's codes) when the file cannot be walked.
    bool NameHeldInFile(std::string_view name);

    // ---- raw reads ---------------------------------------------------------
    // The 26-byte header; the header block (up to 8192 bytes from offset 0).
    int ReadHeader(std::uint8_t* buffer);
    int ReadHeaderBlock(std::uint8_t* buffer);
    // Reads request.length bytes at request.offset. Succeeds when all came,
    // or when the slot's allocated size (the first word) fits in what came;
    // five short reads throw BadCount (8). 0 with code 29 when closed, code 6
    // and the file error's cause when the read fails.
    int ReadRecordAt(tdKVXDBIO& request);
    // Writes request.length bytes at request.offset; codes as above.
    int WriteRecordAt(tdKVXDBIO& request);

    // ---- records ------------------------------------------------------------
    // Checks a record's signature with its signer's public key from the user
    // index. A record without a signer, a damaged signature block, an unknown
    // signer or a wrong signature give 0 with the reason in the status. The
    // flag has no effect.
    int VerifyRecord(std::span<const std::uint8_t> record, int flag, tdKVXVALIDATE* status);
    // Stores a record built in an 8192-byte buffer: in the first deleted slot
    // large enough, else after the last slot. 1, or throws CKVXException.
    int AddRecord(std::uint8_t* record);
    // Stores a record over the slot its position field names: in place when
    // it fits the slot, else elsewhere (the old slot is then deleted). 0 when
    // that slot cannot be read; other failures throw.
    int ReplaceRecord(std::uint8_t* record);
    // Marks the slot at request.offset deleted. 0 with the request's code on
    // failure.
    int DeleteRecordAt(tdKVXDBIO& request);
    int DeleteById(const std::uint8_t* id);
    int DeleteByName(std::string_view name);
    // The number of live records (from the index where there is one).
    int CountLive(std::uint16_t& count, tdKVXVALIDATE* status);
    // Up to count names, 100 bytes each, in index order; only after a logon
    // in this process (code 19 before, code 8 for count 0).
    int GetNames(char* out, std::uint16_t count, tdKVXVALIDATE* status);

    // ---- cursor ------------------------------------------------------------
    // The record the cursor stands on is left in the record buffer.
    int AtEnd();
    int FindFirst();
    int FindNext();
    // Offset just past the last slot (as far as the walk got).
    std::uint32_t EndOffset();

    // ---- index lookups (user and mini databases) ----------------------------
    // The blob (public key) of the named user; 0 without an index or entry.
    int GetIndexedBlob(std::string_view name, CKVXBuffer& out);
    int FindNameById(const std::uint8_t* id, std::string& name);
    int FindIdByName(std::string_view name, std::uint8_t* id);

    // ---- whole-file rewrite ---------------------------------------------------
    // Puts a complete new file image in place (written, synced, renamed over
    // the file, folder synced) and republishes the index. The image must start
    // with this class's header. Other processes reopen the new file at their
    // next operation.
    int ReplaceFile(std::span<const std::uint8_t> image, tdKVXVALIDATE* status);

    // Rewrites the whole file (database_rewrite.cpp): deleted slots dropped,
    // each live record converted when older and signed again by the current
    // user, in order, keeping its allocated size unless the new signature
    // needs more. A replaced file goes through "!OSVCVT.TMP" in the product
    // folder; with `mini` the file is written over in place (its fixed block
    // refreshed first, at least 63,000 bytes). 1; or 0 with the status (7: a
    // record that no longer fits or a damaged slot; 16: a live record whose
    // signature does not hold as stored; 32: a record that cannot be
    // converted; 6: a file error), the file as it was.
    int RewriteFile(int mini, tdKVXVALIDATE* status);
    static constexpr const char* kRewriteTemporaryName = "!OSVCVT.TMP";
    static constexpr const char* kRewriteJournalName = "!OSVCVT.JNL";
    std::string RewriteTemporaryPath() const;
    std::string RewriteJournalPath() const;

  protected:
    // The data a live record is stored with after a rewrite, from its data
    // in the current version (throws to stop the rewrite).
    using RecordTransform = std::function<osv::kvx::SecureBytes(std::span<const std::uint8_t> data)>;
    // RewriteFile with each record's data passed through `transform`; with
    // `knownVersionsOnly`, a file whose version is not 1.0 to 1.7 is left
    // alone (result 1).
    int rewrite(bool mini, tdKVXVALIDATE* status, const RecordTransform* transform, bool knownVersionsOnly);

  public:
    // The 8192-byte record buffer the class operations build and read in.
    std::uint8_t* RecordBuffer() { return record_.data(); }
    // Builds a record of this class from its data in the record buffer,
    // signed by the kernel's current user. Data too large: code 7.
    void buildRecord(std::span<const std::uint8_t> data);

  protected:
    enum class Mode { Read, Write };

    // Holds the object's lock and, while the file is open, the lock file in
    // the mode asked (shared for reads, exclusive for writes). Nests: an
    // inner scope inside an outer one of the same or a stronger mode.
    class Access {
      public:
        Access(CKVXDatabase& db, Mode mode);
        ~Access();
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;

      private:
        CKVXDatabase& db_;
        bool outer_ = false;
        int exceptionsAtStart_ = 0;
    };

    // Class hooks. InitFixedBlock fills the fixed block of a new file (the
    // header block of 26 + fixed-block size bytes is given); BeforeClose runs
    // while the file is still open; MakeIndexEntry gives the index entry of a
    // checked live slot, or false for a record that yields none.
    virtual void InitFixedBlock(std::uint8_t* headerBlock);
    // Brings the fixed block up to date before an in-place rewrite.
    virtual void RefreshBeforeRewrite() {}
    virtual void BeforeClose();
    virtual bool MakeIndexEntry(std::span<const std::uint8_t> slot, osv::kvx::IndexEntry& entry);

    // Pieces for the class operations (call inside an Access scope).
    void requireOpen() const;
    // Reads and checks the slot at offset into the record buffer and returns
    // it (throws on any failure).
    std::span<const std::uint8_t> readLiveSlot(std::uint32_t offset);
    // Calls visit(offset, slot) for each checked live slot in file order
    // until it returns true. Throws on a header or slot that fails its checks.
    void walkLive(const std::function<bool(std::uint32_t, std::span<const std::uint8_t>)>& visit);
    // find-then-replace-or-add of the record in the record buffer.
    int storeRecord(bool found, std::uint32_t offset);
    // Converts the record in the record buffer to the current version when
    // it is older (record_conversion.h); throws as the conversion does.
    void convertRecordBuffer();
    // For MakeIndexEntry: `slot` becomes the current form of `stored` (a copy
    // in `keep` when it had to be converted); false when it could not be.
    bool convertedForIndex(std::span<const std::uint8_t> stored, osv::kvx::SecureBytes& keep,
                           std::span<const std::uint8_t>& slot);
    // The data of the record in the record buffer (checked; code 7 when the
    // buffer holds no whole record).
    std::span<const std::uint8_t> recordData() const;
    void writeHeaderBlock(std::span<const std::uint8_t> block);
    int fd() const { return fd_.get(); }
    CKVXKernel& kernel() { return kernel_; }

    CKVXKernel& kernel_;

  private:
    friend class Access;

    KVXDBHeader readCheckedHeader();
    void readSlotInto(std::uint32_t offset, std::uint8_t* buffer);
    KVXDBRecordPrefix readPrefix(std::uint32_t offset);
    template <class Visit>
    void walkLiveSlots(Visit&& visit);
    void writeBytes(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    void writePending(std::span<const osv::kvx::DatabaseLockFile::Write> writes);
    std::uint32_t placeRecord(std::uint8_t* record, bool live);
    void setLiveFlag(std::uint32_t offset, std::uint16_t flag);
    int skipToLive();
    void resetCursor();

    std::vector<std::uint8_t> rewrittenImage(bool mini, std::uint32_t& records,
                                             const RecordTransform* transform);
    // Copies a complete rewrite journal over the file and removes it; false
    // when there is none.
    bool copyJournalIn();

    void acquire(Mode mode);
    void release(bool failed);
    void repairAfterDeadWriter();
    void reopenIfReplaced();
    osv::win::UniqueFd openFileDescriptor(bool create);
    void closeFileDescriptor();

    // index
    std::vector<std::uint8_t> buildIndex();
    void publishIndex();
    // Publishes the index in force changed by one write (slots removed, an
    // entry added) without reading the file; from the file when the index
    // in force is not at hand or does not read whole.
    void publishIndexChange(std::span<const std::uint32_t> removed, const osv::kvx::IndexEntry* added);
    void publishIndexBytes(const std::vector<std::uint8_t>& bytes);
    // The index entry of a record stored at `at`, if it yields one.
    std::optional<osv::kvx::IndexEntry> entryFor(const std::uint8_t* record, std::uint32_t at);
    // The entry of a name or identifier in the index in force (through the
    // per-process table over it); null when there is none.
    const osv::kvx::IndexEntryView* indexedByName(std::string_view name);
    const osv::kvx::IndexEntryView* indexedById(const std::uint8_t* id);
    std::span<const std::uint8_t> mapIndex();
    void holdIndex(osv::win::SharedMemory mapping, const std::string& name, bool countView);
    void releaseIndex();
    osv::kvx::SharedUserBlock& sharedBlock();

    const osv::kvx::DatabaseClass& cls_;
    std::string path_;  // the file in use, fixed at Open or Create
    osv::win::UniqueFd fd_;
    bool open_ = false;
    osv::kvx::DatabaseLockFile lock_;

    std::recursive_mutex mutex_;
    int depth_ = 0;
    Mode held_ = Mode::Read;

    bool modified_ = false;       // the outer write scope has changed the file
    bool repairPending_ = false;  // a dead writer was seen before the file was open

    std::uint32_t cursorOffset_ = 0;
    std::uint32_t cursorSlotSize_ = 0;
    std::int64_t cursorLeft_ = 0;
    osv::kvx::SecureBytes record_;

    // index state
    std::optional<osv::win::SharedMemory> index_;
    std::string indexInUse_;
    osv::kvx::NameIndexTable table_;  // over index_, built at the first lookup
    std::string sharedNameCopy_;
    std::uint32_t stamp_ = 1;

  protected:
    // Set while a whole-file rewrite builds its copy: no index is published.
    bool rewriteInProgress_ = false;
};
