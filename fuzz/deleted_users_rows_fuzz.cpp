// The deleted-users table's rows as the store hands them to the walk: pages
// of any size (a store may return too many, none, or fail), rows with any
// bytes, names without their terminator, walked with any modes and counts.
// What must hold: no read outside the page, a row read has its name
// terminated, and a walk never goes back to a sequence number it passed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/enterprise/t32db7.h"

namespace {

struct Source {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t next() { return at < size ? data[at++] : 0; }
};

int32_t fetch(void* p, int64_t afterSequence, TDB_ROW* rows, int32_t room) {
    auto& s = *static_cast<Source*>(p);
    const int32_t count = static_cast<int32_t>(s.next()) - 2;  // -2 .. 253: failures and too many
    if (count <= 0) return count;
    int64_t sequence = afterSequence;
    const int32_t filled = count < room ? count : room;
    for (int32_t i = 0; i < filled; ++i) {
        TDB_ROW& row = rows[i];
        sequence += 1 + s.next();
        row.sequence = sequence;
        for (auto& b : row.identifier) b = s.next();
        // Names filled to the last byte: no terminator from the source.
        for (auto& c : row.name) c = static_cast<char>(s.next() | 1);
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Source source{data, size};
    auto* table = new TDB_TABLE{};
    table->magic = kTdbTableMagic;
    table->source = &source;
    table->fetch = fetch;
    int64_t lastRead = -1;
    for (int step = 0; step < 512 && source.at < size; ++step) {
        const std::uint8_t op = source.next();
        if (op & 1) {
            const int16_t mode = static_cast<int16_t>(op >> 4);
            TDBRecordSkip(table, static_cast<int32_t>(op >> 1 & 7) - 1, mode);
            if (mode == kTdbSkipFirst) lastRead = -1;
        } else if (TDBRecordRead(table) == kTdbOk) {
            if (std::memchr(table->current.name, 0, sizeof table->current.name) == nullptr) std::abort();
            if (table->current.sequence < lastRead) std::abort();
            lastRead = table->current.sequence;
        }
    }
    delete table;
    return 0;
}
