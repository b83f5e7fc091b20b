// The shared name index as another process published it (or damaged it):
// head and entries with their own sizes. A scan must stay inside the mapping
// and the stated total, always end, and every entry it hands out must build
// again into an index that scans to the same entries.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "security-library/kernel/name_index.h"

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
    return 0;
}
