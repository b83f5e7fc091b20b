// Loading TOBRINEL.INI: a table of scripts and machine roots, each with the
// messages expected, and checks of the items it gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "platform/win/testing/temp_root.h"
#include "unlock-disk-builder/script_loader.h"
#include "unlock-disk-builder/strings.h"
#include "unlock-disk-builder/tests/fakes.h"

using namespace osv::tobrinel;
using namespace osv::tobrinel::testing;
namespace fs = std::filesystem;

namespace {

// Ends the scripts that setup() makes. A script without entries in this section stops the load
// with two messages, so rows about other things need it present. The 26-item test below shows what
// the line turns into: "yes, no" gives one entry flagged kItemAutoexec and not kItemConfig.
const char* const kInclude = "[INCLUDE]\nMOUSE.COM, yes, no\n";

// One case of ScriptLoad: what lies on the disk before the load, and the result, messages and
// items that must come out of it.
struct LoadRow {
    std::string name;
    std::optional<std::string> script;                       // nullopt: no TOBRINEL.INI at all
    // Paths are taken from root.dir(), so their first folder (product, boot or windows) decides
    // which part of the machine a file belongs to. The test creates missing parent folders.
    std::vector<std::pair<std::string, std::string>> files;  // root-relative path, content
    // 1 when the load went through, 0 when it stopped. A file that cannot be found does not stop
    // it; its item is marked unavailable instead.
    int result;
    // String ids in the order their boxes must appear. The whole event log is compared, so an
    // empty list demands that nothing at all was logged.
    std::vector<std::uint32_t> messages;
    // Left empty in rows where result and messages say enough; the test checks for that before
    // calling it.
    std::function<void(const ItemTable&)> check;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// LoadRow. Without it a failing row would be printed as raw bytes rather than by name.
void PrintTo(const LoadRow& row, std::ostream* os) {
    *os << row.name;
}

// The last of the lines must end with a newline, because the [INCLUDE] header is joined directly
// to it.
std::string setup(const std::string& lines) {
    return "[SETUP]\n" + lines + kInclude;
}

// Uses EXPECT because the fatal ASSERT forms return without a value and so compile only in
// functions returning void.
const UnlockItem& only(const ItemTable& t) {
    EXPECT_EQ(t.size(), 1u);
    return t.items().front();
}

std::vector<LoadRow> rows() {
    // Used for both parts of the path in the "source too long" row, which makes 1 + 270 + 1 + 270
    // = 542 characters.
    std::string longName(270, 'a');
    // The early rows settle when a load stops. A missing [VERSION] counts like VER = 1, while 2
    // and x are both refused. The unreadable script passes its length, 8, so that the NUL after
    // the seven characters of [SETUP] becomes part of the file; without the length the string
    // would end before it. @NOSUCH.DAT gives a message of its own and then the one for no items,
    // but @SYSTEMX, which begins like @SYSTEM, gives just the second.
    return {
        {"no script", std::nullopt, {}, 0, {kStrNoScript}, {}},
        {"version absent", setup("Prog, no, no, P.EXE\n"), {{"product/P.EXE", "x"}}, 1, {}, {}},
        {"version 1",
         "[VERSION]\nVER = 1\n" + setup("Prog, no, no, P.EXE\n"),
         {{"product/P.EXE", "x"}},
         1,
         {},
         {}},
        {"version 2", "[VERSION]\nVER = 2\n" + setup("Prog, no, no, P.EXE\n"), {}, 0, {kStrBadVersion}, {}},
        {"version x", "[VERSION]\nVER = x\n" + setup("Prog, no, no, P.EXE\n"), {}, 0, {kStrBadVersion}, {}},
        {"unreadable script", std::string("[SETUP]\0", 8), {}, 0, {kStrScriptLoad}, {}},
        {"no setup section", std::string(kInclude), {}, 0, {kStrSetupNoLines}, {}},
        {"unknown special", setup("Odd, no, no, @NOSUCH.DAT\n"), {}, 0, {kStrBadSpecial, kStrNoItems}, {}},
        {"system-like special", setup("Odd, no, no, @SYSTEMX\n"), {}, 0, {kStrNoItems}, {}},
        {"no include section",
         "[SETUP]\nProg, no, no, P.EXE\n",
         {{"product/P.EXE", "x"}},
         0,
         {kStrIncludeMissing, kStrInclude},
         {}},
        {"empty include section",
         "[SETUP]\nProg, no, no, P.EXE\n[INCLUDE]\n; none\n",
         {{"product/P.EXE", "x"}},
         0,
         {kStrIncludeMissing, kStrInclude},
         {}},
        {"file found nowhere",
         setup("Gone, yes, no, GONE.EXE\n"),
         {},
         1,
         {},
         [](const ItemTable& t) {
             // The load succeeds although the file is in none of the folders searched. The item
             // stays in the table with both paths empty, and the "yes" in its second field still
             // makes it required.
             const auto& i = only(t);
             EXPECT_TRUE(i.unavailable());
             EXPECT_EQ(i.source, "");
             EXPECT_EQ(i.destination, "");
             EXPECT_TRUE(i.required());
         }},
        {"CONFIG.SYS missing",
         setup("Saved, no, no, @CONFIG.SYS\n"),
         {},
         1,
         {},
         [](const ItemTable& t) {
             const auto& i = only(t);
             EXPECT_TRUE(i.unavailable());
             // This id goes with the spelling in the script. The next row writes the same name in
             // lower case and gets 10680 instead.
             EXPECT_EQ(i.helpId, 10480u);
         }},
        {"CONFIG.SYS present in another case",
         setup("Saved, no, no, @config.sys\n"),
         {{"boot/Config.Sys", "FILES=30\r\n"}},
         1,
         {},
         [](const ItemTable& t) {
             const auto& i = only(t);
             EXPECT_FALSE(i.unavailable());
             // Once the file is found the item is an ordinary copy, no longer a special one. It
             // goes to the disk as CONFIG.SAV, which leaves the name CONFIG.SYS free there.
             EXPECT_FALSE(i.has(kItemSpecial));
             EXPECT_EQ(i.destination, "CONFIG.SAV");
             // The source has the spelling found on the disk, not the lower case of the script.
             EXPECT_EQ(fs::path(i.source).filename(), "Config.Sys");
             // FILES=30 is 8 characters, and CR and LF bring it to 10.
             EXPECT_EQ(i.size, 10u);
             EXPECT_EQ(i.helpId, 10680u);  // the known-item table is case-sensitive
         }},
        {"trimming",
         setup("\"x\", no, no, A.EXE\n\"\", no, no, A.EXE\n  \"x\" , no, no, A.EXE\n"),
         {{"product/A.EXE", "a"}},
         1,
         {},
         [](const ItemTable& t) {
             // A fatal check, since the lines below index the table and must not run on a shorter
             // one.
             ASSERT_EQ(t.size(), 3u);
             EXPECT_EQ(t.items()[0].description, "x");
             // A pair of quotes with nothing between them is not taken off, so the description is
             // two characters long and not empty.
             EXPECT_EQ(t.items()[1].description, "\"\"");
             // Quotes are taken off before the leading blanks: a quoted value after blanks keeps them.
             EXPECT_EQ(t.items()[2].description, "\"x\"");
         }},
        {"EXE falls back to COM",
         setup("Mouse, no, no, MOUSE.EXE\n"),
         {{"windows/command/mouse.com", "mm"}},
         1,
         {},
         [](const ItemTable& t) {
             // No MOUSE.EXE exists, so the search goes on to the same name with COM and finds it
             // in windows/command, again without regard to case.
             const auto& i = only(t);
             EXPECT_FALSE(i.unavailable());
             EXPECT_EQ(i.destination, "mouse.com");
             EXPECT_EQ(i.size, 2u);
         }},
        {"found only in another case",
         setup("Prog, no, no, Brevoss.Exe\n"),
         {{"product/BREVOSS.EXE", "bbb"}},
         1,
         {},
         [](const ItemTable& t) {
             const auto& i = only(t);
             // The destination takes its spelling from the disk, but the known-item lookup uses
             // the script's. Brevoss.Exe therefore gets the default help id and no first pass,
             // while BREVOSS.EXE in the next row gets firstPass 1.
             EXPECT_EQ(i.destination, "BREVOSS.EXE");
             EXPECT_EQ(i.helpId, 10680u);
             EXPECT_EQ(i.firstPass, 0u);
         }},
        {"known items as written",
         setup("A, no, no, QRP.EXE\nB, no, no, qrp.exe\nC, no, no, BREVOSS.EXE\n"),
         {{"product/QRP.EXE", "q"}, {"product/BREVOSS.EXE", "b"}},
         1,
         {},
         [](const ItemTable& t) {
             // Lines A and B lead to the same file and still give two items: duplicates are not
             // merged. Only the exact spelling QRP.EXE picks up the known item's help id and
             // emergency mark.
             ASSERT_EQ(t.size(), 3u);
             EXPECT_EQ(t.items()[0].helpId, 10450u);
             EXPECT_EQ(t.items()[0].emergency, 1u);
             EXPECT_EQ(t.items()[1].helpId, 10680u);
             EXPECT_EQ(t.items()[1].emergency, 0u);
             EXPECT_EQ(t.items()[2].firstPass, 1u);
         }},
        {"path along the machine's AUTOEXEC.BAT",
         setup("Tool, no, yes, TOOL.EXE\n"),
         {{"boot/AUTOEXEC.BAT", "@echo off\r\nPATH C:\\DOS;C:\\Utils\r\n"}, {"boot/utils/tool.exe", "t"}},
         1,
         {},
         [](const ItemTable& t) {
             const auto& i = only(t);
             // PATH says C:\Utils and the folder is boot/utils: C: is mapped to the boot folder,
             // and the source keeps the disk's own case.
             EXPECT_EQ(i.source,
                       (fs::path(osv::win::MachineRoot::current().bootDir()) / "utils/tool.exe").string());
             // The "yes" in the third field of the line sets this flag.
             EXPECT_TRUE(i.has(kItemCopyEarly));
         }},
        {"boot-drive root",
         setup("Mouse, no, no, MOUSE.COM\n"),
         {{"boot/CONFIG.SYS", ""}, {"boot/MOUSE.COM", "m"}},
         1,
         {},
         [](const ItemTable& t) { EXPECT_FALSE(only(t).unavailable()); }},
        {"source too long",
         setup("Long, no, no, /" + longName + "/" + longName + "\n"),
         {},
         1,
         {},
         [](const ItemTable& t) { EXPECT_TRUE(only(t).unavailable()); }},
        {"description cut on a character boundary",
         setup(std::string(39, 'd') + "\xC3\xA9xyz, no, no, P.EXE\n"),
         {{"product/P.EXE", "x"}},
         1,
         {},
         [](const ItemTable& t) { EXPECT_EQ(only(t).description, std::string(39, 'd')); }},
        {"system boot files",
         setup("Prog, no, no, P.EXE\n"),
         {{"product/P.EXE", "x"},
          {"boot/io.sys", "iiii"},
          {"boot/MSDOS.SYS", "mmmm"},
          {"boot/COMMAND.COM", "cc"}},
         1,
         {},
         [](const ItemTable& t) {
             // One script line gives four items. The boot files found on the machine are appended
             // after the script's own, in the order IO.SYS, MSDOS.SYS, COMMAND.COM.
             ASSERT_EQ(t.size(), 4u);
             EXPECT_EQ(t.items()[1].destination, "io.sys");
             EXPECT_EQ(t.items()[1].helpId, 10650u);
             EXPECT_EQ(t.items()[2].size, 0u);  // MSDOS.SYS counts nothing
             EXPECT_EQ(t.items()[2].helpId, 10640u);
             EXPECT_EQ(t.items()[3].helpId, 10630u);
             // Starts at 1 because item 0 is P.EXE from the script, which is neither a boot file
             // nor required.
             for (std::size_t i = 1; i < 4; ++i)
                 EXPECT_TRUE(t.items()[i].has(kItemSystemBoot | kItemRequired)) << i;
         }},
        {"TLIB101.RTL starts deselected",
         setup("Lib, no, no, TLIB101.RTL\nProg, no, no, P.EXE\n"),
         {{"product/TLIB101.RTL", "l"}, {"product/P.EXE", "x"}},
         1,
         {},
         [](const ItemTable& t) {
             ASSERT_EQ(t.size(), 2u);
             // An item whose file is found normally starts selected, as P.EXE shows; this name is
             // the exception.
             EXPECT_FALSE(t.items()[0].selected());
             EXPECT_TRUE(t.items()[1].selected());
         }},
        {"generated kinds wait for their writers",
         setup("Cmos, yes, no, @CMOSINFO.DAT\nNew, no, no, @AUTOEXEC.RSC\n"),
         {},
         1,
         {},
         [](const ItemTable& t) {
             ASSERT_EQ(t.size(), 2u);
             // The provider used here has no content to give, so the item is unavailable. What
             // follows from its name, such as firstPass, is filled in all the same.
             EXPECT_TRUE(t.items()[0].unavailable());
             EXPECT_EQ(t.items()[0].firstPass, 1u);
             EXPECT_TRUE(t.items()[1].has(kItemAutoexec | kItemSpecial));
         }},
        {"registry item",
         setup("Registry, no, no, @REGISTRY\n"),
         {},
         1,
         {},
         [](const ItemTable& t) {
             const auto& i = only(t);
             EXPECT_EQ(i.specialKind, kSpecialRegistry);
             EXPECT_EQ(i.destination, "SYSTEM.DAT");
             // Compared with the function and not with a number, because the size depends on what
             // the registry holds. It is known at load time, before an export has been made.
             EXPECT_EQ(i.size, registryExportSize());
             EXPECT_GT(i.size, 0u);
         }},
    };
}

class ScriptLoad : public ::testing::TestWithParam<LoadRow> {};

// Lays out the machine in a temporary root, loads the script and compares result, messages and
// items. The checks do not stop the test, so one run of a row can show several differences.
TEST_P(ScriptLoad, GivesItsMessagesAndItems) {
    const LoadRow& row = GetParam();
    // Has to be declared before current() is asked for, so that the folders below are made in the
    // temporary tree and not on the real machine.
    osv::testing::TempRoot temp;
    const auto& root = osv::win::MachineRoot::current();
    fs::create_directories(root.productDir());
    // Without a script no file is made, which is different from an empty one. The stream is a
    // temporary and closes at the end of the statement, so the file is complete before the load
    // reads it; binary mode keeps NUL and CRLF as written.
    if (row.script) std::ofstream(root.productDir() / "TOBRINEL.INI", std::ios::binary) << *row.script;
    for (const auto& [path, content] : row.files) {
        fs::create_directories((root.dir() / path).parent_path());
        std::ofstream(root.dir() / path, std::ios::binary) << content;
    }
    EventLog log;
    ScriptedUi ui(log);
    LoggedBoxes boxes(log);
    ItemTable items;
    std::vector<IncludeEntry> includes;
    auto special = makeUnavailableSpecialItems();
    LoadContext context{items, includes, *special, ui, false, {}};
    EXPECT_EQ(loadScript(context), row.result);
    std::vector<std::string> expected;
    for (auto id : row.messages) expected.push_back("box " + loadString(id));
    EXPECT_EQ(log.events, expected);
    // The progress dialog must open and close exactly once, also in rows where the load stops
    // early.
    EXPECT_EQ(ui.opens, 1);
    EXPECT_EQ(ui.closes, 1);
    if (row.check) row.check(items);
}

// GoogleTest allows only letters, digits and underscores in these names, so "version 1" becomes
// version_1. Names that differ just in punctuation would collide. The cast is needed because
// isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Rows, ScriptLoad, ::testing::ValuesIn(rows()), [](const auto& info) {
    std::string n;
    for (char c : info.param.name) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n;
});

