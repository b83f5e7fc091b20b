// The printed report's page layout, drawn on a canvas that records what is
// drawn, with fixed metrics: every character 10 units wide, lines 18 high
// (rows of 20).
#include "audit-viewer/print_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "audit-viewer/viewer_ids.h"
#include "audit-viewer/viewer_strings.h"

using namespace osv::tesslor;

namespace {

// The canvas's line height of 18 plus 2. Expected positions below are multiples of it, so
// lineHeight() is derived from it to keep the two in step.
constexpr int kRow = 20;
// Header and headings take four rows; five rows fit below them.
constexpr PageRect kFiveRows{0, 0, 1000, 4 * kRow + 5 * kRow + 1};

struct Text {
    int x, y;
    std::string text;
};
struct Line {
    int x1, y1, x2, y2;
};
struct Fill {
    int x, y, width, height;
};

// Everything drawn on one page, each kind in the order of the calls. Nothing relates a text to a
// line except their coordinates.
struct Page {
    std::vector<Text> texts;
    std::vector<Line> lines;
    std::vector<Fill> fills;
    std::vector<bool> transparency;

    int count(const std::string& text) const {
        return static_cast<int>(
            std::count_if(texts.begin(), texts.end(), [&](const Text& t) { return t.text == text; }));
    }
    // Gives the first match, or null when the page lacks the text. The pointer goes into `texts`,
    // so it is good only while the page is left unchanged.
    const Text* find(const std::string& text) const {
        for (const Text& t : texts)
            if (t.text == text) return &t;
        return nullptr;
    }
};

// Answers with fixed metrics and records each drawing call. Width counts bytes, so "Report" is 60
// wide, while a character of two bytes in UTF-8 would count as 20.
class RecordingCanvas : public PrintCanvas {
  public:
    int averageCharWidth() const override { return 10; }
    int textWidth(std::string_view utf8) const override { return 10 * static_cast<int>(utf8.size()); }
    int lineHeight() const override { return kRow - 2; }
    void drawText(int x, int y, std::string_view utf8) override {
        page.texts.push_back({x, y, std::string(utf8)});
    }
    void drawLine(int x1, int y1, int x2, int y2) override { page.lines.push_back({x1, y1, x2, y2}); }
    void fillLightGrey(int x, int y, int w, int h) override { page.fills.push_back({x, y, w, h}); }
    // Keeps the whole sequence of settings, so a test can see that the mode was switched back and
    // not only that it was switched on.
    void setTransparentText(bool t) override { page.transparency.push_back(t); }
    Page page;
};

// Rows "r0".."rN" in column 0, users in column 1 and a third column.
PrintTable tableOf(std::vector<std::vector<std::string>> rows,
                   std::vector<std::string> headings = {"Id", "User", "Data"}, int sorted = 1) {
    PrintTable table;
    table.headings = std::move(headings);
    table.sortedColumn = sorted;
    // Taken before the rows are moved away on the next line; afterwards the vector would be empty.
    table.rowCount = rows.size();
    // The table is copied for each run, and rowTexts with it. Sharing the rows lets all copies
    // read one set, which lives as long as any of them.
    auto shared = std::make_shared<std::vector<std::vector<std::string>>>(std::move(rows));
    table.rowTexts = [shared](std::size_t i) { return (*shared)[i]; };
    return table;
}

// Users repeat in turn: with {"A", "A", "B"} and three rows, r0 and r1 belong to A and r2 to B.
// The markers r<i> and d<i> differ in each row, so a lost or repeated row can be told.
std::vector<std::vector<std::string>> numberedRows(std::size_t n, std::vector<std::string> users = {"A"}) {
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < n; ++i)
        rows.push_back({"r" + std::to_string(i), users[i % users.size()], "d" + std::to_string(i)});
    return rows;
}

// plan[p] and pages[p] describe the same page. `rows` keeps the table's size, as the table itself
// goes into the print state.
struct PrintRun {
    std::vector<PageStart> plan;
    std::vector<Page> pages;
    int rows = 0;
    int texts(const std::string& text) const {
        int n = 0;
        for (const Page& p : pages) n += p.count(text);
        return n;
    }
};

