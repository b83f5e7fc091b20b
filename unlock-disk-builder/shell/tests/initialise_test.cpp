/*
 * Tests loading the items while the boot drive is claimed, by this program or by another.
 * OtherHolder plays the other program as a forked child, because the claim has to belong to a
 * different process. Each test then looks at the result, at the message boxes and at what is left
 * in the item table or of the claim.
 */
#include "unlock-disk-builder/shell/initialise.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/q32/drive_claim.h"
#include "platform/q32/drive_table.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "platform/win/testing/temp_root.h"
#include "unlock-disk-builder/generated_items.h"
#include "unlock-disk-builder/tests/fakes.h"

using namespace osv::tobrinel;

namespace {

// Another program holding the boot drive until killed.
class OtherHolder {
  public:
    // Returns only after the child has reported through the pipe, so the claim is settled before
    // the test goes on. If the pipe or the fork fails, claimed() stays false.
    explicit OtherHolder(const char* owner) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            char ok = osv::q32::QuenStatSetDriveState(osv::q32::DiskGetBootDrive(), 1, owner) ? '1' : '0';
            (void)!::write(ready[1], &ok, 1);
            // The child must never return from here: it would run the rest of the test a second
            // time.
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char ok = 0;
        // If the child dies before it writes, the read meets the end of the pipe and gives 0
        // instead of hanging, because the parent has closed its own write end.
        claimed_ = ::read(ready[0], &ok, 1) == 1 && ok == '1';
        ::close(ready[0]);
    }
    ~OtherHolder() {
        // pid_ is -1 without a child, and kill() with -1 would signal every process it may reach.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool claimed() const { return claimed_; }

  private:
    pid_t pid_ = -1;
    bool claimed_ = false;
};

class Initialise : public ::testing::Test {
  protected:
    osv::testing::TempRoot temp;
    osv::tobrinel::testing::EventLog log;
    osv::tobrinel::testing::ScriptedUi ui{log};
    ItemTable items;
    std::vector<IncludeEntry> includes;
    std::unique_ptr<SpecialItemProvider> special = makeGeneratedSpecialItems();
    // Declared last, since it is built from the members above and dereferences special.
    LoadContext load{items, includes, *special, ui, false, {}};
};

TEST_F(Initialise, AnotherHolderIsNamedWithCaption1080) {
    OtherHolder other("Korvid");
    ASSERT_TRUE(other.claimed());
    osv::testing::ScriptedMessageBoxes boxes;
    EXPECT_EQ(loadItemsUnderClaim(load, false), InitResult::DriveOwned);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].caption, "Emergency UnLock Error");
    EXPECT_NE(boxes.shown()[0].text.find("Korvid"), std::string::npos);
    // The claim is refused before any item is loaded.
    EXPECT_EQ(items.size(), 0u);
}

TEST_F(Initialise, UnattendedShowsNoBox) {
    OtherHolder other("Korvid");
    ASSERT_TRUE(other.claimed());
    osv::testing::ScriptedMessageBoxes boxes;
    // The second argument is what silences the box; the context itself still says attended.
    EXPECT_EQ(loadItemsUnderClaim(load, true), InitResult::DriveOwned);
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(Initialise, AFailedScriptReleasesTheClaim) {
    osv::testing::ScriptedMessageBoxes boxes;
    load.scriptPath = (temp.dir() / "missing" / "TOBRINEL.INI").string();
    EXPECT_EQ(loadItemsUnderClaim(load, false), InitResult::ScriptFailed);
    EXPECT_FALSE(boxes.shown().empty());
    EXPECT_EQ(osv::q32::QuenStatDriveOwner(osv::q32::DiskGetBootDrive()), "");
    // An empty owner alone could be a matter of reporting, so a second process also takes the
    // drive for real.
    OtherHolder other("Korvid");
    EXPECT_TRUE(other.claimed());
}

}  // namespace
