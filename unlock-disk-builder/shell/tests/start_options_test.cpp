/*
 * Runs tables of command lines through reconcileStartOptions and compares the resulting options
 * field by field. The fixture makes a temporary folder tree and a drive access object, and its run
 * helper turns argument strings into a switch set and passes on an optional saved destination. One
 * table covers the destination and unattended mode, the other the install switch and the format
 * override.
 */
#include "unlock-disk-builder/shell/start_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/win/testing/temp_root.h"

using namespace osv::tobrinel;
namespace fs = std::filesystem;

namespace {

class StartOptionsTable : public ::testing::Test {
  protected:
    // The folders must exist before a row names them, because an existing folder and a missing one
    // give different results. The "nowhere" path is left uncreated for that reason.
    void SetUp() override {
        fs::create_directories(temp.dir() / "boot");
        fs::create_directories(temp.dir() / "floppy" / "A");
        fs::create_directories(folder());
    }
    std::string folder() const { return (temp.dir() / "out").string(); }
    StartOptions run(std::vector<std::string> args, std::optional<std::string> saved = std::nullopt) {
        auto switches = osv::q32::ConfigSwitchSet(args, kSwitches);
        return reconcileStartOptions(switches, saved, *drives);
    }
    osv::testing::TempRoot temp;
    std::unique_ptr<DriveAccess> drives = makeMachineDrives();
};

TEST_F(StartOptionsTable, DestinationAndUnattendedMode) {
    const std::string images = (temp.dir() / "floppy" / "A").string();
    const std::string boot = (temp.dir() / "boot").string();
    const std::string missing = (temp.dir() / "nowhere").string();
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::optional<std::string> saved;
        bool unattended;
        // 0 stands for no floppy drive, otherwise the upper-case letter, even when the argument
        // was "a:".
        char floppy;
        std::string folder;
    };
    // Unattended mode is expected only where /AUTO meets an accepted folder. A floppy destination
    // or a refused one turns it off, while a folder without /AUTO is still kept. The long
    // destination is one slash plus 299 letters, 300 characters, and is passed over in favour of
    // the saved folder when there is one.
    const Row rows[] = {
        {"auto with a folder", {"/AUTO", "/DEST", folder()}, {}, true, 0, folder()},
        {"trailing separator", {"/AUTO", "/DEST", folder() + "/"}, {}, true, 0, folder()},
        {"A: root", {"/AUTO", "/DEST", "A:\\"}, {}, false, 'A', ""},
        {"a: bare", {"-auto", "-dest", "a:"}, {}, false, 'A', ""},
        {"A: image folder", {"/AUTO", "/DEST", images}, {}, false, 'A', ""},
        {"missing folder", {"/AUTO", "/DEST", missing}, {}, false, 0, ""},
        {"the system root", {"/AUTO", "/DEST", "/"}, {}, false, 0, ""},
        {"a mount point", {"/AUTO", "/DEST", "/proc"}, {}, false, 0, ""},
        {"a drive's folder", {"/AUTO", "/DEST", boot}, {}, false, 0, ""},
        {"parent steps", {"/AUTO", "/DEST", folder() + "/../out"}, {}, false, 0, ""},
        {"relative", {"/AUTO", "/DEST", "out"}, {}, false, 0, ""},
        {"300-byte dest", {"/AUTO", "/DEST", "/" + std::string(299, 'x')}, {}, false, 0, ""},
        {"300-byte dest falls back to saved",
         {"/AUTO", "/DEST", "/" + std::string(299, 'x')},
         folder(),
         true,
         0,
         folder()},
        {"auto with a saved folder", {"/AUTO"}, folder(), true, 0, folder()},
        {"auto with a saved root", {"/AUTO"}, std::string("/"), false, 0, ""},
        {"auto with a saved floppy", {"/AUTO"}, std::string("A:\\"), false, 'A', ""},
        {"auto with nothing saved", {"/AUTO"}, {}, false, 0, ""},
        {"dest wins over saved", {"/AUTO", "/DEST", folder()}, std::string("A:\\"), true, 0, folder()},
        {"without auto", {"/DEST", folder()}, {}, false, 0, folder()},
        {"a fixed drive letter is no floppy", {"/AUTO", "/DEST", "C:\\"}, {}, false, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StartOptions o = run(row.args, row.saved);
        EXPECT_EQ(o.unattended, row.unattended);
        EXPECT_EQ(o.floppyDrive, row.floppy);
        EXPECT_EQ(o.folder, row.folder);
        // No row here passes the install switch, so it must stay off throughout.
        EXPECT_FALSE(o.install);
    }
}

TEST_F(StartOptionsTable, InstallAndFormats) {
    struct Row {
        std::vector<std::string> args;
        bool install;
        std::optional<Formatting> format;
    };
    // When both format switches are given the last one wins, so quick, full, quick ends as Quick.
    // A word without a leading slash or dash is no switch and leaves the override empty.
    const Row rows[] = {
        {{"/INSTALL"}, true, std::nullopt},
        {{"/install", "/QUICKFORMAT"}, true, Formatting::Quick},
        {{"/FULLFORMAT"}, false, Formatting::Full},
        {{"/FULLFORMAT", "/QUICKFORMAT"}, false, Formatting::Quick},
        {{"/QUICKFORMAT", "/FULLFORMAT"}, false, Formatting::Full},
        {{"/QUICKFORMAT", "/FULLFORMAT", "/QUICKFORMAT"}, false, Formatting::Quick},
        {{"FULLFORMAT", "/other"}, false, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.back());
        StartOptions o = run(row.args);
        EXPECT_EQ(o.install, row.install);
        EXPECT_EQ(o.formatOverride, row.format);
    }
}

}  // namespace
