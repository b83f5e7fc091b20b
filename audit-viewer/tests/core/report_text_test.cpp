// The report as clipboard text and as CSV: cells, rows, quoting, and the
// files read back by another CSV reader.
#include "audit-viewer/report_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "audit-viewer/audit_table_model.h"
#include "audit-viewer/column_ids.h"
#include "audit-viewer/column_widths.h"
#include "audit-viewer/testing/audit_log_writer.h"
#include "audit-viewer/viewer_strings.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "platform/win/testing/temp_root.h"

using namespace osv::tesslor;
using namespace osv::tesslor::testing;

namespace {

using Cells = std::vector<std::string>;

std::string csvOf(const Cells& cells) {
    std::string out;
    appendCsvRow(out, cells);
    return out;
}

std::string copyOf(const Cells& cells) {
    std::string out;
    appendCopyRow(out, cells);
    return out;
}

TEST(ReportTextTest, CsvRowsQuoteEveryCellAndDoubleQuotes) {
    struct Case {
        Cells cells;
        std::string csv;
    };
    const Case cases[] = {
        {{"ann", "Logon", "Success"}, "\"ann\",\"Logon\",\"Success\",\r\n"},
        {{""}, "\"\",\r\n"},
        {{}, "\r\n"},
        {{"a,b"}, "\"a,b\",\r\n"},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\",\r\n"},
        {{"\""}, "\"\"\"\",\r\n"},
        {{"line\rend", "x\ty"}, "\"line\rend\",\"x\ty\",\r\n"},
        {{"two\r\nlines"}, "\"two\r\nlines\",\r\n"},
        {{"Zoë", "/home/émile/ärger"}, "\"Zoë\",\"/home/émile/ärger\",\r\n"},
        // Texts a spreadsheet would run as formulas.
        {{"=1+2"}, "\"'=1+2\",\r\n"},
        {{"+x", "-y", "@z"}, "\"'+x\",\"'-y\",\"'@z\",\r\n"},
        {{"\tcmd", "\rcmd"}, "\"'\tcmd\",\"'\rcmd\",\r\n"},
        {{"=\"a\""}, "\"'=\"\"a\"\"\",\r\n"},
        // Only the first character counts.
        {{"a=b", "x-1", "5/1/21"}, "\"a=b\",\"x-1\",\"5/1/21\",\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(csvOf(c.cells), c.csv) << c.csv;
}

TEST(ReportTextTest, CopyRowsJoinCellsByOneTab) {
    EXPECT_EQ(copyOf({"ann", "Logon"}), "ann\tLogon\r\n");
    EXPECT_EQ(copyOf({"one"}), "one\r\n");
    EXPECT_EQ(copyOf({"", ""}), "\t\r\n");
    // Texts are copied as shown, quotes and formulas included.
    EXPECT_EQ(copyOf({"a\"b", "=1", "Zoë"}), "a\"b\t=1\tZoë\r\n");
}

// Reads a CSV file with python3's csv module and prints each row's cells as
// hex, one row a line, cells separated by spaces ("-" for an empty cell).
std::vector<Cells> readBackWithPython(const std::string& path) {
    const std::string script =
        "import csv,sys\n"
        "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
        "    for row in csv.reader(f):\n"
        "        print(' '.join(c.encode('utf-8').hex() or '-' for c in row))\n";
    const std::string scriptPath = path + ".py";
    std::ofstream(scriptPath) << script;
    std::vector<Cells> rows;
    FILE* pipe = ::popen(("python3 " + scriptPath + " " + path).c_str(), "r");
    if (!pipe) return rows;
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    if (::pclose(pipe) != 0) return {{"python3 failed"}};
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        Cells row;
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            std::string cell;
            if (word != "-")
                for (std::size_t i = 0; i + 1 < word.size(); i += 2)
                    cell += static_cast<char>(std::stoi(word.substr(i, 2), nullptr, 16));
            row.push_back(cell);
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(ReportTextTest, AnotherCsvReaderGetsBackEveryCell) {
    if (std::system("python3 -c 'import csv' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is missing";
    osv::testing::TempRoot root;
    const std::vector<Cells> table = {
        {"ann", "Logon", "Success", "5/1/21", "8:00 AM", "", ""},
        {"a,b", "say \"hi\"", "\"", "line\rend", "x\ty", "two\r\nlines", "Zoë"},
        {"=SUM(A1)", "+1", "-1", "@x", "\tt", "\rr", "/home/émile/ärger"},
    };
    std::string csv;
    for (const Cells& row : table) appendCsvRow(csv, row);
    const std::string path = (root.dir() / "report.csv").string();
    std::ofstream(path, std::ios::binary) << csv;
    const std::vector<Cells> read = readBackWithPython(path);
    ASSERT_EQ(read.size(), table.size());
    for (std::size_t r = 0; r < table.size(); ++r) {
        // Each row ends with the empty field after the last comma; a formula
        // text carries its leading quote mark.
        Cells expected;
        for (const std::string& cell : table[r]) {
            const bool formula = !cell.empty() && std::string("=+-@\t\r").find(cell[0]) != std::string::npos;
            expected.push_back(formula ? "'" + cell : cell);
        }
        expected.push_back("");
        EXPECT_EQ(read[r], expected) << "row " << r;
    }
}

RepOptStruct everything() {
    RepOptStruct o;
    o.userName = "All Users";
    o.startDate = {1, 1, 80};
    o.endDate = {12, 31, 198};
    o.endTime = {23, 59, 59};
    o.flags = 0x1F;
    return o;
}

class ReportTextModelTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(DateTimeInit(), 1); }
    osv::testing::TempRoot root;
    osv::testing::ScriptedMessageBoxes boxes;
};

TEST_F(ReportTextModelTest, RowsInDisplayOrderColumnsInCurrentOrder) {
    {
        AuditLogWriter w;
        w.at({2021, 5, 1, 8, 0, 0});
        w.logon("bob");
        w.at({2021, 5, 1, 8, 30, 0});
        w.add(27, "/home/bob/a \"b\", c");
        w.at({2021, 5, 2, 9, 5, 0});
        w.logon("ann");
        ASSERT_TRUE(w.flush());
    }
    CHvAuditDoc doc;
    const RepOptStruct options = everything();
    ASSERT_TRUE(doc.Open(&options));
    AuditTableModel model(doc);
    model.setColumns({kColumnUser, kColumnData1});
    ASSERT_TRUE(model.sortByColumnId(kColumnUser));
    ASSERT_EQ(model.rowCount(), 3);
    // ann first (sorted by user), then bob's two rows in log order.
    EXPECT_EQ(reportCsv(model),
              "\"ann\",\"\",\r\n"
              "\"bob\",\"\",\r\n"
              "\"bob\",\"/home/bob/a \"\"b\"\", c\",\r\n");
    // Selected rows are copied in display order, whatever order they were
    // picked in; none gives an empty text.
    const int picked[] = {2, 0};
    EXPECT_EQ(reportCopyText(model, picked), "ann\t\r\nbob\t/home/bob/a \"b\", c\r\n");
    EXPECT_EQ(reportCopyText(model, {}), "");
    const int all[] = {0, 1, 2};
    model.setColumns({kColumnDate, kColumnTime});
    EXPECT_EQ(reportCopyText(model, all), "5/2/21\t9:05am\r\n5/1/21\t8:00am\r\n5/1/21\t8:30am\r\n");
}

TEST_F(ReportTextModelTest, AReportWithoutRowsGivesEmptyTexts) {
    {
        AuditLogWriter w;
        w.at({2021, 5, 1, 8, 0, 0});
        w.logon("ann");
        ASSERT_TRUE(w.flush());
    }
    CHvAuditDoc doc;
    RepOptStruct options = everything();
    options.userName = "nobody";
    options.flags |= TRELMARK_REPORT_ONE_USER;
    ASSERT_TRUE(doc.Open(&options));
    AuditTableModel model(doc);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(reportCsv(model), "");
    EXPECT_EQ(reportCopyText(model, {}), "");
}

}  // namespace

namespace {

// Ten units a byte, seven the average character: widths follow the longest
// text's bytes.
class FixedMetrics : public osv::tesslor::TextMetrics {
  public:
    int averageCharWidth() const override { return 7; }
    int textWidth(std::string_view utf8) const override {
        ++calls;
        return static_cast<int>(utf8.size()) * 10;
    }
    mutable int calls = 0;
};

TEST_F(ReportTextModelTest, ColumnWidthsFitTheHeadingOrTheLongestText) {
    {
        AuditLogWriter w;
        w.at({2021, 5, 1, 8, 0, 0});
        w.logon("a-rather-long-user-name");
        w.at({2021, 5, 1, 8, 30, 0});
        w.add(27, "/x");
        ASSERT_TRUE(w.flush());
    }
    CHvAuditDoc doc;
    const RepOptStruct options = everything();
    ASSERT_TRUE(doc.Open(&options));
    ASSERT_EQ(doc.GetRecordCount(), 2u);
    FixedMetrics metrics;
    const std::uint32_t columns[] = {kColumnUser, kColumnStatus, kColumnData1};
    const std::vector<int> widths = ComputeColumnWidths(doc, columns, metrics, 3);
    // "a-rather-long-user-name" (23) beats "User Name"; "Success" (7) beats
    // "Status" (6); "Data 1"'s heading beats "/x".
    EXPECT_EQ(widths, (std::vector<int>{230 + 21, 70 + 21,
                                        10 * static_cast<int>(loadString(kColumnData1).size()) + 21}));
    // Headings and every cell, once each.
    EXPECT_EQ(metrics.calls, 3 + 2 * 3);
}

}  // namespace

namespace {

// Quick widths of ten units a byte; exact widths three units less for each
// "AV" (a kerned pair), and non-ASCII texts measured exactly only.
class KerningMetrics : public osv::tesslor::TextMetrics {
  public:
    int averageCharWidth() const override { return 7; }
    int textWidth(std::string_view utf8) const override {
        ++exactCalls;
        int pairs = 0;
        for (auto at = utf8.find("AV"); at != std::string_view::npos; at = utf8.find("AV", at + 2)) ++pairs;
        return static_cast<int>(utf8.size()) * 10 - 3 * pairs;
    }
    std::optional<int> quickWidth(std::string_view utf8) const override {
        for (unsigned char c : utf8)
            if (c >= 0x80) return std::nullopt;
        return static_cast<int>(utf8.size()) * 10;
    }
    mutable int exactCalls = 0;
};

TEST_F(ReportTextModelTest, QuickWidthsMeasureOnlyTheWidestTextsExactly) {
    struct Case {
        const char* name;
        std::vector<std::string> texts;  // Data 1 of program runs, after 200 short ones
        int width;                       // of Data 1, without the margin
    };
    const Case cases[] = {
        {"the longest text measured exactly", {"/a-rather-long-path-name.txt"}, 280},
        // Kerning makes the quickest-widest narrower than a text it beat.
        {"kerned pairs", {"/AVAVAVAVAVAVAVAVAVAVAVAVAVAVAV", "/ab-long-text-without-pairs"}, 270},
        {"a wider non-ASCII text",
         {"/ab-long-text-without-pairs", "/ärger-ärger-ärger-ärger-ärger-ärger"},
         420},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        osv::testing::TempRoot root;
        {
            AuditLogWriter w;
            w.at({2021, 5, 1, 8, 0, 0});
            w.logon("ann");
            for (int i = 0; i < 200; ++i) ASSERT_TRUE(w.add(27, "/f" + std::to_string(i % 10)));
            for (const std::string& t : c.texts) ASSERT_TRUE(w.add(27, t));
            ASSERT_TRUE(w.flush());
        }
        CHvAuditDoc doc;
        const RepOptStruct options = everything();
        ASSERT_TRUE(doc.Open(&options));
        KerningMetrics metrics;
        const std::uint32_t columns[] = {kColumnData1};
        const std::vector<int> widths = ComputeColumnWidths(doc, columns, metrics, 3);
        EXPECT_EQ(widths, std::vector<int>{c.width + 21});
        // The heading, the widest 32 by their quick widths, and the texts
        // without one; not the 200 others.
        EXPECT_LE(metrics.exactCalls, 33 + 1);
    }
}

}  // namespace
