/*
 * Converts the logon message between separate lines and one edit text, and measures whether a text
 * stays within the limits. Lengths are counted in UTF-8 characters through one shared helper,
 * while lines are cut at '\n'.
 */
#include "control-center/logon_message_text.h"

namespace osv::mirka {

namespace {

// UTF-8 characters: every byte that does not continue a sequence.
std::size_t characters(std::string_view s) {
    // Continuation bytes have the form 10xxxxxx. In "é", bytes C3 A9, the second is skipped and
    // the count is 1.
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xc0) != 0x80) ++n;
    return n;
}

}  // namespace

std::string LogonMessageText::join(const Lines& records) {
    std::string text;
    for (std::size_t i = 0; i < records.size(); ++i) {
        text += records[i];
        // "A", "", "C" gives "A\nC", and "A", "", "" gives "A\n".
        if (i + 1 < records.size() && !records[i].empty()) text += '\n';
    }
    return text;
}

LogonMessageText::Lines LogonMessageText::split(std::string_view text) {
    Lines lines;
    std::size_t line = 0;
    std::size_t start = 0;
    while (line < lines.size()) {
        const std::size_t end = text.find('\n', start);
        std::string_view piece = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        // Drops the '\r' of a CR LF break so it does not end up in the record.
        if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        lines[line++] = std::string(piece);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

// characters() already counts each '\n' once; adding the breaks makes it two, so three full lines
// give 150 + 4 = 154.
std::size_t LogonMessageText::countedLength(std::string_view text) {
    std::size_t breaks = 0;
    for (char c : text)
        if (c == '\n') ++breaks;
    return characters(text) + breaks;
}

bool LogonMessageText::fits(std::string_view text) {
    if (countedLength(text) > kLogonTextLimit) return false;
    std::size_t lines = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        const std::string_view piece =
            text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        // Bytes too: a line of any bytes must still fit its 254-byte record.
        if (++lines > kLogonMessageLines || characters(piece) > kLogonLineLimit ||
            piece.size() > kLogonLineBytes)
            return false;
        // A closing break opens one more, empty line: "a\nb\nc\n" has four and is refused.
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

bool LogonMessageText::pasteFits(std::size_t lineLength, std::string_view pasted) {
    return lineLength + characters(pasted) <= kLogonLineLimit;
}

}  // namespace osv::mirka
