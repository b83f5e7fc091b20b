#pragma once
// The text of the logon message as its edit holds it, without the edit:
// three lines (records 1001-1003), each of at most 50 characters and never
// wrapped, 154 characters in all when each line break counts as two (the
// three lines and two breaks of the longest message). Lines are held in
// UTF-8 and counted in characters.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace osv::mirka {

inline constexpr std::size_t kLogonMessageLines = 3;
inline constexpr std::size_t kLogonLineLimit = 50;
inline constexpr std::size_t kLogonTextLimit = 154;
// Fifty characters of at most four UTF-8 bytes each.
inline constexpr std::size_t kLogonLineBytes = 4 * kLogonLineLimit;

class LogonMessageText {
  public:
    using Lines = std::array<std::string, kLogonMessageLines>;

    // The edit's text from the records: each line followed by a break when
    // it is not empty (the last line by none), so an empty line vanishes and
    // the next one moves up.
    static std::string join(const Lines& records);
    // The edit's lines by number, for records 1001-1003; lines past the
    // third are not part of it.
    static Lines split(std::string_view text);

    // Characters of the text, a line break counting as two.
    static std::size_t countedLength(std::string_view text);
    // Whether the edit may hold this text: at most three lines, none longer
    // than 50 characters (or 200 bytes), 154 counted in all.
    static bool fits(std::string_view text);
    // A paste into a line of `lineLength` characters: refused when the two
    // together exceed 50 characters.
    static bool pasteFits(std::size_t lineLength, std::string_view pasted);
    // Whether a character is refused while extended characters are restricted.
    static bool restricted(char32_t c) { return c >= 128; }
};

}  // namespace osv::mirka
