/*
 * Tests claims on drive letters between processes. A forked child takes a drive and keeps it until
 * it is killed, while the test process tries to claim the same drive, asks for its owner or
 * releases it. The child reports its result through a pipe before the constructor returns, so the
 * assertions do not race with its claim.
 */
#include "platform/q32/drive_claim.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/win/testing/temp_root.h"

using namespace osv::q32;

namespace {

// Another process that claims a drive and holds it until killed.
class OtherHolder {
  public:
    // If the pipe or the fork fails, claimed() stays false, and the tests stop at their check of
    // it.
    OtherHolder(char letter, const char* owner) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            char ok = QuenStatSetDriveState(letter, 2, owner) ? '1' : '0';
            (void)!::write(ready[1], &ok, 1);
            // The child never returns into the test code; it sleeps so that its claim stays alive
            // until the signal ends it.
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char ok = 0;
        // Waits until the child has reported. An end of the pipe without a byte counts as not
        // claimed.
        claimed_ = ::read(ready[0], &ok, 1) == 1 && ok == '1';
        ::close(ready[0]);
    }
    ~OtherHolder() { kill(); }
    void kill() {
        // Guards against a pid of -1, with which the system call would signal every process it may
        // reach.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            // Makes a second call, such as the one from the destructor, do nothing instead of
            // hitting a reused pid.
            pid_ = -1;
        }
    }
    bool claimed() const { return claimed_; }

  private:
    pid_t pid_ = -1;
    bool claimed_ = false;
};

class DriveClaim : public ::testing::Test {
  protected:
    // The test process outlives each test, so its own claims must be given up here or the next
    // test would find the drive taken.
    void TearDown() override {
        for (char c : {'A', 'C', 'D'}) QuenStatSetDriveState(c, kDriveStateFree, "");
    }
    osv::testing::TempRoot temp;
};

TEST_F(DriveClaim, AnotherLiveHolderIsRefusedAndNamed) {
    OtherHolder other('C', "Korvid");
    ASSERT_TRUE(other.claimed());
    // The lower-case letter means the same drive as 'C'.
    EXPECT_EQ(QuenStatSetDriveState('c', 1, "Brevoss"), 0);
    EXPECT_EQ(QuenStatDriveOwner('C'), "Korvid");
    EXPECT_NE(QuenStatAlreadyOwnedText('C').find("Korvid"), std::string::npos);
    // Other drives are free.
    EXPECT_EQ(QuenStatSetDriveState('D', 1, "Brevoss"), 1);
}

TEST_F(DriveClaim, ADeadHoldersClaimIsGone) {
    OtherHolder other('C', "Korvid");
    ASSERT_TRUE(other.claimed());
    // kill() also waits for the child, so the process is gone before the owner is asked for.
    other.kill();
    EXPECT_EQ(QuenStatDriveOwner('C'), "");
    EXPECT_EQ(QuenStatSetDriveState('C', 1, "Brevoss"), 1);
    EXPECT_EQ(QuenStatDriveOwner('C'), "Brevoss");
}

TEST_F(DriveClaim, ReleaseLetsAnotherProcessClaim) {
    ASSERT_EQ(QuenStatSetDriveState('C', 1, "Brevoss"), 1);
    EXPECT_EQ(QuenStatSetDriveState('C', 2, "Brevoss"), 1);  // a second claim of our own changes the state
    {
        // This child is refused because the test process holds C; it ends with the block, before
        // the release below.
        OtherHolder other('C', "Korvid");
        EXPECT_FALSE(other.claimed());
    }
    ASSERT_EQ(QuenStatSetDriveState('C', kDriveStateFree, "Brevoss"), 1);
    EXPECT_EQ(QuenStatDriveOwner('C'), "");
    OtherHolder other('C', "Korvid");
    EXPECT_TRUE(other.claimed());
    // Releasing a drive held by another process reports success but leaves that claim in place.
    EXPECT_EQ(QuenStatSetDriveState('C', kDriveStateFree, ""), 1);  // releasing what we do not hold
    EXPECT_EQ(QuenStatDriveOwner('C'), "Korvid");
}

TEST_F(DriveClaim, BadLettersAreRefused) {
    // A digit and a zero byte are not drive letters and are refused before a claim is made.
    EXPECT_EQ(QuenStatSetDriveState('1', 1, "Brevoss"), 0);
    EXPECT_EQ(QuenStatSetDriveState('\0', 1, "Brevoss"), 0);
    EXPECT_EQ(VolumeLockLogical('C', 1, 1), 1);
    EXPECT_EQ(VolumeUnlockLogical('C'), 1);
}

}  // namespace
