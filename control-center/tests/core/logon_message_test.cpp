// The logon message: the edit's text rules and the three records.
#include <gtest/gtest.h>

#include <cstring>

#include "control-center/logon_message_logic.h"
#include "control-center/tests/core/fake_library.h"
#include "platform/win/testing/scripted_message_boxes.h"

namespace osv::mirka::testing {
namespace {

using Lines = LogonMessageText::Lines;

// A round trip gives back the same lines only when no empty line stands before a filled one. An
// empty first or second record adds neither text nor line break, so the lines after it move up by
// one number.
TEST(MirkaLogonMessageText, JoinAndSplitByLineNumber) {
    struct Row {
        Lines records;
        std::string text;
        Lines readBack;  // the edit's lines by number
    };
    // After a filled second line the break stays even when the third is empty: "first", "second",
    // "" joins to "first\nsecond\n", and split reads the end of that text as an empty third line.
    const Row rows[] = {
        {{"Welcome", "to the", "office"}, "Welcome\nto the\noffice", {"Welcome", "to the", "office"}},
        {{"", "second", "third"}, "second\nthird", {"second", "third", ""}},  // an empty first line vanishes
        {{"first", "", "third"}, "first\nthird", {"first", "third", ""}},
        {{"first", "second", ""}, "first\nsecond\n", {"first", "second", ""}},
        {{"", "", ""}, "", {"", "", ""}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(LogonMessageText::join(r.records), r.text);
        EXPECT_EQ(LogonMessageText::split(r.text), r.readBack) << r.text;
    }
    // Split takes both "\r\n" and "\n" as a break and drops whatever follows the third line, so
    // the result has three entries however long the text is.
    EXPECT_EQ(LogonMessageText::split("a\r\nb\nc\nfourth"), (Lines{"a", "b", "c"}));
}

TEST(MirkaLogonMessageText, LimitsOfLinesCharactersAndPastes) {
    const std::string fifty(50, 'x');
    struct Row {
        const char* what;
        std::string text;
        bool fits;
    };
    // The limits are three lines of fifty characters. A break after the third line already counts
    // as opening a fourth, even with nothing typed in it.
    const Row rows[] = {
        {"three full lines", fifty + "\n" + fifty + "\n" + fifty, true},
        {"a 51st character", fifty + "y", false},
        {"a fourth line", "a\nb\nc\nd", false},
        {"a fourth empty line", "a\nb\nc\n", false},
        {"fifty accented characters", std::string(), true},
        {"empty", "", true},
        {"bytes that are no characters", std::string(201, '\xbb'), false},
    };
    for (const Row& r : rows) {
        std::string text = r.text;
        // The accented row gets its text here: fifty two-byte UTF-8 characters make 100 bytes and
        // still fit, so the limit counts characters and not bytes. The 201 bytes of 0xbb are the
        // opposite case: they are continuation bytes that start no character, and a count of
        // started characters alone would find none to refuse.
        if (std::string(r.what) == "fifty accented characters")
            for (int i = 0; i < 50; ++i) text += "\xc3\xa9";
        EXPECT_EQ(LogonMessageText::fits(text), r.fits) << r.what;
    }
    // A line break counts as two: 3 * 50 characters plus 2 * 2 for the breaks gives 154. In the
    // next check one accented character plus one break gives 3.
    EXPECT_EQ(LogonMessageText::countedLength(fifty + "\n" + fifty + "\n" + fifty), 154u);
    EXPECT_EQ(LogonMessageText::countedLength("\xc3\xa9\n"), 3u);
    // The first argument and the pasted characters together may reach fifty: 40 + 10 fits, 41 + 10
    // does not, and 51 characters are too many even for an empty start.
    EXPECT_TRUE(LogonMessageText::pasteFits(40, "0123456789"));
    EXPECT_FALSE(LogonMessageText::pasteFits(41, "0123456789"));
    EXPECT_FALSE(LogonMessageText::pasteFits(0, std::string(51, 'p')));
    // The restriction takes in 128 and the accented letter above it, while '~', which is 126,
    // stays allowed.
    EXPECT_TRUE(LogonMessageText::restricted(U'\u00e9'));
    EXPECT_TRUE(LogonMessageText::restricted(128));
    EXPECT_FALSE(LogonMessageText::restricted('~'));
}

// The length is given by the caller and not measured from the text, so a test can follow the
// stored number through a later write. The text has to fit the record's field together with its
// terminator.
tdKVXWSMESSAGE record(std::int16_t number, const char* text, std::int16_t length) {
    tdKVXWSMESSAGE m{};
    m.number = number;
    m.length = length;
    std::strcpy(m.text, text);
    return m;
}

// Open has to come first, because Apply writes back into the records that open read. Record 1001
// is empty here, so the edit begins with the text of record 1002.
TEST(MirkaLogonMessage, ReadsTheRecordsAndWritesThemBackByNumber) {
    osv::testing::ScriptedMessageBoxes boxes;
    FakeLibrary lib;
    lib.messages[1001] = record(1001, "", 0);
    lib.messages[1002] = record(1002, "Authorised use only", 19);
    lib.messages[1003] = record(1003, "Call 555", 8);
    ControlCenterSession session(lib);
    ASSERT_EQ(session.start(), 0u);
    LogonMessageLogic logic(session);
    EXPECT_EQ(logic.open(), "Authorised use only\nCall 555");
    EXPECT_TRUE(boxes.shown().empty());

    logic.leave("Line one\nLine two", false);  // not modified: nothing kept
    EXPECT_EQ(logic.apply(), ui::ApplyResult::Ok);
    EXPECT_TRUE(lib.calls.empty());

    // The edit's lines go to the records by position, not to the records their text came from: the
    // first line lands in 1001, which was empty before.
    logic.leave("Line one\nLine two", true);
    EXPECT_EQ(logic.apply(), ui::ApplyResult::Ok);
    // Each write carries the length that was read with the record, not the length of the new text:
    // "Line two" has 8 characters but goes out with 19. The third record is written too, as an
    // empty text, because the edit has only two lines.
    EXPECT_EQ(lib.calls,
              (std::vector<std::string>{"message 1001 Line one length 0", "message 1002 Line two length 19",
                                        "message 1003  length 8"}));
}

// A record that does not exist and one that cannot be read both give an empty line, but only the
// second brings up a message.
TEST(MirkaLogonMessage, FailedReadsAndWritesAreShown) {
    osv::testing::ScriptedMessageBoxes boxes;
    FakeLibrary lib;
    lib.messages.erase(1001);
    lib.messages[1002] = record(1002, "middle", 6);
    lib.messages[1003] = record(1003, "last", 4);
    lib.unreadableMessages = {1003};
    lib.unwritableMessage = 1002;
    ControlCenterSession session(lib);
    ASSERT_EQ(session.start(), 0u);
    LogonMessageLogic logic(session);
    EXPECT_EQ(logic.open(), "middle\n");  // 1001 never stored and 1003 unreadable: empty lines
    ASSERT_EQ(boxes.shown().size(), 1u) << "a line never stored is no failure";
    EXPECT_EQ(boxes.shown()[0].text, "Unable to load logon message.");

    logic.leave("a\nb\nc", true);
    EXPECT_EQ(logic.apply(), ui::ApplyResult::InvalidNoPageChange);
    ASSERT_EQ(boxes.shown().size(), 2u);
    EXPECT_EQ(boxes.shown()[1].text, "Unable to update logon message.");
    // The two calls are the write of 1001 and the refused one of 1002; 1003 is not tried. The text
    // stays marked as modified afterwards, so the edit is not lost with the failed Apply.
    EXPECT_EQ(lib.calls.size(), 2u) << "the writes stop at the first failure";
    EXPECT_TRUE(logic.modified());
}

// Just one bit is taken out of the rights, so the result of mayEdit can only come from that bit.
// The second library keeps its default user and changes only the configuration word, which shows
// that the restriction on characters does not take away the right to edit.
TEST(MirkaLogonMessage, RightAndRestrictionComeFromUserAndConfiguration) {
    FakeLibrary lib;
    lib.user.rights = 0xff & ~kRightLogonMessage;
    ControlCenterSession session(lib);
    ASSERT_EQ(session.start(), 0u);
    LogonMessageLogic logic(session);
    EXPECT_FALSE(logic.mayEdit());
    EXPECT_FALSE(logic.restrictsExtendedCharacters());

    FakeLibrary restricted;
    restricted.config.flagWords[7] = 1;
    ControlCenterSession s2(restricted);
    ASSERT_EQ(s2.start(), 0u);
    LogonMessageLogic l2(s2);
    EXPECT_TRUE(l2.mayEdit());
    EXPECT_TRUE(l2.restrictsExtendedCharacters());
}

}  // namespace
}  // namespace osv::mirka::testing