TEST(ScriptLoadTable, TwentySixItemsKeepTheirIdsAndListEntries) {
    osv::testing::TempRoot temp;
    const auto& root = osv::win::MachineRoot::current();
    fs::create_directories(root.productDir());
    std::string lines;
    for (int i = 0; i < 26; ++i) {
        lines += "Item " + std::to_string(i) + ", no, no, F" + std::to_string(i) + ".BIN\n";
        // File number i holds i bytes, from an empty F0.BIN to 25 bytes in F25.BIN, so the size
        // check below also proves that the items kept the order of the script.
        std::ofstream(root.productDir() / ("F" + std::to_string(i) + ".BIN")) << std::string(i, 'x');
    }
    std::ofstream(root.productDir() / "TOBRINEL.INI") << setup(lines);
    EventLog log;
    ScriptedUi ui(log);
    ItemTable items;
    std::map<std::uint32_t, std::string> list;  // what a list box following the table holds
    // Follows the table by id the way a list box would. If an id were used twice, the later
    // description would overwrite the earlier one and the comparison below would fail.
    items.setListener([&](ItemTable::Change c, const UnlockItem& i) {
        if (c == ItemTable::Change::Added)
            list[i.id] = i.description;
        else
            list.erase(i.id);
    });
    std::vector<IncludeEntry> includes;
    auto special = makeUnavailableSpecialItems();
    LoadContext context{items, includes, *special, ui, false, {}};
    ASSERT_EQ(loadScript(context), 1);
    ASSERT_EQ(items.size(), 26u);
    // at() throws for an id that was never announced, so an item appended without a notice fails
    // the test.
    for (const auto& item : items.items()) EXPECT_EQ(list.at(item.id), item.description);
    auto firstIds = std::vector<std::uint32_t>{};
    for (const auto& item : items.items()) firstIds.push_back(item.id);
    for (int i = 0; i < 26; ++i) EXPECT_EQ(items.items()[i].size, static_cast<std::uint32_t>(i));
    // A set drops duplicates: 26 entries mean 26 different ids.
    EXPECT_EQ(std::set<std::uint32_t>(firstIds.begin(), firstIds.end()).size(), 26u);
    ASSERT_EQ(includes.size(), 1u);
    EXPECT_EQ(includes[0], (IncludeEntry{"MOUSE.COM", kItemAutoexec}));
}

