// Titles, command texts, mnemonics and reading order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/command_table.h"
#include "platform/ui/document_placement.h"
#include "platform/ui/frame_title.h"
#include "platform/ui/mnemonic.h"
#include "platform/ui/reading_order.h"

using namespace osv::ui;

namespace {

// The application name comes first and the document is joined with " - "; without a document no
// separator is left behind.
TEST(FrameTitle, AppTitleThenActiveDocument) {
    EXPECT_EQ(frameTitle("Ostrival Audit Viewer", ""), "Ostrival Audit Viewer");
    EXPECT_EQ(frameTitle("Ostrival Audit Viewer", "Audit2"), "Ostrival Audit Viewer - Audit2");
    // The arguments are the document name, the window's number and how many windows show the
    // document. The number is added only when there is more than one, so (2, 3) gives ":2" and (1,
    // 1) gives the bare name.
    EXPECT_EQ(childTitle("Audit1", 1, 1), "Audit1");
    EXPECT_EQ(childTitle("Audit1", 2, 3), "Audit1:2");
    UntitledNames names("Audit");
    EXPECT_EQ(names.next(), "Audit1");
    EXPECT_EQ(names.next(), "Audit2");
}

TEST(DocumentPlacement, CascadesInsideTheAreaAtAUsefulSize) {
    // The cascade has four places, so three steps of room are kept free: 760 - 3 * 24 = 688 and
    // 440 - 3 * 24 = 368. With 9 documents open, 9 % 4 = 1 gives the second place, at 24. The 200
    // by 120 area uses steps of 16 and 10 instead, which leaves 200 - 48 = 152 and 120 - 30 = 90.
    // Negative sizes, counts and steps are taken as 0.
    const struct {
        int width, height, open, step;
        DocumentPlace place;
    } rows[] = {
        {760, 440, 0, 24, {0, 0, 688, 368}},    // the first: the area less the cascade's room
        {760, 440, 1, 24, {24, 24, 688, 368}},  // each next one a title bar lower
        {760, 440, 3, 24, {72, 72, 688, 368}},  // the last place still ends at the area's edge
        {760, 440, 4, 24, {0, 0, 688, 368}},    // then the corner again
        {760, 440, 9, 24, {24, 24, 688, 368}},
        {200, 120, 2, 24, {32, 20, 152, 90}},  // a small area: smaller steps
        {0, 0, 1, 24, {0, 0, 0, 0}},
        {-5, 300, -1, -3, {0, 0, 0, 300}},
    };
    for (const auto& r : rows) {
        const DocumentPlace p = placeNewDocument(r.width, r.height, r.open, r.step);
        EXPECT_EQ(p, r.place) << r.width << "x" << r.height << " open " << r.open;
        // A negative area counts as 0 in these limits, since the place returned for it has no
        // width.
        EXPECT_LE(p.x + p.width, std::max(r.width, 0));
        EXPECT_LE(p.y + p.height, std::max(r.height, 0));
        // This is width >= 3/4 of the area written without division, so nothing is lost to
        // rounding: 152 * 4 = 608 against 200 * 3 = 600.
        EXPECT_GE(p.width * 4, std::max(r.width, 0) * 3) << "less than three quarters wide";
    }
}

TEST(CommandTable, TextsSplitIntoTheirParts) {
    // A tab parts the menu label from its key text, and a newline parts the status text from the
    // tip. If the separator is missing, the second part is empty.
    EXPECT_EQ(menuLabel("&Refresh\tF5"), "&Refresh");
    EXPECT_EQ(menuKeyText("&Refresh\tF5"), "F5");
    EXPECT_EQ(menuKeyText("Clear &Log"), "");
    EXPECT_EQ(promptStatusText("Refresh Audit report\nRefresh"), "Refresh Audit report");
    EXPECT_EQ(promptTipText("Refresh Audit report\nRefresh"), "Refresh");
    EXPECT_EQ(promptTipText("No tip"), "");
}

TEST(CommandTable, RowsByIdWithEnableRulesAndKeys) {
    // The rule below captures this flag by reference and is asked again on each isEnabled call, so
    // changing the flag takes effect without touching the table.
    bool clearAllowed = false;
    // A row holds the id, menu text, prompt, key and enable rule. A row with an empty rule is
    // enabled.
    CommandTable t({
        {32783, "&Refresh\tF5", "Refresh Audit report\nRefresh", "F5", {}},
        {32784, "Clear &Log", "Clear Audit log\nClear", "", [&] { return clearAllowed; }},
    });
    EXPECT_TRUE(t.isEnabled(32783));
    EXPECT_FALSE(t.isEnabled(32784));
    clearAllowed = true;
    EXPECT_TRUE(t.isEnabled(32784));
    EXPECT_FALSE(t.isEnabled(1)) << "an unknown command is never enabled";
    // Key names match whatever their case, so "f5" finds the row written as "F5".
    EXPECT_EQ(t.commandForKey("f5"), 32783u);
    // An empty key must not find the Clear Log row, whose own key text is empty.
    EXPECT_FALSE(t.commandForKey(""));
    // Adding an id that is already there replaces its row, so the count stays at 2.
    t.add({32783, "&Reload", "", "Ctrl+R", {}});
    EXPECT_EQ(t.rows().size(), 2u);
    EXPECT_EQ(t.find(32783)->menuText, "&Reload");
}

TEST(Mnemonic, FindsTheMarkedCharacter) {
    struct Case {
        const char* caption;
        char32_t mnemonic;  // 0: none
        const char* shown;
    };
    // A doubled ampersand is read as one literal ampersand before a single one is taken as a mark,
    // which is why "A && &B" marks b. An ampersand at the very end marks nothing and is dropped.
    // The two UTF-8 bytes \xc3\x84 count as one character, U+00C4.
    const Case cases[] = {
        {"&Apply", U'a', "Apply"},
        {"Cl&ear All", U'e', "Clear All"},
        {"Salt && Pepper", 0, "Salt & Pepper"},
        {"A && &B", U'b', "A & B"},
        {"No mnemonic", 0, "No mnemonic"},
        {"Trailing &", 0, "Trailing "},
        {"&\xc3\x84nderung", U'\u00c4', "\xc3\x84nderung"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        auto m = mnemonicOf(c.caption);
        if (c.mnemonic == 0)
            EXPECT_FALSE(m);
        else
            EXPECT_EQ(m, c.mnemonic);
        EXPECT_EQ(captionText(c.caption), c.shown);
    }
}

TEST(ReadingOrder, TopToBottomThenLeftToRight) {
    // A label and its edit on one line (edit a little lower), a check box
    // below, two buttons on the last line given right to left.
    std::vector<ControlBox> boxes{
        {10, 100, 60, 20},   // 0 check box
        {80, 12, 100, 24},   // 1 edit
        {10, 10, 60, 20},    // 2 label
        {200, 150, 70, 24},  // 3 Cancel
        {120, 150, 70, 24},  // 4 OK
    };
    // The result lists indices into boxes. Both buttons have their top at 150, so the left edge
    // decides: index 4 at 120 comes before index 3 at 200.
    EXPECT_EQ(readingOrder(boxes), (std::vector<std::size_t>{2, 1, 0, 4, 3}));
    EXPECT_TRUE(readingOrder({}).empty());
}

}  // namespace
