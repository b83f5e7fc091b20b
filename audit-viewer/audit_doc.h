#pragma once
// A report: the records of the audit log that pass one set of report
// options, copied into memory in log order. A record's row key is its index
// here; records never move while the report lives, so the key also gives its
// place in the log.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "audit-log-library/trelmark.h"

class CHvAuditDoc {
  public:
    enum class LoadResult {
        Loaded,
        OpenFailed,   // the log cannot be opened (61456)
        OutOfMemory,  // the records do not fit (61479); none are kept
    };

    CHvAuditDoc();
    ~CHvAuditDoc();
    CHvAuditDoc(const CHvAuditDoc&) = delete;
    CHvAuditDoc& operator=(const CHvAuditDoc&) = delete;

    // Takes the options and loads the records; false (the message shown)
    // when they could not be loaded, and the report is then not opened.
    bool Open(const RepOptStruct* options);
    // Takes the options without loading (for callers that load through
    // loadRecords); they never change afterwards.
    void setOptions(const RepOptStruct& options) { options_ = options; }

    // Loads the matching records after flushing what every process still
    // buffers; tells the user when that fails.
    bool LoadAuditRecords();
    // The same without a word to the user, for callers that show the
    // message themselves (after taking the wait cursor away).
    LoadResult loadRecords();
    static void reportLoadFailure(LoadResult result);

    void DeleteAllRecords();
    // The same options again: the records freed, then loaded anew. A failure
    // leaves the report empty.
    bool ReloadRecords();

    const RepOptStruct& options() const { return options_; }
    std::size_t GetRecordCount() const { return count_; }
    // The record at a row key; nullptr outside the report.
    const HV_AUDITINFO* GetRecord(std::int32_t rowKey) const;
    // Counts the loads, so that what was worked out from the records of one
    // load is not taken for the next.
    std::uint64_t generation() const { return generation_; }

    int CompareAuditRows(std::int32_t a, std::int32_t b, std::uint32_t columnId) const;

    // Called before each record is stored with its index; it may throw
    // std::bad_alloc, as running out of memory there would.
    using AllocationHook = std::function<void(std::size_t index)>;
    void setAllocationHook(AllocationHook hook) { allocationHook_ = std::move(hook); }

  private:
    // Records are kept in blocks of this many, so none ever moves.
    static constexpr std::size_t kBlockRecords = 4096;

    HV_AUDITINFO* appendSlot();

    RepOptStruct options_;
    std::vector<std::unique_ptr<HV_AUDITINFO[]>> blocks_;
    std::size_t count_ = 0;
    std::uint64_t generation_ = 0;
    AllocationHook allocationHook_;
};
