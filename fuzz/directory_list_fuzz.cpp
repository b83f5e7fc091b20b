// The protected-folder list SECURDIR.LST as it comes from disk.
//
// What must hold: every folder read has paths of at most 261 bytes with no
// zero in them; a list read to its digest writes and reads back the same
// folders, whole; cutting a whole list anywhere before its digest's end
// never reads as whole; every path names itself and lies under itself.
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "security-library/protection/secure_directory_record.h"

using namespace osv::kvx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const DirectoryListContent got = decodeDirectoryList(bytes);
    for (const DirectoryRecord& r : got.folders) {
        OSV_FUZZ_CHECK(r.type == kDirectoryFolder);
        for (const std::string* p : {&r.longPath, &r.shortPath}) {
            OSV_FUZZ_CHECK(p->size() <= kDirectoryPathRoom);
            OSV_FUZZ_CHECK(p->find('\0') == std::string::npos);
        }
        if (!r.longPath.empty()) {
            OSV_FUZZ_CHECK(recordNames(r, r.longPath));
            const auto rest = restUnder(r.longPath, r.longPath);
            OSV_FUZZ_CHECK(rest && rest->empty());
        }
        OSV_FUZZ_CHECK(!recordNames(r, ""));
    }

    // Paths that fit their fields write and read back the same.
    std::vector<DirectoryRecord> fitting;
    for (const DirectoryRecord& r : got.folders)
        if (r.longPath.size() < kDirectoryPathRoom && r.shortPath.size() < kDirectoryPathRoom)
            fitting.push_back(r);
    const std::vector<std::uint8_t> again = encodeDirectoryList(fitting);
    const DirectoryListContent back = decodeDirectoryList(again);
    OSV_FUZZ_CHECK(back.outcome == DirectoryListContent::Outcome::Whole);
    OSV_FUZZ_CHECK(back.folders == fitting);
    const std::size_t cut = size % again.size();
    OSV_FUZZ_CHECK(decodeDirectoryList(std::span<const std::uint8_t>(again.data(), cut)).outcome !=
                   DirectoryListContent::Outcome::Whole);
    return 0;
}
