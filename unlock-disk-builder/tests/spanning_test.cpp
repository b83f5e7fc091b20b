// The build over fake drives with scripted answers: the sequence of prompts,
// labels, formats and copies is compared with the expected list.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/win/regedit.h"
#include "platform/win/registry.h"
#include "platform/win/testing/temp_root.h"
#include "unlock-disk-builder/builder.h"
#include "unlock-disk-builder/strings.h"
#include "unlock-disk-builder/tests/fakes.h"

using namespace osv::tobrinel;
using namespace osv::tobrinel::testing;
namespace fs = std::filesystem;
using osv::win::kIdCancel;
using osv::win::kIdNo;
using osv::win::kIdOk;
using Events = std::vector<std::string>;

namespace {

// Gives the text a shown box leaves in the log, so that expected lists can name a string id and
// its arguments instead of the wording.
std::string box(std::uint32_t id, std::initializer_list<std::string_view> args = {}) {
    return "box " + formatString(id, args);
}

// Runs real builds against fake disks. add() writes a source file and appends its item, and run()
// builds. Drives, dialogs and the message boxes that each test declares write to one shared log,
// so a single list shows the order of prompts, labels, formats and copies across them.
class Spanning : public ::testing::Test {
  public:
    // The item sizes in the tests are chosen against 362496 bytes: one item of 300000 fits on a
    // disk, two do not, and 300000 with 50000 does.
    Spanning() : drives(log, 1, 362496), ui(log) {
        fs::create_directories(temp.dir() / "tmp");
        // Temporary files are sent to a folder of this test's own, where tmpEmpty() can see
        // whether a build left something behind. The old value is copied into a string because
        // setenv may invalidate the pointer from getenv.
        const char* old = ::getenv("TMPDIR");
        if (old) oldTmp_ = old;
        ::setenv("TMPDIR", (temp.dir() / "tmp").c_str(), 1);
        builder.options().drive = 'A';
    }
    // Puts the variable back for the tests that follow in the same process. A variable that was
    // not set before is removed, not set to an empty value.
    ~Spanning() override {
        if (oldTmp_)
            ::setenv("TMPDIR", oldTmp_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    // The file really has the given size, since the build copies it. The returned id is what the
    // tests later pass to find() to see which disk the item went to.
    std::uint32_t add(const std::string& name, std::size_t size, std::uint32_t flags = kItemSelected,
                      bool firstPass = false) {
        fs::path p = temp.dir() / "src" / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << std::string(size, 'x');
        UnlockItem i;
        i.source = p.string();
        i.destination = name;
        i.description = name;
        i.size = static_cast<std::uint32_t>(size);
        i.flags = flags;
        i.firstPass = firstPass ? 1 : 0;
        return items.append(i);
    }
    // The tests build through this method, which keeps the order fixed: recalculate() comes after
    // a test has set its items and options, and before build().
    BuildResult run() {
        builder.recalculate();
        return builder.build();
    }
    bool tmpEmpty() const { return fs::is_empty(temp.dir() / "tmp"); }

    // Members are constructed in this order and destroyed in reverse. The log has to exist before
    // drives and ui, which are given it, and the builder comes last because it is handed items,
    // special, ui and drives.
    osv::testing::TempRoot temp;
    EventLog log;
    FakeDrives drives;
    ScriptedUi ui;
    ItemTable items;
    std::unique_ptr<SpecialItemProvider> special = makeUnavailableSpecialItems();
    Builder builder{items, *special, ui, drives};

  private:
    std::optional<std::string> oldTmp_;
};

// A and B take 300000 bytes and leave 62496. C with 200000 does not fit, D with 50000 does, and
// 12496 bytes remain. The second sweep tries C again, fails again, and only then is disk 2 asked
// for.
TEST_F(Spanning, PassesThenTwoSweepsOverTwoDisks) {
    // The flags decide the pass: firstPass puts A in pass 1, kItemCopyEarly puts B in pass 2, and
    // C and D with neither go in pass 3.
    auto a = add("A.BIN", 100000, kItemSelected, true);
    auto b = add("B.BIN", 200000, kItemSelected | kItemCopyEarly);
    auto c = add("C.BIN", 200000);
    auto d = add("D.BIN", 50000);
    // No answers are listed, so each prompt gets its default and the build goes on.
    LoggedBoxes boxes(log);
    BuildResult r = run();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.disks, 2u);
    // A copy that runs out of room shows as "create" followed by "remove": the partial file is
    // taken off the disk before the next item is tried. Only disk 1 is formatted as "first".
    Events expected = {box(kStrInsertNumbered, {"1", "A"}),
                       "insert 1",
                       "label 1",
                       "format 1 full first",
                       "create 1 A.BIN",  // pass 1
                       "create 1 B.BIN",  // pass 2
                       "create 1 C.BIN",  // pass 3, first sweep: does not fit, left for later
                       "remove 1 C.BIN",
                       "create 1 D.BIN",
                       "create 1 C.BIN",  // second sweep
                       "remove 1 C.BIN",
                       box(kStrInsertNumbered, {"2", "A"}),
                       "insert 2",
                       "label 2",
                       "format 2 full",
                       "create 2 C.BIN"};
    EXPECT_EQ(log.events, expected);
    EXPECT_EQ(items.find(a)->disk, 1);
    EXPECT_EQ(items.find(b)->disk, 1);
    EXPECT_EQ(items.find(c)->disk, 2);
    EXPECT_EQ(items.find(d)->disk, 1);
    // The copy on disk 2 starts from the beginning and is whole; nothing of the attempts on disk 1
    // is counted towards it.
    EXPECT_EQ(drives.medium(2).files.at("C.BIN").size(), 200000u);
    // One progress dialog spans both disks and is not reopened for the second.
    EXPECT_EQ(ui.opens, 1);
    EXPECT_EQ(ui.closes, 1);
}

// Without formatting, the prompts are the ones that carry no disk number. B is tried on disk 1
// twice, once in each sweep, although nothing was copied between the two attempts.
TEST_F(Spanning, UsingAvailableSpaceNeverFormats) {
    add("A.BIN", 300000);
    add("B.BIN", 300000);
    builder.options().formatting = Formatting::UseAvailable;
    LoggedBoxes boxes(log);
    EXPECT_EQ(run().code, 0);
    Events expected = {box(kStrInsertFirst, {"A"}),
                       "insert 1",
                       "label 1",
                       "create 1 A.BIN",
                       "create 1 B.BIN",
                       "remove 1 B.BIN",
                       "create 1 B.BIN",
                       "remove 1 B.BIN",
                       box(kStrInsertNext, {"A"}),
                       "insert 2",
                       "label 2",
                       "create 2 B.BIN"};
    EXPECT_EQ(log.events, expected);
}

// The transfer takes 300000 bytes of disk 1, leaving 62496, too little for A. Since A belongs to
// the first pass it may not move to another disk, so the build ends with -1: no second disk is
// asked for and B is never tried. IO.SYS has no "create" event because it arrives with the system
// transfer.
TEST_F(Spanning, AFirstPassItemThatDoesNotFitEndsTheBuild) {
    drives.systemBytes = 300000;  // the system transfer fills disk 1
    add("IO.SYS", 300000, kItemSystemBoot | kItemRequired | kItemSelected);
    add("A.BIN", 100000, kItemSelected, true);
    add("B.BIN", 1000);
    // The registry item makes the build prepare an export, which gives the check of the temporary
    // folder below something to prove.
    UnlockItem reg;
    reg.source = "@8";
    reg.destination = "SYSTEM.DAT";
    reg.specialKind = kSpecialRegistry;
    reg.flags = kItemSelected | kItemSpecial;
    items.append(reg);
    LoggedBoxes boxes(log);
    EXPECT_EQ(run().code, -1);
    Events expected = {box(kStrInsertNumbered, {"1", "A"}),
                       "insert 1",
                       "label 1",
                       "format 1 full first",
                       "create 1 A.BIN",
                       "remove 1 A.BIN",
                       box(kStrFirstDiskFull)};
    EXPECT_EQ(log.events, expected);
    EXPECT_TRUE(tmpEmpty());  // the export folder goes after a failure too
    // IO.SYS, A.BIN, B.BIN and the registry item. Items added for the export must not remain after
    // the failure.
    EXPECT_EQ(items.size(), 4u);
}

// B does not fit beside A, but the build goes on to C: 300000 + 50000 = 350000 bytes fit. There is
// no second sweep and no second disk, so B is tried once and reported in leftOut. The result is
// still 0 because B is not required.
TEST_F(Spanning, InstallModeUsesOneDiskAndListsWhatWasLeftOut) {
    add("A.BIN", 300000);
    add("B.BIN", 300000);
    add("C.BIN", 50000);
    builder.options().installMode = true;
    builder.options().formatting = Formatting::Quick;
    LoggedBoxes boxes(log);
    BuildResult r = run();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.leftOut, std::vector<std::string>{"B.BIN"});
    Events expected = {box(kStrInsertInstall, {"A"}),
                       "insert 1",
                       "label 1",
                       "format 1 quick first",
                       "create 1 A.BIN",
                       "create 1 B.BIN",
                       "remove 1 B.BIN",
                       "create 1 C.BIN"};
    EXPECT_EQ(log.events, expected);
}

TEST_F(Spanning, InstallModeFailsWhenARequiredItemIsLeftOut) {
    add("A.BIN", 300000);
    // Required but not selected: the flag alone is enough to bring the item into the build, and
    // leaving it out turns the result into -1.
    add("B.BIN", 300000, kItemRequired);
    builder.options().installMode = true;
    LoggedBoxes boxes(log);
    BuildResult r = run();
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.leftOut, std::vector<std::string>{"B.BIN"});
}

