// The seams tests answer (file dialogs, help, beeps), help topics and the
// string-table message boxes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/ui/beep_seam.h"
#include "platform/ui/file_dialog_seam.h"
#include "platform/ui/help_topics.h"
#include "platform/ui/message_by_id.h"
#include "platform/ui/reentrancy_guard.h"
#include "platform/win/machine_root.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "platform/win/testing/temp_root.h"

using namespace osv::ui;
namespace fs = std::filesystem;

namespace {

// A filter string is a run of name and pattern fields split by single bars, and the doubled bar at
// the end closes the list without adding an empty filter.
TEST(FileDialogSeam, FiltersParseAsTheStringTablesWriteThem) {
    auto f = parseFileFilter("Field Files|*.fld||");
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].name, "Field Files");
    EXPECT_EQ(f[0].patterns, (std::vector<std::string>{"*.fld"}));

    // Semicolons split one pattern field into several patterns, so this string gives two filters
    // and the first of them holds both *.csv and *.txt.
    f = parseFileFilter("CSV (Comma Delimited)|*.csv;*.txt|All Files|*.*||");
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].patterns, (std::vector<std::string>{"*.csv", "*.txt"}));
    EXPECT_EQ(f[1].name, "All Files");

    // A name with no pattern field after it is dropped instead of becoming a filter that matches
    // nothing. In "A|*.a|B" the pair A is kept and the lone B is not, which leaves one filter.
    EXPECT_TRUE(parseFileFilter("").empty());
    EXPECT_TRUE(parseFileFilter("Name without patterns").empty());
    EXPECT_EQ(parseFileFilter("A|*.a|B").size(), 1u);
}

TEST(FileDialogSeam, DefaultExtensionOnlyWhenTheNameHasNone) {
    EXPECT_EQ(withDefaultExtension("/tmp/fields", "fld"), "/tmp/fields.fld");
    EXPECT_EQ(withDefaultExtension("/tmp/fields.txt", "fld"), "/tmp/fields.txt");
    // Only the last path component is searched for an extension. The dot in v1.2 belongs to a
    // folder, so .fld is still added.
    EXPECT_EQ(withDefaultExtension("/tmp/v1.2/fields", "fld"), "/tmp/v1.2/fields.fld");
    // The leading dot of a hidden file's name does not count as the start of an extension.
    EXPECT_EQ(withDefaultExtension("/tmp/.hidden", "fld"), "/tmp/.hidden.fld");
    // An empty default adds nothing, not even a trailing dot.
    EXPECT_EQ(withDefaultExtension("/tmp/fields", ""), "/tmp/fields");
}

TEST(FileDialogSeam, WithoutAHandlerADialogIsCancelledAndAHandlerAnswers) {
    FileDialogRequest r;
    r.kind = FileDialogRequest::Kind::Save;
    r.title = "Save";
    // With no handler installed the result is an empty optional, the same answer a cancelled
    // dialog gives.
    EXPECT_FALSE(runFileDialog(r));
    std::vector<FileDialogRequest> seen;
    // The setter hands back the handler it replaces. This one captures a local by reference, so
    // the old one has to go back before the test returns.
    auto old = setFileDialogHandler([&](const FileDialogRequest& q) -> std::optional<std::string> {
        seen.push_back(q);
        return "/tmp/x.fld";
    });
    EXPECT_EQ(runFileDialog(r), "/tmp/x.fld");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, FileDialogRequest::Kind::Save);
    setFileDialogHandler(old);
    EXPECT_FALSE(runFileDialog(r));
}

TEST(BeepSeam, BeepsReachTheHandler) {
    beep();  // no handler: nothing happens
    std::vector<std::uint32_t> beeps;
    auto old = setBeepHandler([&](std::uint32_t k) { beeps.push_back(k); });
    beep();
    beep(0x30);
    setBeepHandler(old);
    // The first entry comes from beep() without an argument, which passes 0. The beep made before
    // the handler was installed is not in the list.
    EXPECT_EQ(beeps, (std::vector<std::uint32_t>{0, 0x30}));
}

TEST(HelpTopics, ControlsMapToTheirTopics) {
    // Each pair is the control id, then the topic id. The two may differ, as for control 1098,
    // which opens topic 1052.
    static constexpr HelpPair kPairs[] = {{1051, 1051}, {1098, 1052}, {4118, 3106}};
    HelpTopics topics(kPairs);
    EXPECT_EQ(topics.topicFor(1098), 1052u);
    EXPECT_EQ(topics.topicFor(4118), 3106u);
    EXPECT_FALSE(topics.topicFor(7));
    EXPECT_TRUE(HelpTopics().empty());
}

