// The program's start-up and commands without widgets: a machine root with a
// small script, the machine's drives, a fake logon and scripted boxes.
#include "unlock-disk-builder/shell/shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/win/clock.h"
#include "platform/win/registry.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "platform/win/testing/temp_root.h"
#include "unlock-disk-builder/generated_items.h"
#include "unlock-disk-builder/tests/fakes.h"

using namespace osv::tobrinel;
namespace fs = std::filesystem;

namespace {

// Logs on whoever the test puts in user; with none, the logon service starts but reports nobody.
class Logon : public BuilderLogon {
  public:
    std::optional<UserId> user;
    bool init() override { return true; }
    bool currentUser(UserId& id) override {
        if (!user) return false;
        id = *user;
        return true;
    }
    void term() override {}
};

// A window whose close box is clicked at the first look for a cancel.
class ClosingUi : public osv::tobrinel::testing::ScriptedUi {
  public:
    using ScriptedUi::ScriptedUi;
    // Asks to close once, and only while a build runs, so the polls during loading pass as "no
    // cancel". The request sets closeCancelPending(), so the same poll already answers true.
    bool pollCancel() override {
        if (shell != nullptr && shell->building() && !asked) {
            asked = true;
            windowMayClose = shell->requestClose();
        }
        return shell != nullptr && shell->closeCancelPending();
    }
    // Stays null until a test sets it, because the Shell is constructed with this object and does
    // not exist yet.
    Shell* shell = nullptr;
    bool asked = false;
    bool windowMayClose = true;
};

// Gives each test a machine root with a product folder, a boot folder, a floppy folder for A and
// an output folder, and a Shell that has not been started. Tests call start() themselves, after
// planting any settings or changing the user.
class ShellStart : public ::testing::Test {
  protected:
    void SetUp() override {
        clock.setUtcOffset(std::chrono::seconds(0));
        fs::create_directories(temp.dir() / "product");
        fs::create_directories(temp.dir() / "boot");
        fs::create_directories(temp.dir() / "floppy" / "A");
        fs::create_directories(out());
        std::ofstream(temp.dir() / "product" / "P.EXE") << "program";
        // One program to copy and one include entry: enough for a build that fits on a single
        // disk.
        std::ofstream(temp.dir() / "product" / "TOBRINEL.INI") << "[SETUP]\nProg, no, no, P.EXE\n"
                                                                  "[INCLUDE]\nMOUSE.COM, yes, no\n";
        logon.user = UserId{};
        // Any id that is not the guest's will do for an accepted user.
        logon.user->fill(0x41);
    }
    std::string out() const { return (temp.dir() / "out").string(); }
    std::optional<std::string> stored(const char* name) {
        auto key =
            osv::win::Registry::open(osv::win::RegRoot::LocalMachine,
                                     "Software\\Quenlark\\Ostrival\\Tavisk Emergency UnLock\\Settings");
        // Gives nothing both when the key is absent and when only the value is, so a test for "not
        // stored" holds in either case.
        return key ? key->readString(name) : std::nullopt;
    }

