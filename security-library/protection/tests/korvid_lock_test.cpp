// The KORVID_ exports wait for the library's per-process lock like every
// other export: while another thread holds it, none of them runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <vector>

#include "security-library/kernel/kernel_export.h"
#include "security-library/protection/korvid.h"

namespace {

// Runs each export on a second thread while this one holds the lock: the future must still be
// pending after 100 ms, and once the lock is released the call must finish with a nonzero result.
TEST(KorvidLock, EachExportWaitsForTheLibraryLock) {
    struct Row {
        const char* name;
        std::function<int()> call;
    };
    const std::vector<Row> rows = {
        {"KORVID_Checksum",
         [] {
             const std::uint8_t bytes[] = {1, 2, 3};
             return int(KORVID_Checksum(bytes, 3));
         }},
        {"KORVID_MatchWildcard", [] { return KORVID_MatchWildcard("A*", "ABC"); }},
        {"KORVID_EncryptRC4",
         [] {
             std::uint8_t buffer[4] = {};
             const std::uint8_t key[] = {9, 9, 9};
             return KORVID_EncryptRC4(buffer, 4, key, 3);
         }},
        {"KORVID_DecryptRC4",
         [] {
             std::uint8_t buffer[4] = {};
             const std::uint8_t key[] = {9, 9, 9};
             return KORVID_DecryptRC4(buffer, 4, key, 3);
         }},
        {"KORVID_ShutdownNeverEncryptList",
         [] {
             // This call gives no result to check, so the row returns 1 to meet the nonzero test
             // below.
             KORVID_ShutdownNeverEncryptList();
             return 1;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Declared outside the locked scope: a future from std::async waits for its task when
        // destroyed, and inside the scope that wait would come before the lock's release and hang.
        std::future<int> result;
        {
            osv::kvx::ExportLock held;
            result = std::async(std::launch::async, row.call);
            EXPECT_EQ(result.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
                << "ran while another thread held the lock";
        }
        EXPECT_NE(result.get(), 0);
    }
}

}  // namespace
