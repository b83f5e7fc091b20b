/*
 * Tests the rules behind the options sheet: which items may change, how the check box follows
 * them, what Cancel brings back and how a file is added. The fixture fills a table with one
 * required item, one plain, two emergency and one unavailable. Tests keep the ids that append()
 * gave and look the items up again by id, since restoring or adding may change the table. Files
 * really exist on disk, because adding compares them by identity.
 */
#include "unlock-disk-builder/shell/options_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/win/testing/temp_root.h"

using namespace osv::tobrinel;
namespace fs = std::filesystem;

namespace {

class OptionsState : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(temp.dir() / "files");
        required = add("Keys", kItemRequired | kItemSelected, 0);
        plain = add("Notes", kItemSelected, 0);
        emergencyA = add("Unlock", kItemSelected, 1);
        emergencyB = add("Repair", kItemSelected, 1);
        // The file for this item exists all the same; only the flag makes it unavailable, so the
        // refusal below cannot come from the disk.
        missing = add("Gone", kItemUnavailable, 0);
    }
    // A nonzero emergency value puts the item among those that the check box stands for.
    std::uint32_t add(const char* name, std::uint32_t flags, std::uint32_t emergency) {
        UnlockItem item;
        item.description = name;
        item.destination = name;
        item.source = file(name);
        item.flags = flags;
        item.emergency = emergency;
        return items.append(item);
    }
    std::string file(const std::string& name) {
        // The file holds its own name, and it is closed at the end of the next statement, so it is
        // complete before the path is used.
        fs::path p = temp.dir() / "files" / name;
        std::ofstream(p) << name;
        return p.string();
    }
    std::uint32_t flagsOf(std::uint32_t id) { return items.find(id)->flags; }

    osv::testing::TempRoot temp;
    ItemTable items;
    std::uint32_t required = 0, plain = 0, emergencyA = 0, emergencyB = 0, missing = 0;
};

TEST_F(OptionsState, SelectionRules) {
    // The result tells whether the selection changed: a required item stays selected and gives
    // false.
    EXPECT_FALSE(setItemSelected(items, required, false));
    EXPECT_TRUE(items.find(required)->selected());
    EXPECT_FALSE(setItemSelected(items, missing, true));
    EXPECT_FALSE(items.find(missing)->selected());
    EXPECT_TRUE(setItemSelected(items, plain, false));
    // The item is already off, so asking again changes nothing and gives false.
    EXPECT_FALSE(setItemSelected(items, plain, false));
    // An id that is not in the table is refused quietly.
    EXPECT_FALSE(setItemSelected(items, 999, true));
}

TEST_F(OptionsState, CheckBoxFollowsTheEmergencyItems) {
    EXPECT_EQ(emergencyCheckState(items), CheckState::Checked);
    setItemSelected(items, emergencyA, false);
    // One of two emergency items is on, which is neither all nor none.
    EXPECT_EQ(emergencyCheckState(items), CheckState::Mixed);
    setItemSelected(items, emergencyB, false);
    EXPECT_EQ(emergencyCheckState(items), CheckState::Unchecked);
    setItemSelected(items, plain, false);  // other items do not count
    EXPECT_EQ(emergencyCheckState(items), CheckState::Unchecked);
    // Selects both emergency items again in one step, from a state where none was on.
    items.setEmergencySelected(true);
    EXPECT_EQ(emergencyCheckState(items), CheckState::Checked);
}

TEST_F(OptionsState, CancelRestoresEverythingExactly) {
    // A copy, not a reference: it has to keep the old flags while the table changes.
    std::vector<UnlockItem> before = items.items();
    OptionsSnapshot snapshot;
    snapshot.take(items, Formatting::Quick);

    // One change of each kind that Cancel has to undo: a plain item, an emergency item and a new
    // entry.
    setItemSelected(items, plain, false);
    setItemSelected(items, emergencyA, false);
    AddOutcome added = addOrSelectFile(items, file("extra.txt"));
    ASSERT_EQ(added.kind, AddOutcome::Added);
    ASSERT_TRUE(items.find(added.id)->selected());

    EXPECT_EQ(snapshot.restore(items), Formatting::Quick);
    ASSERT_EQ(items.size(), before.size());
    // Ids are compared place by place, so the order has to come back as well as the flags.
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(items.items()[i].id, before[i].id);
        EXPECT_EQ(items.items()[i].flags, before[i].flags);
    }
    EXPECT_EQ(items.find(added.id), nullptr);
    EXPECT_EQ(emergencyCheckState(items), CheckState::Checked);
}

TEST_F(OptionsState, AddingByIdentity) {
    // Switched off first, so that finding it selected below proves that the add did it.
    setItemSelected(items, plain, false);
    // The listed file, by another spelling of its path: selected, not added.
    std::string other = (temp.dir() / "files" / "." / "Notes").string();
    AddOutcome outcome = addOrSelectFile(items, other);
    EXPECT_EQ(outcome.kind, AddOutcome::AlreadyListed);
    EXPECT_EQ(outcome.id, plain);
    EXPECT_TRUE(items.find(plain)->selected());

    // A hard link is the same file.
    fs::path link = temp.dir() / "files" / "link-to-notes";
    fs::create_hard_link(items.find(plain)->source, link);
    // The link has another name in the same folder, so comparing paths as text would miss it.
    EXPECT_EQ(addOrSelectFile(items, link.string()).kind, AddOutcome::AlreadyListed);

    // A name differing only in case is another file.
    std::size_t count = items.size();
    outcome = addOrSelectFile(items, file("NOTES"));
    EXPECT_EQ(outcome.kind, AddOutcome::Added);
    EXPECT_EQ(items.size(), count + 1);
    EXPECT_TRUE(items.find(outcome.id)->selected());

    // Folders, missing files and relative names are ignored.
    EXPECT_EQ(addOrSelectFile(items, (temp.dir() / "files").string()).kind, AddOutcome::Ignored);
    EXPECT_EQ(addOrSelectFile(items, (temp.dir() / "nothing").string()).kind, AddOutcome::Ignored);
    // Matches the description of a listed item, yet only a full path is accepted.
    EXPECT_EQ(addOrSelectFile(items, "Notes").kind, AddOutcome::Ignored);
    // Still one more than before: none of the three ignored paths left an entry.
    EXPECT_EQ(items.size(), count + 1);
}

}  // namespace