    osv::testing::TempRoot temp;
    osv::win::FakeClock clock{osv::win::WallTime{std::chrono::sys_days{std::chrono::year{2026} / 5 / 4}}};
    // The members depend on those above them: the scope needs the clock, and the shell needs the
    // ui and the drives, which must also outlive it.
    osv::win::ScopedClock scope{clock};
    osv::tobrinel::testing::EventLog log;
    ClosingUi ui{log};
    std::unique_ptr<DriveAccess> drives = makeMachineDrives();
    Shell shell{ui, *drives, makeGeneratedSpecialItems()};
    Logon logon;
    osv::testing::ScriptedMessageBoxes boxes;
};

TEST_F(ShellStart, UnattendedFolderBuildEndsWithoutAWindow) {
    EXPECT_EQ(shell.start({"/AUTO", "/DEST", out()}, logon), Shell::Start::Done);
    EXPECT_EQ(shell.exitStatus(), kExitOk);
    EXPECT_TRUE(fs::exists(fs::path(out()) / "P.EXE"));
    EXPECT_EQ(stored("DestinationPath"), out());
    auto component = osv::win::Registry::open(osv::win::RegRoot::LocalMachine,
                                              "Software\\Quenlark\\Ostrival\\Tavisk Emergency UnLock");
    ASSERT_TRUE(component);
    EXPECT_EQ(component->readString("LastRunDateTime"), "2026-05-04 00:00:00");
    // No box may appear in an unattended run; each one found is reported with its text.
    for (const auto& box : boxes.shown()) ADD_FAILURE() << box.text;
}

TEST_F(ShellStart, UnattendedIntoARootBuildsNothing) {
    // A lone "/" is kept when slashes are trimmed, then refused as a drive root. That turns /AUTO
    // off, so start() never reaches the build.
    EXPECT_EQ(shell.start({"/AUTO", "/DEST", "/"}, logon), Shell::Start::ShowWindow);
    EXPECT_FALSE(shell.startOptions().unattended);
    EXPECT_EQ(ui.opens, 1);  // the load's progress only
    EXPECT_EQ(stored("DestinationPath"), std::nullopt);
    EXPECT_EQ(shell.exitStatus(), kExitOk);
}

TEST_F(ShellStart, UnattendedWithAFloppyShowsTheWindow) {
    EXPECT_EQ(shell.start({"/AUTO", "/DEST", "A:"}, logon), Shell::Start::ShowWindow);
    EXPECT_EQ(shell.selectedDrive(), 'A');
    EXPECT_TRUE(shell.destinationIsFloppy());
    // Neither a folder nor "use available disk space" is in play, so the status counts disks
    // instead of bytes.
    EXPECT_EQ(shell.statusText(), "1 disk required");
    EXPECT_EQ(shell.shownFormatting(), Formatting::Full);
}

TEST_F(ShellStart, RefusedUsersEndWithStatusOne) {
    logon.user.reset();
    EXPECT_EQ(shell.start({}, logon), Shell::Start::Failed);
    EXPECT_EQ(shell.exitStatus(), kExitFailed);
    // The boot drive is still released; only the saving is skipped, because the items were never
    // loaded.
    shell.shutdown();  // stores nothing the user never chose
    EXPECT_FALSE(osv::win::Registry::open(osv::win::RegRoot::LocalMachine,
                                          "Software\\Quenlark\\Ostrival\\Tavisk Emergency UnLock\\Settings")
                     .has_value());
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text,
              "You are not logged on to Ostrival. Please restart the computer and log on.");
}

TEST_F(ShellStart, TheGuestIsRefused) {
    logon.user = kGuestUserId;
    // /AUTO does not spare the user check: it runs before the destination is used, and its message
    // appears even unattended.
    EXPECT_EQ(shell.start({"/AUTO", "/DEST", out()}, logon), Shell::Start::Failed);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "Insufficient rights to create an Emergency UnLock disk.");
    EXPECT_FALSE(fs::exists(fs::path(out()) / "P.EXE"));
}

TEST_F(ShellStart, AFolderDestinationShowsUseAvailableSpace) {
    ASSERT_EQ(shell.start({"/DEST", out(), "/QUICKFORMAT"}, logon), Shell::Start::ShowWindow);
    // The switch stays in force although a folder cannot be formatted; shownFormatting() covers it
    // only for display, so choosing a floppy drive later brings Quick back.
    EXPECT_EQ(shell.formatting(), Formatting::Quick);
    shell.selectDrive('C');
    EXPECT_FALSE(shell.destinationIsFloppy());
    EXPECT_EQ(shell.shownFormatting(), Formatting::UseAvailable);
    EXPECT_NE(shell.statusText().find("free space required"), std::string::npos);
}

TEST_F(ShellStart, InstallForcesTheCheckBoxAndTheFloppy) {
    // A stored "off" that the install has to override; without it the default would already give
    // Checked.
    const std::uint8_t off[] = {0};
    osv::win::Registry::create(osv::win::RegRoot::LocalMachine,
                               "Software\\Quenlark\\Ostrival\\Tavisk Emergency UnLock\\Settings")
        .writeBinary("IncludeEmergency", off);
    ASSERT_EQ(shell.start({"/INSTALL", "/DEST", out()}, logon), Shell::Start::ShowWindow);
    // DEST names a usable folder, yet an install without /AUTO goes to the first floppy drive.
    EXPECT_EQ(shell.selectedDrive(), 'A');
    EXPECT_EQ(shell.checkState(), CheckState::Checked);
}

