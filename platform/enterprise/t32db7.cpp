/*
 * Walks a table in pages of up to 64 rows, which it gets through the fetch callback in the handle.
 * TDBRecordSkip moves the position, starting with kTdbSkipFirst, and TDBRecordRead then copies the
 * row there into `current`. The whole walk state lies in the TDB_TABLE.
 */
#include "platform/enterprise/t32db7.h"

#include <cstring>

namespace {

TDB_TABLE* tableOf(void* handle) {
    auto* table = static_cast<TDB_TABLE*>(handle);
    if (!table || table->magic != kTdbTableMagic || !table->fetch) return nullptr;
    return table;
}

// Replaces the page with the rows after `afterSequence`; kTdbOk when at
// least one came.
int16_t fetchPage(TDB_TABLE& t, int64_t afterSequence) {
    t.positioned = 0;
    t.pageCount = 0;
    t.pageIndex = 0;
    const int32_t n = t.fetch(t.source, afterSequence, t.page, kTdbPageRows);
    if (n < 0 || n > kTdbPageRows) return kTdbReadFailed;
    if (n == 0) return kTdbNoRecord;
    t.pageCount = n;
    t.positioned = 1;
    return kTdbOk;
}

int16_t stepNext(TDB_TABLE& t) {
    if (!t.positioned) return kTdbNoRecord;
    if (t.pageIndex + 1 < t.pageCount) {
        ++t.pageIndex;
        return kTdbOk;
    }
    // The page is used up: one ending with sequences 3, 7 and 9 leads to a fetch after 9.
    return fetchPage(t, t.page[t.pageCount - 1].sequence);
}

}  // namespace

T32DB7_API int16_t TDBRecordSkip(void* handle, int32_t count, int16_t mode) {
    TDB_TABLE* t = tableOf(handle);
    if (!t) return kTdbBadHandle;
    try {
        if (mode == kTdbSkipFirst) return fetchPage(*t, 0);
        if (mode != kTdbSkipNext || count < 1) return kTdbBadMode;
        for (int32_t i = 0; i < count; ++i) {
            // A count beyond the last row ends with kTdbNoRecord and no position, not on the last
            // row.
            const int16_t rc = stepNext(*t);
            if (rc != kTdbOk) return rc;
        }
        return kTdbOk;
    } catch (...) {
        t->positioned = 0;
        return kTdbReadFailed;
    }
}

T32DB7_API int16_t TDBRecordRead(void* handle) {
    TDB_TABLE* t = tableOf(handle);
    if (!t) return kTdbBadHandle;
    if (!t->positioned || t->pageIndex < 0 || t->pageIndex >= t->pageCount) return kTdbNoRecord;
    std::memcpy(&t->current, &t->page[t->pageIndex], sizeof t->current);
    // Ends the name even if the opening library filled the whole field.
    t->current.name[sizeof t->current.name - 1] = '\0';
    t->haveCurrent = 1;
    return kTdbOk;
}