// Nothing but the script is put in the product folder. Its items count even when their files are
// not found, so 18 and 2 are the numbers of entries in the script and have to change along with
// it.
TEST(ScriptLoadTable, TheShippedScriptLoads) {
    osv::testing::TempRoot temp;
    const auto& root = osv::win::MachineRoot::current();
    fs::create_directories(root.productDir());
    fs::copy_file(OSV_TOBRINEL_INI, root.productDir() / "TOBRINEL.INI");
    EventLog log;
    ScriptedUi ui(log);
    LoggedBoxes boxes(log);
    ItemTable items;
    std::vector<IncludeEntry> includes;
    auto special = makeUnavailableSpecialItems();
    LoadContext context{items, includes, *special, ui, false, {}};
    ASSERT_EQ(loadScript(context), 1);
    EXPECT_TRUE(log.events.empty());
    EXPECT_EQ(items.size(), 18u);
    EXPECT_EQ(includes.size(), 2u);
}

// A cancel returns 0 just as a failed load does. What tells them apart is the event log, which
// must stay empty here.
TEST(ScriptLoadTable, ACancelStopsTheLoadWithoutAMessage) {
    osv::testing::TempRoot temp;
    const auto& root = osv::win::MachineRoot::current();
    fs::create_directories(root.productDir());
    std::ofstream(root.productDir() / "TOBRINEL.INI") << setup("A, no, no, A\nB, no, no, B\n");
    EventLog log;
    ScriptedUi ui(log);
    LoggedBoxes boxes(log);
    ui.cancelAtPoll = 1;
    ItemTable items;
    std::vector<IncludeEntry> includes;
    auto special = makeUnavailableSpecialItems();
    LoadContext context{items, includes, *special, ui, false, {}};
    EXPECT_EQ(loadScript(context), 0);
    EXPECT_TRUE(log.events.empty());
}

}  // namespace