// A cancel at the overwrite question does not end the build. It goes back to the insert prompt,
// where another disk can be put in, and the label is read afresh.
TEST_F(Spanning, ARescueDiskIsOverwrittenOnlyWhenConfirmed) {
    add("A.BIN", 1000);
    drives.medium(1).label = "RESCUE DISK";
    // The answers in order: insert OK, overwrite cancelled, insert OK, overwrite OK.
    LoggedBoxes boxes(log, {kIdOk, kIdCancel, kIdOk, kIdOk});
    EXPECT_EQ(run().code, 0);
    Events expected = {box(kStrInsertNumbered, {"1", "A"}),
                       "insert 1",
                       "label 1 RESCUE DISK",
                       box(kStrOverwriteRescue, {"A"}),
                       box(kStrInsertNumbered, {"1", "A"}),
                       "insert 1",
                       "label 1 RESCUE DISK",
                       box(kStrOverwriteRescue, {"A"}),
                       "format 1 full first",
                       "create 1 A.BIN"};
    EXPECT_EQ(log.events, expected);
}

TEST_F(Spanning, ADriveThatIsNotReadyIsAskedForAgain) {
    add("A.BIN", 1000);
    // The first two label reads fail and the third succeeds. Each failure leads back to the same
    // prompt with the same disk number, without an error box in between.
    drives.notReady = 2;
    LoggedBoxes boxes(log);
    EXPECT_EQ(run().code, 0);
    Events expected = {box(kStrInsertNumbered, {"1", "A"}),
                       "insert 1",
                       "label 1 not ready",
                       box(kStrInsertNumbered, {"1", "A"}),
                       "insert 1",
                       "label 1 not ready",
                       box(kStrInsertNumbered, {"1", "A"}),
                       "insert 1",
                       "label 1",
                       "format 1 full first",
                       "create 1 A.BIN"};
    EXPECT_EQ(log.events, expected);
}

