#include "platform/q32/fmtd/format.h"

#include <gtest/gtest.h>

#include "platform/q32/drive_table.h"
#include "platform/q32/fat12_layout.h"
#include "platform/q32/volume.h"
#include "platform/win/testing/temp_root.h"

using namespace osv::q32;

namespace {

TEST(Format, QuickFormatGivesAnEmptyLabelledDisk) {
    osv::testing::TempRoot temp;
    ASSERT_EQ(insertFloppyImage('A', 1), 0);
    FormatRequest r;
    r.drive = 'A';
    r.mode = kFormatQuick;
    std::snprintf(r.label, sizeof r.label, "RESCUE DISK");
    ASSERT_EQ(FormatAsRequested(r), kFormatOk);
    std::string label;
    EXPECT_EQ(VolumeLabelGet('A', label), 0);
    EXPECT_EQ(label, "RESCUE DISK");
    auto v = openDriveVolume('A');
    std::uint64_t free = 0;
    ASSERT_EQ(v->freeBytes(free), VolumeStatus::Ok);
    EXPECT_EQ(free, 1457664u);
}

}  // namespace
