// Lines typed at a terminal: what is kept, and which lines cannot be used as
// a name or password.
#include <gtest/gtest.h>

#include <string>

#include "platform/monitor/terminal_line.h"

namespace osv::monitor {
namespace {

struct Fed {
    bool complete;
    bool usable;
    std::string text;
};

// Offers the bytes one at a time to a fresh line and stops at the first one for which take()
// returns true, so anything after that byte never reaches the line.
Fed feed(const std::string& bytes, bool endOfInput) {
    TerminalLine line;
    for (char c : bytes)
        if (line.take(c)) break;
    // End of input is reported only to a line still open. "Start-1" without a newline is completed
    // here, while "Sta" with endOfInput false stays incomplete.
    if (endOfInput && !line.complete()) line.finish();
    // Copied by length, not up to a zero byte, and into a string of its own because the line is
    // gone once this returns.
    return {line.complete(), line.usable(), std::string(line.text().data(), line.text().size())};
}

TEST(TerminalLine, KeepsOneLineAndRefusesWhatAFieldCannotHold) {
    // Exactly kMaxBytes long, so the line with one more byte tests the limit from the other side:
    // all of it is refused, with empty text.
    const std::string longest(TerminalLine::kMaxBytes, 'p');
    const struct {
        const char* name;
        std::string bytes;
        bool endOfInput;
        Fed expected;
    } rows[] = {
        {"plain", "Start-1\n", false, {true, true, "Start-1"}},
        {"carriage return dropped", "Start-1\r\n", false, {true, true, "Start-1"}},
        {"only the first line", "one\ntwo\n", false, {true, true, "one"}},
        {"empty line", "\n", false, {true, true, ""}},
        {"unfinished", "Sta", false, {false, true, "Sta"}},
        {"end of input ends it", "Start-1", true, {true, true, "Start-1"}},
        {"longest that fits", longest + "\n", false, {true, true, longest}},
        // Cut to 255 bytes it would be a password nobody typed.
        {"one byte too long", longest + "q\n", false, {true, false, ""}},
        {"far too long", std::string(4000, 'x') + "\n", false, {true, false, ""}},
        {"zero byte", std::string("ab\0cd\n", 6), false, {true, false, ""}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Fed fed = feed(row.bytes, row.endOfInput);
        EXPECT_EQ(fed.complete, row.expected.complete);
        EXPECT_EQ(fed.usable, row.expected.usable);
        EXPECT_EQ(fed.text, row.expected.text);
    }
}

}  // namespace
}  // namespace osv::monitor