// Whatever the build was doing when the cancel came, the same must hold afterwards: code -1, no
// temporary files, the table as it was, and cancelled() set.
TEST_F(Spanning, ACancelAtAnyPromptGivesMinusOneAndLeavesNoExport) {
    auto registry = [&] {
        UnlockItem reg;
        reg.source = "@8";
        reg.destination = "SYSTEM.DAT";
        reg.description = "Registry";
        reg.specialKind = kSpecialRegistry;
        reg.flags = kItemSelected | kItemSpecial;
        reg.size = 100;
        return items.append(reg);
    };
    struct Row {
        const char* name;
        std::vector<int> answers;
        std::function<void(Spanning&)> setup;
    };
    // The two items of 300000 bytes force a second disk, which the second row cancels. The replace
    // row needs an A.BIN already on disk 1 and uses the available space, so that no format comes
    // before the copy and the question is asked.
    std::vector<Row> rows = {
        {"first disk", {kIdCancel}, {}},
        {"second disk", {kIdOk, kIdCancel}, {}},
        {"formatting", {kIdOk}, [](Spanning& s) { s.drives.cancelFormat = true; }},
        {"replace question",
         {kIdOk},
         [](Spanning& s) {
             s.drives.medium(1);
             s.ui.replaceAnswers = {ReplaceAnswer::Cancel};
             s.builder.options().formatting = Formatting::UseAvailable;
             s.drives.medium(1).files["A.BIN"] = {1};
         }},
        {"progress dialog", {kIdOk}, [](Spanning& s) { s.ui.cancelAtPoll = 3; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one fixture, so items, log, disks and scripted answers are put back
        // first. The poll count starts again at 0 because cancelAtPoll is measured against it.
        items.clear();
        log.events.clear();
        drives.reset();
        ui.replaceAnswers.clear();
        ui.cancelAtPoll.reset();
        ui.polls = 0;
        builder.options().formatting = Formatting::Full;
        add("A.BIN", 300000);
        add("B.BIN", 300000);
        registry();
        if (row.setup) row.setup(*this);
        // Counted after the registry item and the row's setup, so that just what the build itself
        // adds could make a difference.
        std::size_t before = items.size();
        LoggedBoxes boxes(log);
        for (int a : row.answers) boxes.boxes.answer(a);
        EXPECT_EQ(run().code, -1);
        EXPECT_TRUE(tmpEmpty());
        EXPECT_EQ(items.size(), before);  // the export items are gone again
        // Sets a cancel apart from a failure, which returns the same -1.
        EXPECT_TRUE(builder.cancelled());
    }
}

// A folder cannot be followed by a second disk, so the user is asked. A and B together need 300000
// bytes and the folder has 250000. After Retry the copy fails again and a second question follows;
// Skip leaves B out and C still goes in. Go back ends the build with -1 before C is reached.
TEST_F(Spanning, AFullFolderAsksRetrySkipOrGoBack) {
    fs::create_directories(temp.dir() / "c" / "unlock");
    drives.cFolder = (temp.dir() / "c").string();
    // Gives the folder a limited capacity; the real one behind it would hold all three files.
    drives.folderMedium = std::make_shared<FakeMedium>();
    drives.folderMedium->capacity = 250000;
    builder.options().drive = 'C';
    add("A.BIN", 100000);
    auto b = add("B.BIN", 200000);
    add("C.BIN", 1000);
    struct Row {
        std::deque<FolderFullAnswer> answers;
        int code;
        int questions;
    };
    for (Row row : {Row{{FolderFullAnswer::Retry, FolderFullAnswer::Skip}, 0, 2},
                    Row{{FolderFullAnswer::GoBack}, -1, 1}}) {
        // What the first round copied would otherwise still take up room in the second.
        drives.folderMedium->files.clear();
        ui.picks = {(temp.dir() / "c" / "unlock").string()};
        ui.folderFullAnswers = row.answers;
        log.events.clear();
        LoggedBoxes boxes(log);
        BuildResult r = run();
        EXPECT_EQ(r.code, row.code);
        EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "folder full"), row.questions);
        EXPECT_EQ(drives.folderMedium->files.count("B.BIN"), 0u);
        EXPECT_EQ(drives.folderMedium->files.count("C.BIN"), row.code == 0 ? 1u : 0u);
        // 0 means that the item was placed on no disk.
        EXPECT_EQ(items.find(b)->disk, 0);
        // With no saved destination the picker opens at the folder standing for drive C.
        EXPECT_EQ(log.events.front(), "pick " + (temp.dir() / "c").string());
    }
}

