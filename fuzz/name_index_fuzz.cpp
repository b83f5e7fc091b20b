// The shared name index as another process published it (or damaged it):
// head and entries with their own sizes. A scan must stay inside the mapping
// and the stated total, always end, and every entry it hands out must build
// again into an index that scans to the same entries. The per-process lookup
// table over it finds, for each name and identifier, the first entry the scan
// gives; an index changed by one write either is refused or holds exactly the
// entries left plus the one added.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "security-library/kernel/name_index.h"
#include "security-library/kernel/name_index_table.h"

using namespace osv::kvx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> index(data, size);
    indexEntryCount(index);
    std::vector<IndexEntry> seen;
    std::size_t covered = kIndexHeadSize;
    scanIndex(index, [&](const IndexEntryView& e) {
        const auto* begin = data;
        const auto* end = data + size;
        OSV_FUZZ_CHECK(reinterpret_cast<const std::uint8_t*>(e.name.data()) >= begin &&
                       reinterpret_cast<const std::uint8_t*>(e.name.data()) + e.name.size() <= end);
        OSV_FUZZ_CHECK(e.name.size() <= 100);
        OSV_FUZZ_CHECK(e.id.data() >= begin && e.id.data() + 20 <= end);
        OSV_FUZZ_CHECK(e.blob.data() >= begin && e.blob.data() + e.blob.size() <= end);
        covered += kIndexEntryHeadSize + e.blob.size();
        OSV_FUZZ_CHECK(covered <= size);
        IndexEntry copy;
        copy.recordOffset = e.recordOffset;
        copy.name.assign(e.name);
        std::copy(e.id.begin(), e.id.end(), copy.id.begin());
        copy.blob.assign(e.blob.begin(), e.blob.end());
        seen.push_back(std::move(copy));
        return false;
    });

    NameIndexBuilder builder;
    for (const IndexEntry& e : seen) builder.add(e);
    const std::vector<std::uint8_t> rebuilt = builder.finish();
    OSV_FUZZ_CHECK(indexEntryCount(rebuilt) == seen.size());
    std::size_t i = 0;
    scanIndex(rebuilt, [&](const IndexEntryView& e) {
        OSV_FUZZ_CHECK(i < seen.size());
        const IndexEntry& want = seen[i++];
        OSV_FUZZ_CHECK(e.recordOffset == want.recordOffset && e.name == want.name);
        OSV_FUZZ_CHECK(std::equal(e.id.begin(), e.id.end(), want.id.begin()));
        OSV_FUZZ_CHECK(e.blob.size() == want.blob.size() &&
                       std::equal(e.blob.begin(), e.blob.end(), want.blob.begin()));
        return false;
    });
    OSV_FUZZ_CHECK(i == seen.size());

    NameIndexTable table;
    table.build(index);
    for (std::size_t k = 0; k < seen.size(); ++k) {
        const IndexEntryView* byName = table.byName(seen[k].name);
        const IndexEntryView* byId = table.byId(seen[k].id.data());
        OSV_FUZZ_CHECK(byName && byId);
        std::size_t firstName = 0, firstId = 0;
        while (seen[firstName].name != seen[k].name) ++firstName;
        while (seen[firstId].id != seen[k].id) ++firstId;
        OSV_FUZZ_CHECK(byName->recordOffset == seen[firstName].recordOffset);
        OSV_FUZZ_CHECK(byId->recordOffset == seen[firstId].recordOffset);
        OSV_FUZZ_CHECK(reinterpret_cast<const std::uint8_t*>(byName->name.data()) >= data &&
                       byName->blob.data() + byName->blob.size() <= data + size);
    }

    // One write: the first entry's slot dropped, an entry added just past
    // the last one's.
    const std::uint32_t removed[] = {seen.empty() ? 0u : seen.front().recordOffset};
    IndexEntry added;
    added.recordOffset = seen.empty() ? 26u : seen.back().recordOffset + 28u;
    added.name = "ADDED";
    const bool roomAfter = seen.empty() || seen.back().recordOffset <= UINT32_MAX - 28u;
    const auto changed = roomAfter ? changedIndex(index, removed, &added) : std::nullopt;
    if (changed) {
        std::vector<IndexEntry> want;
        for (const IndexEntry& e : seen)
            if (e.recordOffset != removed[0]) want.push_back(e);
        want.push_back(added);
        OSV_FUZZ_CHECK(indexEntryCount(*changed) == want.size());
        std::size_t j = 0;
        scanIndex(*changed, [&](const IndexEntryView& e) {
            OSV_FUZZ_CHECK(j < want.size() && e.recordOffset == want[j].recordOffset &&
                           e.name == want[j].name);
            ++j;
            return false;
        });
        OSV_FUZZ_CHECK(j == want.size());
    }
    return 0;
}