// Plans the whole job, then draws each planned page on a canvas of its own. The plan must come
// first, since printPage takes an index into it. The metrics canvas is declared before the state
// that receives it, so it outlives that state.
PrintRun printAll(PrintTable table, PrintOptions options, std::vector<int> widths, PageRect rect,
                  bool preview) {
    RecordingCanvas metrics;
    PrintRun run;
    // Read before the table is moved into the state.
    run.rows = static_cast<int>(table.rowCount);
    PrintState state(std::move(table), std::move(options), std::move(widths), metrics);
    RecordingCanvas measuring;
    run.plan = state.plan(measuring, rect, preview);
    for (std::size_t p = 0; p < run.plan.size(); ++p) {
        RecordingCanvas canvas;
        state.printPage(canvas, rect, p);
        run.pages.push_back(canvas.page);
    }
    return run;
}

// Every test starts from the header "Report" and default settings, so a case shows just the
// options it changes.
PrintOptions optionsWith(std::function<void(PrintOptions&)> set) {
    PrintOptions o;
    o.header = "Report";
    set(o);
    return o;
}

// Each row marker "r<i>" exactly `times` times over the run.
void expectEachRow(const PrintRun& run, int times) {
    // Stops at the first wrong row, so one lost page does not bring a message for each row on it.
    // The assertion leaves only this helper; the calling test goes on.
    for (int i = 0; i < run.rows; ++i) ASSERT_EQ(run.texts("r" + std::to_string(i)), times) << "r" << i;
}

// Every subtotal and "Found" text of a run, in drawing order.
std::vector<std::string> totals(const PrintRun& run) {
    // Catches both forms, "Sub Total: 2" between rows and "2 Found" in a report of subtotals only,
    // page by page.
    std::vector<std::string> out;
    for (const Page& p : run.pages)
        for (const Text& t : p.texts)
            if (t.text.starts_with("Sub Total:") || t.text.ends_with(" Found")) out.push_back(t.text);
    return out;
}

