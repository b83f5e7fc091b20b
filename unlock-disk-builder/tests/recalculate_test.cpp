// Planning: rounding, capacities, system boot files and disks required.
#include <gtest/gtest.h>

#include "platform/win/testing/temp_root.h"
#include "unlock-disk-builder/builder.h"
#include "unlock-disk-builder/tests/fakes.h"

using namespace osv::tobrinel;
using namespace osv::tobrinel::testing;

namespace {

// Feeds items of chosen sizes and flags to Builder::recalculate and checks the resulting plan:
// which items are copied, their rounded sizes, the totals and the number of disks. A Planner
// connects a Builder to fake drives and a scripted user interface; a test adds items, calls plan
// with a destination and options, then looks items up by the number that add returned. Calling
// plan again replans the same items, which shows that a changed choice is worked out afresh.
struct Planner {
    explicit Planner(std::uint32_t floppyType = 4) : drives(log, floppyType), ui(log) {}
    std::uint32_t add(std::uint32_t size, std::uint32_t flags = kItemSelected) {
        UnlockItem item;
        item.size = size;
        item.flags = flags;
        item.source = "/x";
        return items.append(item);
    }
    Totals plan(char drive, Formatting f = Formatting::Full, bool install = false) {
        builder.options().drive = drive;
        builder.options().formatting = f;
        builder.options().installMode = install;
        return builder.recalculate();
    }
    // The order of these members matters, since they are initialised as declared: drives and ui
    // are built from log, and builder from items, special, ui and drives.
    EventLog log;
    FakeDrives drives;
    ScriptedUi ui;
    ItemTable items;
    std::unique_ptr<SpecialItemProvider> special = makeUnavailableSpecialItems();
    Builder builder{items, *special, ui, drives};
};

TEST(Recalculate, DisksRequiredFollowTheFormula) {
    struct Row {
        std::uint32_t size;
        std::uint32_t disks;
    };
    // With 512-byte clusters 1,300,000 rounds up to 1,300,480; times 1.2 and divided by 1,457,664
    // that gives 1, and adding 1 makes 2. The last row equals the capacity exactly and still needs
    // two disks because of the factor 1.2, while an empty plan needs one.
    for (Row row : {Row{1000000, 1}, Row{1300000, 2}, Row{0, 1}, Row{1457664, 2}}) {
        Planner p;
        p.add(row.size);
        Totals t = p.plan('A');
        EXPECT_EQ(t.disksRequired, row.disks) << row.size;
        EXPECT_EQ(t.capacity, 1457664u);
    }
    // Several items add up: 3 x 700,000 (rounded to 700,416) = 2,101,248 * 1.2 / 1,457,664 + 1 = 2.
    Planner p;
    for (int i = 0; i < 3; ++i) p.add(700000);
    Totals t = p.plan('A');
    EXPECT_EQ(t.total, 3u * 700416u);
    EXPECT_EQ(t.count, 3u);
    EXPECT_EQ(t.disksRequired, 2u);
}

TEST(Recalculate, RoundsToTheClustersOfEachDestination) {
    struct Row {
        std::uint32_t type;
        char drive;
        std::uint32_t cluster;
        std::uint32_t capacity;
    };
    // The last row goes to drive C, where clusters are 2048 bytes and the capacity is reported as
    // 0.
    for (Row row : {Row{1, 'A', 1024, 362496}, Row{2, 'A', 1024, 730112}, Row{3, 'A', 512, 1213952},
                    Row{4, 'A', 512, 1457664}, Row{5, 'A', 1024, 2915328}, Row{4, 'C', 2048, 0}}) {
        Planner p(row.type);
        auto one = p.add(1), exact = p.add(row.cluster), over = p.add(row.cluster + 1), none = p.add(0);
        Totals t = p.plan(row.drive);
        EXPECT_EQ(t.cluster, row.cluster);
        EXPECT_EQ(t.capacity, row.capacity);
        EXPECT_EQ(p.items.find(one)->roundedSize, row.cluster);
        EXPECT_EQ(p.items.find(exact)->roundedSize, row.cluster);
        EXPECT_EQ(p.items.find(over)->roundedSize, 2 * row.cluster);
        EXPECT_EQ(p.items.find(none)->roundedSize, 0u);
        // The four items take 1, 1, 2 and 0 clusters.
        EXPECT_EQ(t.total, 4 * row.cluster);
        if (row.drive == 'C') {
            EXPECT_EQ(t.disksRequired, 1u);
        }
    }
}

TEST(Recalculate, AnItemLargerThanTheDisketteIsNotCopied) {
    Planner p(1);
    auto big = p.add(400000), small = p.add(1000);
    // In 1024-byte clusters the big item takes 400,384 bytes, more than the 362,496 of this
    // diskette.
    Totals t = p.plan('A');
    EXPECT_EQ(p.items.find(big)->toCopy, 0u);
    EXPECT_EQ(p.items.find(small)->toCopy, 1u);
    EXPECT_EQ(t.count, 1u);
    // The same item goes to a folder.
    t = p.plan('C');
    // Capacity 0 is no limit here, and the item left out by the previous plan is taken up again.
    EXPECT_EQ(p.items.find(big)->toCopy, 1u);
    EXPECT_EQ(t.count, 2u);
}

TEST(Recalculate, SelectionAndAvailabilityDecideWhatIsCopied) {
    Planner p;
    // Either flag, selected or required, is enough for copying, but unavailable overrides
    // selected.
    auto selected = p.add(10), required = p.add(10, kItemRequired), neither = p.add(10, 0),
         unavailable = p.add(10, kItemSelected | kItemUnavailable);
    p.plan('A');
    EXPECT_EQ(p.items.find(selected)->toCopy, 1u);
    EXPECT_EQ(p.items.find(required)->toCopy, 1u);
    EXPECT_EQ(p.items.find(neither)->toCopy, 0u);
    EXPECT_EQ(p.items.find(unavailable)->toCopy, 0u);
}

TEST(Recalculate, SystemBootFilesFollowFormattingAndDestination) {
    struct Row {
        char drive;
        Formatting formatting;
        bool copied;
    };
    // Full and Quick formatting both bring the boot files along on drive A; UseAvailable does not,
    // and neither does drive C even with Full.
    for (Row row : {Row{'A', Formatting::Full, true}, Row{'A', Formatting::Quick, true},
                    Row{'A', Formatting::UseAvailable, false}, Row{'C', Formatting::Full, false}}) {
        Planner p;
        auto sys = p.add(5000, kItemSystemBoot | kItemRequired | kItemSelected);
        Totals t = p.plan(row.drive, row.formatting);
        const UnlockItem* item = p.items.find(sys);
        EXPECT_EQ(item->toCopy, row.copied ? 1u : 0u);
        // Planning rewrites the item's own flags: added as required and selected, it loses both
        // and becomes unavailable when it is not copied.
        EXPECT_EQ(item->required(), row.copied);
        EXPECT_EQ(item->selected(), row.copied);
        EXPECT_EQ(item->unavailable(), !row.copied);
        EXPECT_EQ(t.count, row.copied ? 1u : 0u);
        // And back again when the choice changes.
        t = p.plan('A', Formatting::Full);
        // The plan before may have left the item unavailable and unselected, so this holds only if
        // those flags are worked out anew each time.
        EXPECT_EQ(p.items.find(sys)->toCopy, 1u);
    }
}

TEST(Recalculate, InstallModeAlwaysPlansOneDisk) {
    Planner p;
    for (int i = 0; i < 4; ++i) p.add(1000000);
    // Each item rounds to 1,000,448, so 4,001,792 * 1.2 / 1,457,664 gives 3, plus 1 makes 4.
    // Install mode plans one disk for the same items.
    EXPECT_EQ(p.plan('A').disksRequired, 4u);
    EXPECT_EQ(p.plan('A', Formatting::Full, true).disksRequired, 1u);
}

}  // namespace
