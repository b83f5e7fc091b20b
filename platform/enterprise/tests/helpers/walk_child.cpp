// A workstation walking the deleted-users table through libhvadb32.so and
// libt32db7.so, over and over, as the deleted-user agent does, until the stop
// file exists; then one last walk. It prints "first <rows>" after its first
// walk, and one line at the end:
//   "walks <n> repeated <rows seen twice within one walk> last <rows of the last walk>"
//
//   enterprise_walk_child <library folder> <database> <stop file>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/enterprise/hvadb32.h"
#include "platform/enterprise/t32db7.h"
#include "platform/win/library.h"

namespace {

using OpenFn = int16_t(THVDB_DELUSERS*, const char*);
using BlockFn = int16_t(THVDB_DELUSERS*);
using SkipFn = int16_t(void*, int32_t, int16_t);
using ReadFn = int16_t(void*);

struct Walker {
    OpenFn* open = nullptr;
    BlockFn* convert = nullptr;
    BlockFn* close = nullptr;
    SkipFn* skip = nullptr;
    ReadFn* read = nullptr;

    // The rows of one walk and how many of them came twice; -1 rows when the
    // table could not be opened or a call failed.
    std::pair<long, long> walk(const std::string& path) const {
        std::vector<char> workArea(kThvdbWorkAreaSize, 0);
        std::copy(path.begin(), path.end(), workArea.begin() + kThvdbWorkAreaPathOffset);
        std::vector<std::uint8_t> record(kThvdbDelUserRecordSize);
        THVDB_DELUSERS block{workArea.data(), record.data()};
        if (open(&block, workArea.data() + kThvdbWorkAreaPathOffset) != 0) return {-1, 0};
        std::set<std::string> ids;
        long rows = 0;
        long repeated = 0;
        bool failed = false;
        int16_t positioned = skip(block.table, 1, kTdbSkipFirst);
        while (positioned == 0) {
            if (read(block.table) != 0) break;
            if (convert(&block) != 0) {
                failed = true;
                break;
            }
            ++rows;
            const auto* id = reinterpret_cast<const char*>(record.data() + kThvdbDelUserIdOffset);
            if (!ids.insert(std::string(id, kThvdbDelUserIdSize)).second) ++repeated;
            positioned = skip(block.table, 1, kTdbSkipNext);
        }
        if (close(&block) != 0) failed = true;
        return {failed ? -1 : rows, repeated};
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const auto hvadb = osv::win::Library::load(argv[1], "HVADB32.DLL");
    const auto t32 = osv::win::Library::load(argv[1], "T32DB7.DLL");
    if (!hvadb || !t32) return 3;
    Walker w;
    w.open = hvadb->function<OpenFn>("_THVDB_OpenDelUsers@8");
    w.convert = hvadb->function<BlockFn>("_THVDB_KVXToDelUserData@4");
    w.close = hvadb->function<BlockFn>("_THVDB_CloseDelUsers@4");
    w.skip = t32->function<SkipFn>("_TDBRecordSkip@12");
    w.read = t32->function<ReadFn>("_TDBRecordRead@4");
    if (!w.open || !w.convert || !w.close || !w.skip || !w.read) return 3;

    const std::string path = argv[2];
    const auto [first, once] = w.walk(path);
    if (first < 0) return 1;
    std::printf("first %ld\n", first);
    std::fflush(stdout);
    long walks = 1;
    long repeated = once;
    while (::access(argv[3], F_OK) != 0) {
        const auto [rows, twice] = w.walk(path);
        if (rows < 0) return 1;
        ++walks;
        repeated += twice;
    }
    const auto [last, twice] = w.walk(path);
    if (last < 0) return 1;
    repeated += twice;
    std::printf("walks %ld repeated %ld last %ld\n", walks, repeated, last);
    return 0;
}