// Runs a table of layouts, each with the number of pages it must plan and a check of what was
// drawn. With 1000 units of width and five rows a page, twelve rows of three narrow columns make 5
// + 5 + 2, three pages.
TEST(PrintLayoutTest, PagesOfTheEdgeCases) {
    const std::vector<int> narrow = {100, 100, 100};
    struct Case {
        const char* name;
        PrintTable table;
        PrintOptions options;
        std::vector<int> widths;
        PageRect rect;
        bool preview;
        std::size_t pages;
        std::function<void(const PrintRun&)> check;
    };
    const Case cases[] = {
        {"rows fit the width: pages of five rows", tableOf(numberedRows(12)), optionsWith([](auto&) {}),
         narrow, kFiveRows, false, 3,
         [](const PrintRun& run) {
             expectEachRow(run, 1);
             for (const Page& p : run.pages) {
                 EXPECT_EQ(p.count("Report"), 1);
                 EXPECT_EQ(p.count("Id"), 1);
                 EXPECT_EQ(p.count("Data"), 1);
             }
             EXPECT_EQ(run.plan[1].firstRow, 5u);
             EXPECT_EQ(run.plan[2].firstRow, 10u);
             // Rows in order down the page, below the headings.
             EXPECT_EQ(run.pages[0].find("r0")->y, 4 * kRow + 1);
             // Rows begin at 80, below the four heading rows; r4 is four rows further at 160, and
             // text starts 1 unit inside its row.
             EXPECT_EQ(run.pages[0].find("r4")->y, 8 * kRow + 1);
             // The header centred.
             EXPECT_EQ(run.pages[0].find("Report")->x, 500 - 30);
         }},
        {"wider than the paper: bands, first columns first",
         tableOf(numberedRows(7)),
         optionsWith([](auto&) {}),
         {400, 400, 400},
         kFiveRows,
         false,
         4,
         [](const PrintRun& run) {
             // Two columns on the band's first page, the third on its second.
             const std::vector<std::size_t> firstColumns = {0, 2, 0, 2};
             // Columns end at 400, 800 and 1200 on paper 1000 wide, so the third needs a page of
             // its own. All columns of rows 0 to 4 come before row 5: two bands of two pages make
             // four.
             const std::vector<std::size_t> firstRows = {0, 0, 5, 5};
             for (std::size_t p = 0; p < 4; ++p) {
                 EXPECT_EQ(run.plan[p].firstColumn, firstColumns[p]) << p;
                 EXPECT_EQ(run.plan[p].firstRow, firstRows[p]) << p;
             }
             expectEachRow(run, 1);
             for (int i = 0; i < 7; ++i) EXPECT_EQ(run.texts("d" + std::to_string(i)), 1);
             EXPECT_EQ(run.pages[1].count("Data"), 1);
             EXPECT_EQ(run.pages[1].count("Id"), 0);
             // The third column starts again at the left edge, with its text 15 units in, instead
             // of keeping its place after the first two.
             EXPECT_EQ(run.pages[1].find("Data")->x, 15);
         }},
        {"subtotals on users A, A, B", tableOf(numberedRows(3, {"A", "A", "B"})),
         optionsWith([](auto& o) { o.subtotal = true; }), narrow, kFiveRows, false, 1,
         [](const PrintRun& run) {
             // A group is a run of rows with the same text in the sorted column: two of A, then
             // one of B. The last group gets its subtotal too, though no further row follows to
             // end it.
             EXPECT_EQ(totals(run), (std::vector<std::string>{"Sub Total: 2", "Sub Total: 1"}));
             const Page& p = run.pages[0];
             EXPECT_LT(p.find("r1")->y, p.find("Sub Total: 2")->y);
             EXPECT_LT(p.find("Sub Total: 2")->y, p.find("r2")->y);
             EXPECT_LT(p.find("r2")->y, p.find("Sub Total: 1")->y);
             // Under the sorted column.
             EXPECT_EQ(p.find("Sub Total: 2")->x, 15 + 100);
         }},
        {"only subtotals", tableOf(numberedRows(3, {"A", "A", "B"})),
         optionsWith([](auto& o) { o.subtotal = o.onlySubtotals = true; }), narrow, kFiveRows, false, 1,
         [](const PrintRun& run) {
             const Page& p = run.pages[0];
             EXPECT_EQ(totals(run), (std::vector<std::string>{"2 Found", "1 Found"}));
             // Asserted because the next line reads through both pointers.
             ASSERT_TRUE(p.find("User") && p.find("Quantity"));
             EXPECT_EQ(p.find("Quantity")->x, p.find("User")->x + 100);
             EXPECT_EQ(p.count("Id"), 0);
             expectEachRow(run, 0);
             // Name and count share one line, so each group takes a single row on the paper.
             EXPECT_EQ(p.find("2 Found")->y, p.find("A")->y);
             EXPECT_EQ(p.find("1 Found")->y, p.find("B")->y);
             EXPECT_EQ(p.find("1 Found")->x, 15 + 100);
         }},
        {"grid off, shading on: only the heading row boxed", tableOf(numberedRows(3)),
         optionsWith([](auto& o) { o.shading = true; }), narrow, kFiveRows, false, 1,
         [](const PrintRun& run) {
             const Page& p = run.pages[0];
             // One grey box for each of the three headings and none behind the rows.
             ASSERT_EQ(p.fills.size(), 3u);
             for (const Fill& f : p.fills) EXPECT_EQ(f.y, 2 * kRow);
             for (const Line& l : p.lines) {
                 EXPECT_GE(std::min(l.y1, l.y2), 2 * kRow);
                 // The heading row runs from 40 to 60, and its lower border may lie 1 unit
                 // further. Any line beyond that would be a grid the options did not ask for.
                 EXPECT_LE(std::max(l.y1, l.y2), 3 * kRow + 1);
             }
             // Transparent text lets the grey show behind the headings; it is switched off again
             // afterwards, so the rows are drawn in the normal mode.
             EXPECT_EQ(p.transparency, (std::vector<bool>{true, false}));
         }},
        {"grid on, shading off: a line over each row, no grey", tableOf(numberedRows(3)),
         optionsWith([](auto& o) { o.gridLines = true; }), narrow, kFiveRows, false, 1,
         [](const PrintRun& run) {
             const Page& p = run.pages[0];
             EXPECT_TRUE(p.fills.empty());
             // Three rows need four lines: one above each, at 80, 100 and 120, and a closing one
             // at 140. They end at 300, the sum of the three column widths.
             for (int y : {4 * kRow, 5 * kRow, 6 * kRow, 7 * kRow})
                 EXPECT_TRUE(std::any_of(p.lines.begin(), p.lines.end(), [&](const Line& l) {
                     return l.y1 == y && l.y2 == y && l.x2 == 300;
                 })) << y;
         }},
        {"preview settings", tableOf(numberedRows(3)), previewOptions(), narrow, kFiveRows, true, 1,
         [](const PrintRun& run) {
             const Page& p = run.pages[0];
             // The preview takes its header from the string resource, not from the "Report" of the
             // other cases.
             EXPECT_EQ(p.count(loadString(kIdsPrintHeader)), 1);
             EXPECT_EQ(p.fills.size(), 3u);
             EXPECT_FALSE(p.lines.empty());
             EXPECT_TRUE(totals(run).empty());
         }},
        {"an empty report prints no page", tableOf({}), optionsWith([](auto&) {}), narrow, kFiveRows, false,
         0, [](const PrintRun&) {}},
        {"an empty report previews one page", tableOf({}), previewOptions(), narrow, kFiveRows, true, 1,
         [](const PrintRun& run) {
             const Page& p = run.pages[0];
             EXPECT_EQ(p.count(loadString(kIdsPrintHeader)), 1);
             // A preview without rows still has something to show, the header and the headings,
             // while printing the same table gives no page at all.
             EXPECT_EQ(p.count("User"), 1);
             // The closing line under the headings.
             EXPECT_TRUE(std::any_of(p.lines.begin(), p.lines.end(),
                                     [](const Line& l) { return l.y1 == 4 * kRow && l.y2 == 4 * kRow; }));
         }},
        {"a column wider than the page takes a page of its own",
         tableOf(numberedRows(3)),
         optionsWith([](auto&) {}),
         {100, 5000, 100},
         kFiveRows,
         false,
         3,
         [](const PrintRun& run) {
             // The 5000-wide column cannot fit beside its neighbours, so each of the three columns
             // starts a page. Without the rule that a page takes at least one column, the layout
             // could never get past it.
             EXPECT_EQ(run.plan[1].firstColumn, 1u);
             EXPECT_EQ(run.plan[2].firstColumn, 2u);
             expectEachRow(run, 1);
         }},
        {"a page too short for a row takes one", tableOf(numberedRows(4)), optionsWith([](auto&) {}), narrow,
         PageRect{0, 0, 1000, 10}, false, 4, [](const PrintRun& run) { expectEachRow(run, 1); }},
        {"band pages with subtotals count each row once",
         tableOf(numberedRows(8, {"A", "A", "A", "B", "B", "C", "C", "C"})),
         optionsWith([](auto& o) { o.subtotal = true; }),
         {400, 400, 400},
         kFiveRows,
         false,
         6,
         [](const PrintRun& run) {
             // The sorted column (1) is on the first page of each band only.
             int counted = 0;
             // Adds up the numbers behind the label. Eight rows and three subtotals are eleven
             // lines, so three bands of at most five; with two pages to a band that makes six
             // pages.
             for (const std::string& t : totals(run))
                 counted += std::stoi(t.substr(std::string("Sub Total: ").size()));
             EXPECT_EQ(counted, 8);
             EXPECT_EQ(totals(run),
                       (std::vector<std::string>{"Sub Total: 3", "Sub Total: 2", "Sub Total: 3"}));
             for (std::size_t p = 0; p < run.pages.size(); ++p)
                 if (run.plan[p].firstColumn == 2) {
                     // The second page of a band repeats the same rows in another column. A
                     // subtotal there would count its group a second time.
                     for (const Text& t : run.pages[p].texts)
                         EXPECT_FALSE(t.text.starts_with("Sub Total")) << p;
                 }
         }},
    };
    for (const Case& c : cases) {
        // Adds the case's name to every failure below, those inside the check functions included.
        SCOPED_TRACE(c.name);
        const PrintRun run = printAll(c.table, c.options, c.widths, c.rect, c.preview);
        // Asserted because the checks index plan and pages by number.
        ASSERT_EQ(run.plan.size(), c.pages);
        c.check(run);
    }
}

