/*
 * Checks the texts that show sizes, required space or disks, and the number of selected items,
 * using fixed inputs and exact expected strings.
 */
#include "unlock-disk-builder/shell/status_text.h"

#include <gtest/gtest.h>

using namespace osv::tobrinel;

namespace {

// Any started kilobyte counts as a whole one: 1457664 bytes are 1423.5 K and show as 1424 K.
TEST(StatusText, KilobytesRoundUp) {
    const std::pair<std::uint64_t, const char*> rows[] = {{0, "0 K"},    {1, "1 K"},    {1023, "1 K"},
                                                          {1024, "1 K"}, {1025, "2 K"}, {1457664, "1424 K"}};
    for (auto [bytes, text] : rows) EXPECT_EQ(kilobytesText(bytes), text) << bytes;
}

TEST(StatusText, Table) {
    struct Row {
        std::uint32_t total, disks;
        bool floppy;
        Formatting formatting;
        const char* text;
    };
    // 2049 bytes are two kilobytes and one byte, hence 3 K. UseAvailable gives the free space text
    // even for a floppy, and "Up to" appears only above one disk.
    const Row rows[] = {
        {2049, 1, false, Formatting::Full, "3 K free space required"},
        {2049, 3, true, Formatting::UseAvailable, "3 K free space required"},
        {2049, 1, true, Formatting::Full, "1 disk required"},
        {2049, 1, true, Formatting::Quick, "1 disk required"},
        {4000000, 3, true, Formatting::Quick, "Up to 3 disks required"},
        {4000000, 2, true, Formatting::Full, "Up to 2 disks required"},
    };
    for (const Row& row : rows) {
        Totals t;
        t.total = row.total;
        t.disksRequired = row.disks;
        EXPECT_EQ(statusText(t, row.floppy, row.formatting), row.text);
    }
    EXPECT_EQ(totalSizeText(1500), "Total size: 2 K");
    EXPECT_EQ(selectedCountText(7), "7 items selected");
}

}  // namespace
