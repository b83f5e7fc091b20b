// The report's table model: its rows, columns and texts, and sorting that
// keeps exactly the order of CompareAuditRows.
#include "audit-viewer/audit_table_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "audit-viewer/cell_text.h"
#include "audit-viewer/column_ids.h"
#include "audit-viewer/sort_keys.h"
#include "audit-viewer/testing/audit_log_writer.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "platform/win/testing/temp_root.h"
#include "platform/win/text.h"

using namespace osv::tesslor;
using namespace osv::tesslor::testing;

namespace {

// Checks a table model against a slow reference order and the sort keys against the comparisons
// they stand in for. A test writes a log into its own temporary root, opens a document over it
// with options that span 1/1/1980 to 12/31/2098, and builds the model on that document. The log
// must be written before the document opens; later records show after the document and then the
// model are reloaded. The model is judged by its row keys, which are record numbers, so ties in
// the wrong order fail as well. The two key tests need no log and run on random input from fixed
// seeds.
RepOptStruct everything() {
    RepOptStruct o;
    o.userName = "All Users";
    o.startDate = {1, 1, 80};
    o.endDate = {12, 31, 198};
    o.endTime = {23, 59, 59};
    o.flags = 0x1F;
    return o;
}

// Starts from record order and sorts stably, so records that compare equal stay in the order they
// have in the log. If record 1 sorts first and records 0 and 2 tie, the result is {1, 0, 2}; a
// model giving {1, 2, 0} fails.
std::vector<std::int32_t> expectedOrder(const CHvAuditDoc& doc, std::uint32_t column) {
    std::vector<std::int32_t> keys(doc.GetRecordCount());
    std::iota(keys.begin(), keys.end(), 0);
    std::stable_sort(keys.begin(), keys.end(),
                     [&](std::int32_t a, std::int32_t b) { return doc.CompareAuditRows(a, b, column) < 0; });
    return keys;
}

class TableModelTest : public ::testing::Test {
  protected:
    // A fatal failure here makes googletest skip the test body, so no test runs on date routines
    // that did not start.
    void SetUp() override { ASSERT_EQ(DateTimeInit(), 1); }

    // A log of `count` records with many ties in every column: few users
    // differing only in case (some beyond ASCII), codes sharing a text or
    // having none, few moments, few data texts.
    void writeTiedLog(int count, unsigned seed) {
        // Eight spellings of four names, so that a sort by user meets many ties.
        const std::vector<std::string> users = {"ann", "Ann", "ANN", "bob", "Zoë", "ZOË", "émile", "Émile"};
        const std::vector<int> codes = {5, 12, 27, 50, 8, 29, 4, 10, 38, 39, 123, 124, 125, 0, 51};
        const std::vector<std::string> texts = {"",      "a",     "A", "/Home/x", "/home/X",
                                                "ärger", "ÄRGER", "b", "\xff"};
        // The first two moments lie one minute apart across the turn of the century, and the
        // fourth is one second after the third. 9:00 on June 2 is later than 10:00 on June 1 but
        // an earlier time of day, which tells a sort by moment from one by clock time.
        const std::vector<When> moments = {{1999, 12, 31, 23, 59, 0}, {2000, 1, 1, 0, 0, 0},
                                           {2021, 6, 1, 10, 0, 0},    {2021, 6, 1, 10, 0, 1},
                                           {2021, 6, 2, 9, 0, 0},     {2021, 6, 2, 10, 0, 0}};
        // The standard fixes the output of mt19937, so a failing seed gives the same picks again.
        std::mt19937 rng(seed);
        auto pick = [&](const auto& v) { return v[rng() % v.size()]; };
        AuditLogWriter w;
        for (int i = 0; i < count; ++i) {
            w.at(pick(moments));
            const int code = pick(codes);
            // Codes 0 and 51 take a user name as their first text; this is the one place where the
            // names above enter the log.
            const std::string t1 = code == 0 || code == 51 ? pick(users) : pick(texts);
            // ASSERT macros need a function returning void. A failure ends this helper but not the
            // test that called it, which goes on with a shorter log.
            ASSERT_TRUE(w.add(code, t1, pick(texts)));
        }
        ASSERT_TRUE(w.flush());
    }