// The registry item is never copied under its own name. The build adds two items for the exported
// halves, copies those, and then takes them out of the table along with their temporary folder.
TEST_F(Spanning, TheRegistryExportGoesToTheFolderAndItsPrivateFolderGoes) {
    // Puts something in each of the two roots, so that the comparisons below are not made on empty
    // exports.
    osv::win::Registry::create(osv::win::RegRoot::LocalMachine, "Software\\Test").writeString("v", "1");
    osv::win::Registry::create(osv::win::RegRoot::Users, "someone\\Software").writeDword("n", 5);
    fs::path dest = temp.dir() / "dest";
    fs::create_directories(dest);
    builder.options().drive = 'C';
    drives.cFolder = (temp.dir() / "c").string();
    ui.picks = {dest.string()};
    UnlockItem reg;
    reg.source = "@8";
    reg.destination = "SYSTEM.DAT";
    reg.description = "Registry";
    reg.specialKind = kSpecialRegistry;
    reg.flags = kItemSelected | kItemSpecial;
    items.append(reg);
    add("A.BIN", 10);
    std::vector<std::string> heard;
    // Set after the registry item and A.BIN were appended, so it hears just what the build does to
    // the table.
    items.setListener([&](ItemTable::Change c, const UnlockItem& i) {
        heard.push_back((c == ItemTable::Change::Added ? "+" : "-") + i.destination);
    });
    LoggedBoxes boxes(log);
    BuildResult r = run();
    EXPECT_EQ(r.code, 0);
    auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // The export is made again after the build and compared byte for byte, which works because
    // nothing has changed the registry since.
    EXPECT_EQ(read(dest / "SYSTEM.REG"), *osv::win::exportRegedit4(osv::win::RegRoot::LocalMachine));
    EXPECT_EQ(read(dest / "USER.REG"), *osv::win::exportRegedit4(osv::win::RegRoot::Users));
    EXPECT_FALSE(fs::exists(dest / "SYSTEM.DAT"));
    EXPECT_TRUE(fs::exists(dest / "A.BIN"));
    EXPECT_TRUE(tmpEmpty());
    // Each addition is matched by a removal, so a list that follows the table ends as it began.
    EXPECT_EQ(heard, (std::vector<std::string>{"+SYSTEM.REG", "+USER.REG", "-SYSTEM.REG", "-USER.REG"}));
}