// Any page of the plan draws the same on its own as in a run from the
// first page: a range from page 12, and pages drawn out of order.
TEST(PrintLayoutTest, PagesDrawnOnTheirOwnMatchTheRun) {
    // Group g has g % 4 + 1 rows, so the sizes run 1, 2, 3, 4 and start over: 73 rows in 30
    // groups. Sizes that do not line up with five rows a page make breaks fall inside groups.
    std::vector<std::string> users;
    for (int g = 0; g < 30; ++g)
        for (int n = 0; n <= g % 4; ++n) users.push_back("user" + std::to_string(100 + g));
    PrintOptions options = optionsWith([](auto& o) { o.subtotal = o.gridLines = true; });
    const PrintRun run =
        printAll(tableOf(numberedRows(users.size(), users)), options, {100, 100, 100}, kFiveRows, false);
    // Index 11, the twelfth page, is drawn directly below.
    ASSERT_GE(run.plan.size(), 12u);
    RecordingCanvas metrics;
    // A second state with its own plan, so nothing left from the full run can help it. Drawing
    // page 11 both first and last shows that the pages between do not change it; a group count
    // carried from one printPage call to the next would.
    PrintState state(tableOf(numberedRows(users.size(), users)), options, {100, 100, 100}, metrics);
    RecordingCanvas measuring;
    state.plan(measuring, kFiveRows, false);
    for (std::size_t p :
         {std::size_t{11}, std::size_t{3}, run.plan.size() - 1, std::size_t{0}, std::size_t{11}}) {
        RecordingCanvas canvas;
        state.printPage(canvas, kFiveRows, p);
        // Asserted so that the loop below can index both lists with one counter.
        ASSERT_EQ(canvas.page.texts.size(), run.pages[p].texts.size()) << p;
        for (std::size_t i = 0; i < canvas.page.texts.size(); ++i)
            EXPECT_EQ(canvas.page.texts[i].text, run.pages[p].texts[i].text) << "page " << p;
    }
    // Each group counted whole, wherever its page breaks fall.
    std::map<int, int> expected;
    // Sizes 1 and 2 occur 8 times each, sizes 3 and 4 occur 7 times. A group split into two counts
    // at a page break would change these numbers.
    for (int g = 0; g < 30; ++g) ++expected[g % 4 + 1];
    std::map<int, int> found;
    // Skips the 11 characters of "Sub Total: ".
    for (const std::string& t : totals(run)) ++found[std::stoi(t.substr(11))];
    EXPECT_EQ(found, expected);
}