    // googletest builds a new fixture for each test, so the root and the log in it are not shared
    // between tests.
    osv::testing::TempRoot root;
    osv::testing::ScriptedMessageBoxes boxes;
};

TEST_F(TableModelTest, EverySortEqualsAStableSortByCompareAuditRows) {
    writeTiedLog(3000, 7);
    CHvAuditDoc doc;
    const RepOptStruct options = everything();
    ASSERT_TRUE(doc.Open(&options));
    ASSERT_EQ(doc.GetRecordCount(), 3000u);
    AuditTableModel model(doc);
    // One model is sorted by column after column, while the expected order starts afresh from
    // record order each time. Ties must therefore fall back to record order and not keep what the
    // previous sort left.
    for (std::uint32_t column : kDefaultColumns) {
        ASSERT_TRUE(model.sortByColumnId(column));
        EXPECT_EQ(model.rowKeys(), expectedOrder(doc, column)) << "column " << column;
        EXPECT_EQ(model.sortedColumnId(), column);
    }
    // An id that is no column sorts nothing.
    const std::vector<std::int32_t> before = model.rowKeys();
    EXPECT_FALSE(model.sortByColumnId(4096));
    EXPECT_EQ(model.rowKeys(), before);
    // Data 2 is the last of the default columns, so it was the loop's last sort; the refused id
    // must not replace it.
    EXPECT_EQ(model.sortedColumnId(), kColumnData2);
    // Descending is the reverse.
    ASSERT_TRUE(model.sortByColumnId(kColumnUser, Qt::DescendingOrder));
    // The whole vector is turned round, ties included. If ascending gives {4, 9, 2} with 4 and 9
    // equal, descending must give {2, 9, 4}; a stable descending sort would give {2, 4, 9} and
    // fail.
    std::vector<std::int32_t> reversed = expectedOrder(doc, kColumnUser);
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(model.rowKeys(), reversed);
}

TEST_F(TableModelTest, SortsEachOfSeveralLoadsByThatLoadsRecords) {
    writeTiedLog(500, 11);
    CHvAuditDoc doc;
    const RepOptStruct options = everything();
    ASSERT_TRUE(doc.Open(&options));
    AuditTableModel model(doc);
    ASSERT_TRUE(model.sortByColumnId(kColumnData1));
    // Adds to the log already there: 500 records and 400 more make the 900 rows checked below.
    writeTiedLog(400, 12);
    ASSERT_TRUE(doc.ReloadRecords());
    // The model is told after the document has its new records; it must sort them again by itself,
    // as no sort is asked for before the check.
    model.reload();
    ASSERT_EQ(model.rowCount(), 900);
    // Still sorted by Data 1, by the keys of the new load.
    EXPECT_EQ(model.rowKeys(), expectedOrder(doc, kColumnData1));
    ASSERT_TRUE(model.sortByColumnId(kColumnTime));
    EXPECT_EQ(model.rowKeys(), expectedOrder(doc, kColumnTime));
}

TEST_F(TableModelTest, EachModelSortsWithinItsOwnReport) {
    // Two reports of one log with different options: sorting one never
    // reads the other's records, whichever window last had the focus.
    writeTiedLog(800, 3);
    CHvAuditDoc all, updates;
    RepOptStruct a = everything(), u = everything();
    u.flags = TRELMARK_REPORT_UPDATES;
    ASSERT_TRUE(all.Open(&a));
    ASSERT_TRUE(updates.Open(&u));
    // If both reports held the same records, a mix-up between them could go unseen.
    ASSERT_LT(updates.GetRecordCount(), all.GetRecordCount());
    AuditTableModel modelAll(all), modelUpdates(updates);
    for (std::uint32_t column : kDefaultColumns) {
        // Both models are sorted before either is checked, so anything the second sort did to the
        // first model would show.
        ASSERT_TRUE(modelUpdates.sortByColumnId(column));
        ASSERT_TRUE(modelAll.sortByColumnId(column));
        EXPECT_EQ(modelUpdates.rowKeys(), expectedOrder(updates, column)) << column;
        EXPECT_EQ(modelAll.rowKeys(), expectedOrder(all, column)) << column;
    }
}

TEST_F(TableModelTest, TextsAreFormedOnlyForTheCellsAskedFor) {
    writeTiedLog(2000, 5);
    CHvAuditDoc doc;
    const RepOptStruct options = everything();
    ASSERT_TRUE(doc.Open(&options));
    AuditTableModel model(doc);
    // Seven sorts must leave the count of formed texts at zero, so sorting may not go through the
    // model's cell texts.
    for (std::uint32_t column : kDefaultColumns) model.sortByColumnId(column);
    EXPECT_EQ(model.textsFormed(), 0u);
    EXPECT_EQ(model.rowCount(), 2000);
    EXPECT_EQ(model.columnCount(), 7);

    const std::int32_t key = model.rowKey(17);
    const QString shown = model.data(model.index(17, 1), Qt::DisplayRole).toString();
    EXPECT_EQ(model.textsFormed(), 1u);
    EXPECT_EQ(shown.toStdString(), cellText(*doc.GetRecord(key), kColumnActivity));
    // A role the model has no text for gives an invalid value and must not raise the count.
    EXPECT_FALSE(model.data(model.index(17, 1), Qt::EditRole).isValid());
    EXPECT_EQ(model.textsFormed(), 1u);
}

TEST_F(TableModelTest, ColumnsAreIdsWithTheirHeadingsAndSortByPosition) {
    writeTiedLog(300, 9);
    CHvAuditDoc doc;
    const RepOptStruct options = everything();
    ASSERT_TRUE(doc.Open(&options));
    AuditTableModel model(doc);
    std::vector<std::string> headings;
    for (int c = 0; c < model.columnCount(); ++c)
        headings.push_back(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());
    EXPECT_EQ(headings, (std::vector<std::string>{"User Name", "Activity", "Status", "Date", "Time", "Data 1",
                                                  "Data 2"}));

    // Columns may come in any order and more than once; position 2 is the second Date.
    model.setColumns({kColumnTime, kColumnDate, kColumnDate});
    EXPECT_EQ(model.columnCount(), 3);
    EXPECT_EQ(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Date");
    // Takes a position, not an id: 0 is now Time.
    model.sort(0);
    EXPECT_EQ(model.sortedColumnId(), kColumnTime);
    EXPECT_EQ(model.rowKeys(), expectedOrder(doc, kColumnTime));
    model.sort(7);  // no such column: nothing moves
    EXPECT_EQ(model.sortedColumnId(), kColumnTime);
}

TEST_F(TableModelTest, ARowTheViewHoldsOnToFollowsItsRecordThroughASort) {
    writeTiedLog(400, 21);
    CHvAuditDoc doc;
    const RepOptStruct options = everything();
    ASSERT_TRUE(doc.Open(&options));
    AuditTableModel model(doc);
    // Qt keeps a persistent index valid through a sort only if the model moves it along; a plain
    // model reset would make it invalid.
    const QPersistentModelIndex held(model.index(123, 2));
    const std::int32_t key = model.rowKey(123);
    model.sortByColumnId(kColumnData2);
    ASSERT_TRUE(held.isValid());
    EXPECT_EQ(model.rowKey(held.row()), key);
    EXPECT_EQ(held.column(), 2);
    EXPECT_EQ(model.rowOf(key), held.row());
}

// The keys the model sorts by against the library's own comparisons.
TEST(SortKeys, MomentsCompareAsDateTimeCompareDoes) {
    std::mt19937 rng(42);
    auto randomDate = [&] {
        // Mostly real dates, some that are none (month 0 or 13, day 0, February
        // 30, years past 2098).
        return DATE_REC{static_cast<std::uint8_t>(rng() % 14), static_cast<std::uint8_t>(rng() % 32),
                        static_cast<std::uint8_t>(rng() % 2 ? 95 + rng() % 10 : rng() % 256)};
    };
    // Two draws in three give a real hour, the others any byte. Minutes and seconds run from 0 to
    // 60, so the keys must also agree on values no clock shows.
    auto randomTime = [&] {
        return TIME_REC{static_cast<std::uint8_t>(rng() % 3 ? rng() % 24 : rng() % 256),
                        static_cast<std::uint8_t>(rng() % 61), static_cast<std::uint8_t>(rng() % 61)};
    };
    for (int i = 0; i < 200000; ++i) {
        // One draw in four repeats the first date, and likewise the time, so about one pair in
        // sixteen is wholly equal and tests the zero result.
        const DATE_REC d1 = randomDate(), d2 = rng() % 4 ? randomDate() : d1;
        const TIME_REC t1 = randomTime(), t2 = rng() % 4 ? randomTime() : t1;
        const int library = DateTimeCompare(&d1, &t1, &d2, &t2);
        const std::uint64_t k1 = momentKey(d1, t1), k2 = momentKey(d2, t2);
        const int keys = k1 < k2 ? -1 : (k1 > k2 ? 1 : 0);
        // The library's result is compared as it is, so it must be exactly -1, 0 or 1. The casts
        // keep the byte fields from being printed as characters.
        ASSERT_EQ(keys, library) << int(d1.month) << "/" << int(d1.day) << "/" << int(d1.year) << " "
                                 << int(t1.hour) << " vs " << int(d2.month) << "/" << int(d2.day) << "/"
                                 << int(d2.year) << " " << int(t2.hour);
    }
}

TEST(SortKeys, FoldedRanksOrderAsCompareNoCase) {
    std::mt19937 rng(8);
    const std::vector<std::string> pieces = {"a", "A",    "z",    "Z", "ä", "Ä", "ß", "ı", "I", "é",
                                             "É", "\xc3", "\xff", "1", " ", "/", "ǅ", "ǆ", "Ω", "ω"};
    // Zero to four pieces each, so empty and repeated texts turn up among the 3000.
    std::vector<std::string> texts(3000);
    for (auto& t : texts)
        for (unsigned n = rng() % 5; n > 0; --n) t += pieces[rng() % pieces.size()];
    // The callback hands out views into the texts, which must stay unchanged while the ranks are
    // made.
    const std::vector<std::uint32_t> rank =
        foldedRanks(texts.size(), [&](std::size_t i) { return std::string_view(texts[i]); });
    for (int i = 0; i < 100000; ++i) {
        const std::size_t a = rng() % texts.size(), b = rng() % texts.size();
        const int expected = osv::win::compareNoCase(texts[a], texts[b]);
        const int got = rank[a] < rank[b] ? -1 : (rank[a] > rank[b] ? 1 : 0);
        // Just the sign of the comparison counts. Texts that compare equal must share one rank, or
        // the sort would order them by case instead of leaving them tied.
        ASSERT_EQ(got, expected < 0 ? -1 : (expected > 0 ? 1 : 0)) << texts[a] << " vs " << texts[b];
    }
}

}  // namespace
