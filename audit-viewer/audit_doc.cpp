/*
 * Copies the log records that match the report options into fixed-size blocks and hands them out
 * by row key. Loading runs through loadRecords, which appends one slot at a time and raises count_
 * only once the slot is filled. It does not clear earlier records, so ReloadRecords frees them
 * first. Loads and deletions both advance the generation, which tells users of derived data to
 * discard it.
 */
#include "audit-viewer/audit_doc.h"

#include <climits>
#include <new>

#include "audit-viewer/compare_audit_rows.h"
#include "audit-viewer/viewer_ids.h"
#include "audit-viewer/viewer_strings.h"

using namespace osv::tesslor;

CHvAuditDoc::CHvAuditDoc() = default;
CHvAuditDoc::~CHvAuditDoc() = default;

bool CHvAuditDoc::Open(const RepOptStruct* options) {
    if (options) options_ = *options;
    return LoadAuditRecords();
}

bool CHvAuditDoc::LoadAuditRecords() {
    const LoadResult result = loadRecords();
    reportLoadFailure(result);
    return result == LoadResult::Loaded;
}

void CHvAuditDoc::reportLoadFailure(LoadResult result) {
    if (result == LoadResult::OpenFailed) viewerMessage(kIdsLogOpenError, kIdsError);
    if (result == LoadResult::OutOfMemory) viewerMessage(kIdsLogTooLarge, kIdsError);
}

HV_AUDITINFO* CHvAuditDoc::appendSlot() {
    // Row keys are ints: a report never holds more records than they count.
    if (count_ >= static_cast<std::size_t>(INT32_MAX)) throw std::bad_alloc();
    if (allocationHook_) allocationHook_(count_);
    // With 4096 records stored, block is 1 and equals blocks_.size(), so a second block is
    // allocated and its slot 0 returned. Growing blocks_ moves only the pointers, so record
    // addresses stay valid.
    const std::size_t block = count_ / kBlockRecords;
    if (block == blocks_.size())
        blocks_.push_back(std::make_unique_for_overwrite<HV_AUDITINFO[]>(kBlockRecords));
    return &blocks_[block][count_ % kBlockRecords];
}

CHvAuditDoc::LoadResult CHvAuditDoc::loadRecords() {
    // Advanced before anything can fail, so a load that ends in an error also outdates earlier
    // keys.
    ++generation_;
    CTrelmark log;
    // Events still in the buffer every process shares belong in the report.
    log.WriteFile();
    char path[TRELMARK_PATH_SIZE];
    if (!ReturnTrelmarkPath(path) || !log.OpenFile(path)) return LoadResult::OpenFailed;
    try {
        HV_AUDITINFO record;
        while (log.GetNextMatchingRecord(&record, &options_)) {
            HV_AUDITINFO* slot = appendSlot();
            *slot = record;
            ++count_;
        }
    } catch (const std::bad_alloc&) {
        // No partial report: it would look complete and is not.
        DeleteAllRecords();
        return LoadResult::OutOfMemory;
    }
    return LoadResult::Loaded;
}

void CHvAuditDoc::DeleteAllRecords() {
    blocks_.clear();
    blocks_.shrink_to_fit();
    count_ = 0;
    ++generation_;
}

bool CHvAuditDoc::ReloadRecords() {
    DeleteAllRecords();
    return LoadAuditRecords();
}

const HV_AUDITINFO* CHvAuditDoc::GetRecord(std::int32_t rowKey) const {
    if (rowKey < 0 || static_cast<std::size_t>(rowKey) >= count_) return nullptr;
    const auto index = static_cast<std::size_t>(rowKey);
    return &blocks_[index / kBlockRecords][index % kBlockRecords];
}

int CHvAuditDoc::CompareAuditRows(std::int32_t a, std::int32_t b, std::uint32_t columnId) const {
    const HV_AUDITINFO* ra = GetRecord(a);
    const HV_AUDITINFO* rb = GetRecord(b);
    // A key without a record has no fields to compare, so the key numbers decide.
    if (!ra || !rb) return a < b ? -1 : (a > b ? 1 : 0);
    return compareAuditRecords(*ra, a, *rb, b, columnId);
}