// TMPDIR names a folder that does not exist, so the export has nowhere to go. With a user present,
// a box tells of it and the build carries on without the registry, ending with 0. An unattended
// build shows its failure through the code -1 and copies nothing.
TEST_F(Spanning, AFailedExportShows1158OrFailsAnUnattendedBuild) {
    fs::path dest = temp.dir() / "dest";
    fs::create_directories(dest);
    ::setenv("TMPDIR", (temp.dir() / "missing").c_str(), 1);
    UnlockItem reg;
    reg.source = "@8";
    reg.destination = "SYSTEM.DAT";
    reg.description = "Registry";
    reg.specialKind = kSpecialRegistry;
    reg.flags = kItemSelected | kItemSpecial;
    items.append(reg);
    add("A.BIN", 10);
    builder.options().drive = 'C';
    {
        ui.picks = {dest.string()};
        LoggedBoxes boxes(log);
        EXPECT_EQ(run().code, 0);
        EXPECT_EQ(std::count(log.events.begin(), log.events.end(),
                             box(kStrExportError, {"HKEY_LOCAL_MACHINE", ""})),
                  1);
        // The registry item and A.BIN: the failed export has left no items of its own.
        EXPECT_EQ(items.size(), 2u);
        EXPECT_TRUE(fs::exists(dest / "A.BIN"));
    }
    {
        // The copy from the first half has to go, or the last check would find it and say nothing
        // about the second build.
        fs::remove(dest / "A.BIN");
        builder.options().autoMode = true;
        // An unattended build takes its folder from here in place of the picker.
        builder.options().savedDestination = dest.string();
        LoggedBoxes boxes(log);
        EXPECT_EQ(run().code, -1);
        EXPECT_FALSE(fs::exists(dest / "A.BIN"));
    }
}