TEST_F(ShellStart, CloseDuringABuildCancelsInstead) {
    ASSERT_EQ(shell.start({"/DEST", out()}, logon), Shell::Start::ShowWindow);
    EXPECT_TRUE(shell.requestClose());  // no build: the window closes
    // Set only now, so that the start above ran without a close request.
    ui.shell = &shell;
    ui.picks.push_back(out());
    BuildResult result = shell.save();
    EXPECT_TRUE(ui.asked);
    EXPECT_FALSE(ui.windowMayClose);
    // A cancelled build gives a nonzero code, so save() skips storing the destination, as the
    // checks below confirm.
    EXPECT_NE(result.code, 0);
    EXPECT_FALSE(fs::exists(fs::path(out()) / "P.EXE"));
    EXPECT_EQ(stored("DestinationPath"), std::nullopt);
    // Cleared on failure too; otherwise the window could never be closed.
    EXPECT_FALSE(shell.building());
}

TEST_F(ShellStart, OptionsCancelRestoresFormattingAndSelection) {
    ASSERT_EQ(shell.start({"/DEST", "A:"}, logon), Shell::Start::ShowWindow);
    // Copied before the sheet opens, as the table itself is about to change.
    std::vector<UnlockItem> before = shell.items().items();
    shell.openOptions();
    // Made after openOptions(), so the snapshot still holds Full. This call also writes Quick to
    // the store, which cancelOptions() has to replace.
    shell.setFormatting(Formatting::Quick);
    // Required items refuse this, so the loop switches off whatever can be switched off.
    for (const auto& item : before) setItemSelected(shell.items(), item.id, false);
    std::ofstream(temp.dir() / "extra.txt") << "x";
    addOrSelectFile(shell.items(), (temp.dir() / "extra.txt").string());
    shell.cancelOptions();
    EXPECT_EQ(shell.formatting(), Formatting::Full);
    // The added file is gone again, not merely deselected.
    ASSERT_EQ(shell.items().size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(shell.items().items()[i].flags & kItemSelected, before[i].flags & kItemSelected);
}

}  // namespace

namespace {

TEST_F(ShellStart, InstallQuickFormatsOneFloppyImage) {
    // No DEST is needed: an attended install finds the first floppy drive by itself.
    ASSERT_EQ(shell.start({"/INSTALL", "/QUICKFORMAT"}, logon), Shell::Start::ShowWindow);
    EXPECT_EQ(shell.selectedDrive(), 'A');
    EXPECT_EQ(shell.formatting(), Formatting::Quick);
    BuildResult result = shell.save();
    ASSERT_EQ(result.code, 0);
    EXPECT_EQ(result.disks, 1u);
    const fs::path image = temp.dir() / "floppy" / "A" / "RESCUE1.IMG";
    ASSERT_TRUE(fs::exists(image));
    // Exactly 1440 times 1024 bytes: the image is a whole disk, however little the build puts on
    // it.
    EXPECT_EQ(fs::file_size(image), 1474560u);
    // The tool is not on every machine; without it only the size is checked. With -n it changes
    // nothing, and status 0 means that it found no errors.
    if (fs::exists("/usr/sbin/fsck.fat")) {
        EXPECT_EQ(std::system(("/usr/sbin/fsck.fat -n '" + image.string() + "' >/dev/null 2>&1").c_str()), 0);
    }
    // One disk means one request to insert it; a second would show that the build asked again for
    // the same disk.
    int prompts = 0;
    for (const auto& box : boxes.shown())
        if (box.text.find("Insert") != std::string::npos) ++prompts;
    EXPECT_EQ(prompts, 1);
    // Stored in a form that the next start reads as a drive: three characters, a letter, a colon
    // and a backslash, which floppyDriveOf() turns back into 'A'.
    EXPECT_EQ(stored("DestinationPath"), "A:\\");
}

}  // namespace