// 70000 is more than the 65535 a 16-bit row number can hold, so a narrow counter in the layout
// would repeat or lose rows. The texts are made on demand, without storing a table.
TEST(PrintLayoutTest, SeventyThousandRowsEachPrintedOnce) {
    constexpr std::size_t kRows = 70000;
    PrintTable table;
    table.headings = {"Id", "User"};
    table.sortedColumn = 1;
    table.rowCount = kRows;
    table.rowTexts = [](std::size_t i) { return std::vector<std::string>{std::to_string(i), "u"}; };
    RecordingCanvas metrics;
    PrintState state(table, optionsWith([](auto&) {}), {100, 100}, metrics);
    RecordingCanvas measuring;
    const auto& plan = state.plan(measuring, kFiveRows, false);
    ASSERT_EQ(plan.size(), kRows / 5);
    std::vector<char> seen(kRows, 0);
    // Draws every 997th of the 14000 pages, 15 in all, from the start to near the end. That is
    // enough to meet row numbers beyond 65535 without drawing the whole report.
    for (std::size_t p = 0; p < plan.size(); p += 997) {
        RecordingCanvas canvas;
        state.printPage(canvas, kFiveRows, p);
        // Texts at 15 are those of the first column, where each row prints its own number; the
        // heading "Id" stands there too and is left out.
        for (const Text& t : canvas.page.texts)
            if (t.x == 15 && t.text != "Id") ++seen[std::stoul(t.text)];
    }
    // The last page starts at row 69995, so the plan ends exactly with the last row.
    EXPECT_EQ(plan.back().firstRow, kRows - 5);
    // Visits the same sampled pages again: each of their five rows must have been seen once.
    for (std::size_t p = 0; p < plan.size(); p += 997)
        for (std::size_t r = plan[p].firstRow; r < plan[p].firstRow + 5; ++r) EXPECT_EQ(seen[r], 1) << r;
}

// The columns end at 300, 600, 900 and 2900 when counted from the first. A right edge of 900
// leaves column 2 out and 901 takes it in, since a column must end before the edge. The starting
// column is the least that is returned, even when it is too wide, so a page cannot be left without
// a column.
TEST(PrintLayoutTest, LastFittingColumn) {
    RecordingCanvas metrics;
    PrintState state(tableOf({}, {"a", "b", "c", "d"}), {}, {300, 300, 300, 2000}, metrics);
    struct Case {
        std::size_t first;
        int right;
        std::size_t last;
    };
    const Case cases[] = {
        {0, 1000, 2}, {0, 900, 1},                // reaching the edge does not fit
        {0, 901, 2},  {1, 700, 2}, {3, 1000, 3},  // too wide: the page takes it anyway
        {0, 100, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(state.lastFittingColumn(c.first, 0, c.right), c.last) << c.first << " " << c.right;
}

// The limit counts characters, not bytes. The header has 80 characters in 82 bytes; 79 characters
// are 80 bytes, whereas a cut at 79 bytes would split the first "é". The shortened text shows in
// options() with nothing planned or drawn yet.
TEST(PrintLayoutTest, HeaderKeepsSeventyNineCharacters) {
    RecordingCanvas metrics;
    PrintOptions options;
    options.header = std::string(78, 'x') + "éé";
    PrintState state(tableOf({}), options, {}, metrics);
    EXPECT_EQ(state.options().header, std::string(78, 'x') + "é");
}

}  // namespace