// The root, the folder standing for drive C and a relative path are refused, each with a box and a
// return to the picker. An absolute folder that does not exist leads to a question: No returns to
// the picker as well, Yes creates the folder and builds into it.
TEST_F(Spanning, TheFolderPickerRefusesDriveRootsAndAsksToCreate) {
    fs::path c = temp.dir() / "c";
    fs::create_directories(c / "exists");
    drives.cFolder = c.string();
    builder.options().drive = 'C';
    builder.options().savedDestination = (c / "exists").string();
    add("A.BIN", 10);
    ui.picks = {std::string("/"), c.string(), std::string("relative/path"), (c / "new").string(),
                (c / "new2").string()};
    // The first three answers close the boxes about the refused folders. The fifth box finds no
    // listed answer and so gets its default.
    LoggedBoxes boxes(log, {kIdOk, kIdOk, kIdOk, kIdNo});  // No to creating "new", Yes (default) to "new2"
    EXPECT_EQ(run().code, 0);
    // The picker starts at the saved destination each time, not at the folder just refused.
    Events expected = {"pick " + (c / "exists").string(), box(kStrBadFolder, {"/"}),
                       "pick " + (c / "exists").string(), box(kStrBadFolder, {c.string()}),
                       "pick " + (c / "exists").string(), box(kStrBadFolder, {"relative/path"}),
                       "pick " + (c / "exists").string(), box(kStrCreateFolder, {(c / "new").string()}),
                       "pick " + (c / "exists").string(), box(kStrCreateFolder, {(c / "new2").string()})};
    EXPECT_EQ(log.events, expected);
    EXPECT_FALSE(fs::exists(c / "new"));
    EXPECT_TRUE(fs::exists(c / "new2" / "A.BIN"));
}

// The rules of the picker hold here too, but there is nobody to ask. A folder that does not exist
// is therefore refused and not created, and a single box and -1 end the build.
TEST_F(Spanning, AnUnattendedBuildChecksItsSavedDestination) {
    fs::path c = temp.dir() / "c";
    fs::create_directories(c / "unlock");
    drives.cFolder = c.string();
    builder.options().drive = 'C';
    builder.options().autoMode = true;
    add("A.BIN", 10);
    struct Row {
        std::string saved;
        int code;
    };
    for (const Row& row : {Row{"/", -1}, Row{c.string(), -1}, Row{(c / "missing").string(), -1},
                           Row{(c / "unlock").string(), 0}}) {
        builder.options().savedDestination = row.saved;
        log.events.clear();
        LoggedBoxes boxes(log);
        EXPECT_EQ(run().code, row.code) << row.saved;
        // A refused destination must give exactly one box that names it. The good one must pass
        // without any event, not even the picker.
        if (row.code)
            EXPECT_EQ(log.events, Events{box(kStrBadFolder, {row.saved})}) << row.saved;
        else
            EXPECT_TRUE(log.events.empty());
    }
    EXPECT_FALSE(fs::exists(c / "missing"));
    EXPECT_TRUE(fs::exists(c / "unlock" / "A.BIN"));
}

}  // namespace
