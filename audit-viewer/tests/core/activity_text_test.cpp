// The texts the report shows: activity names against TRELMARK's own table of
// event codes, the status texts, and each column's cell text.
#include "audit-viewer/activity_text.h"

#include <gtest/gtest.h>

#include <cstring>

#include "audit-log-library/event_codes.h"
#include "audit-viewer/cell_text.h"
#include "audit-viewer/column_ids.h"
#include "platform/win/testing/temp_root.h"

using namespace osv::tesslor;

namespace {

// Checks each code below kEventCodeCount against the library's table. A null name there marks a
// code without a text: for it the function returns 0 yet still fills in "Unknown", so a caller
// that ignores the result has something to show.
TEST(ActivityText, EveryCodeHasTheNameOfTheAuditLibrarysTable) {
    int named = 0;
    for (int code = 0; code < osv::trelmark::kEventCodeCount; ++code) {
        const char* expected = osv::trelmark::eventCode(code).name;
        std::string text;
        const int result = ActivityText(code, text);
        if (expected) {
            ++named;
            EXPECT_EQ(result, 1) << "code " << code;
            EXPECT_EQ(text, expected) << "code " << code;
        } else {
            EXPECT_EQ(result, 0) << "code " << code;
            EXPECT_EQ(text, "Unknown") << "code " << code;
        }
    }
    // Comparing texts alone would still pass if a name vanished from both sides; the count ties
    // the table to kNamedEventCount.
    EXPECT_EQ(named, kNamedEventCount);
}

TEST(ActivityText, CodesOutsideTheTableAreUnknown) {
    for (int code : {-1, 54, 59, 77, 119, 123, 127, 128, 200, 255, 100000}) {
        // The leftover text proves that a failing call overwrites the caller's string and does not
        // just return 0.
        std::string text = "left over";
        EXPECT_EQ(ActivityText(code, text), 0) << code;
        EXPECT_EQ(text, "Unknown") << code;
    }
    std::string text;
    EXPECT_EQ(ActivityText(76, text), 1);
    EXPECT_EQ(text, "Remove Quivane Folder");
    EXPECT_EQ(ActivityText(0, text), 1);
    EXPECT_EQ(text, "Logon");
    EXPECT_EQ(ActivityText(122, text), 1);
    EXPECT_EQ(text, "Install Error: Intl. Password");
}

// Any nonzero flag reads as success, negative ones too: -7 gives "Success" and only 0 gives
// "Failure". The result is 1 either way, unlike ActivityText, where 0 means no name.
TEST(ActivityText, StatusTextsNameTheFlag) {
    std::string text;
    EXPECT_EQ(StatusText(1, text), 1);
    EXPECT_EQ(text, "Success");
    EXPECT_EQ(StatusText(-7, text), 1);
    EXPECT_EQ(text, "Success");
    EXPECT_EQ(StatusText(0, text), 1);
    EXPECT_EQ(text, "Failure");
}

TEST(CellText, EachColumnShowsItsFieldAsTheReportDoes) {
    osv::testing::TempRoot root;  // the regional formats come from the machine's WIN.INI
    // Has to follow the root, because the date and time cells below depend on the formats read
    // here.
    ASSERT_EQ(DateTimeInit(), 1);
    HV_AUDITINFO r{};
    std::strcpy(r.user, "Zoë");
    r.code = 12;
    r.success = 0;
    // The year counts from 1900, so 121 is 2021 and shows as "21". The time 14:05:33 shows as
    // "2:05pm", without its seconds.
    r.date = DATE_REC{3, 7, 121};
    r.time = TIME_REC{14, 5, 33};
    std::strcpy(r.data1, "/home/zoë/secret.txt");
    std::strcpy(r.data2, "second");
    r.valid = 1;
    struct Case {
        std::uint32_t column;
        const char* text;
    } cases[] = {
        {kColumnUser, "Zoë"},
        {kColumnActivity, "File Access Error"},
        {kColumnStatus, "Failure"},
        {kColumnDate, "3/7/21"},
        {kColumnTime, "2:05pm"},
        {kColumnData1, "/home/zoë/secret.txt"},
        {kColumnData2, "second"},
        {4096, ""},
        {0, ""},
    };
    // The last two cases use ids that belong to no column, which give an empty cell and not an
    // error.
    for (const Case& c : cases) EXPECT_EQ(cellText(r, c.column), c.text) << c.column;
}

// memset fills the arrays to their last byte, so no zero ends the text inside the field. cellText
// must stop at the field's size; reading on to the next zero would pull in the neighbouring
// fields.
TEST(CellText, AFieldWithoutItsTerminatorEndsWithTheField) {
    HV_AUDITINFO r{};
    std::memset(r.user, 'u', sizeof r.user);
    std::memset(r.data1, 'd', sizeof r.data1);
    EXPECT_EQ(cellText(r, kColumnUser), std::string(sizeof r.user, 'u'));
    EXPECT_EQ(cellText(r, kColumnData1), std::string(sizeof r.data1, 'd'));
}

}  // namespace