TEST(HelpTopics, PagesLieInTheProgramsHelpFolder) {
    // The page is named after the topic, 3106, and not after the control, 4118, that asked for it.
    HelpRequest topic{"mirka", HelpKind::Topic, 3106, 4118};
    EXPECT_EQ(helpPagePath("/opt/osv", topic), fs::path("/opt/osv/help/mirka/3106.html"));
    HelpRequest contents{"tesslor", HelpKind::Contents, 0, 0};
    EXPECT_EQ(helpPagePath("/opt/osv", contents), fs::path("/opt/osv/help/tesslor/index.html"));
}

TEST(HelpTopics, ProductFolderComesFromTheRegistryElseTheMachineRoot) {
    osv::testing::TempRoot root;
    // No Directory value is set yet, so the folder falls back to the machine root. Once the value
    // is written below, it wins.
    EXPECT_EQ(productFolder(), osv::win::MachineRoot::current().productDir());
    auto key = osv::win::Registry::create(osv::win::RegRoot::LocalMachine, "SOFTWARE\\Quenlark\\Ostrival");
    key.writeString("Directory", "/opt/ostrival");
    EXPECT_EQ(productFolder(), fs::path("/opt/ostrival"));
}

TEST(HelpTopics, AMissingPageOrABadProgramNameStartsNothing) {
    osv::testing::TempRoot root;
    // This call has to come before the folders are made: a missing help folder reports path not
    // found, a missing page inside an existing one reports file not found.
    EXPECT_EQ(openHelpPage({"mirka", HelpKind::Topic, 100, 0}), osv::win::kErrorPathNotFound);
    fs::create_directories(productFolder() / "help" / "mirka");
    EXPECT_EQ(openHelpPage({"mirka", HelpKind::Topic, 100, 0}), osv::win::kErrorFileNotFound);
    // Names that are empty or would climb out of the help folder give the same error as a missing
    // page, so callers can't tell these cases apart by the code.
    EXPECT_EQ(openHelpPage({"../etc", HelpKind::Topic, 100, 0}), osv::win::kErrorFileNotFound);
    EXPECT_EQ(openHelpPage({"", HelpKind::Contents, 0, 0}), osv::win::kErrorFileNotFound);
}

TEST(HelpTopics, RequestsReachTheInstalledHandler) {
    std::vector<HelpRequest> seen;
    auto old = setHelpHandler([&](const HelpRequest& r) { seen.push_back(r); });
    showHelp({"mirka", HelpKind::Topic, 100, 0});
    // The old handler goes back before the ASSERT below, which returns from the test when it fails
    // and would leave a handler pointing at a dead local.
    setHelpHandler(old);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].topic, 100u);
}

TEST(MessageById, TextAndCaptionComeFromTheTable) {
    // The table text holds one string per line: the id, a tab, then the text.
    osv::win::StringTable strings("11300\tTavisk Ostrival\n11329\tUnable to update configuration.\n");
    osv::testing::ScriptedMessageBoxes boxes{osv::win::kIdCancel};
    // The text id comes before the caption id. The result is the Cancel answer scripted above,
    // passed through unchanged.
    EXPECT_EQ(messageBoxById(strings, 11329, 11300, osv::win::kMbOkCancel | osv::win::kMbIconExclamation),
              osv::win::kIdCancel);
    auto shown = boxes.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Unable to update configuration.");
    EXPECT_EQ(shown[0].caption, "Tavisk Ostrival");
    EXPECT_EQ(shown[0].style, osv::win::kMbOkCancel | osv::win::kMbIconExclamation);
}

TEST(ReentrancyGuard, OnlyTheOutermostEntryHoldsIt) {
    ReentrancyGuard g;
    {
        ReentrancyGuard::Entry outer(g);
        EXPECT_TRUE(outer.entered());
        EXPECT_TRUE(g.busy());
        {
            // The inner entry is refused but still runs its destructor at the end of this block,
            // which is where it could wrongly clear the busy state.
            ReentrancyGuard::Entry inner(g);
            EXPECT_FALSE(inner.entered());
        }
        EXPECT_TRUE(g.busy()) << "the inner entry must not release the outer one";
    }
    EXPECT_FALSE(g.busy());
}

}  // namespace
