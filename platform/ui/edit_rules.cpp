/*
 * Decides whether a text edit stands, is cut or is refused by comparing the old and new text byte
 * by byte. judgeEdit strips the common start and end to isolate the inserted stretch, then runs
 * the character filter over it and applies the byte limit last. It keeps no state between calls.
 */
#include "platform/ui/edit_rules.h"

#include <algorithm>

#include "platform/win/text.h"

namespace osv::ui {

namespace {

// Moves a byte offset back to the start of the UTF-8 character it falls in.
std::size_t characterStart(std::string_view text, std::size_t pos) {
    while (pos > 0 && pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xc0) == 0x80) --pos;
    return pos;
}

}  // namespace

bool isAsciiCharacter(char32_t c) {
    return c < 128;
}

EditDecision judgeEdit(const EditRules& rules, std::string_view before, std::string_view after) {
    // The changed stretch: what lies between the common start and common end.
    std::size_t prefix = 0;
    std::size_t most = std::min(before.size(), after.size());
    while (prefix < most && before[prefix] == after[prefix]) ++prefix;
    // Two characters can share a lead byte: changing C3 A9 to C3 A8 matches one byte, so the
    // prefix goes back to 0 and the whole character counts as replaced.
    prefix = characterStart(before, prefix);
    std::size_t suffix = 0;
    // Stopping at most - prefix keeps the two ends from overlapping; "aa" to "aaa" has prefix 2
    // and suffix 0, so one "a" is inserted.
    while (suffix < most - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    // Keep the common end on a character boundary of the new text.
    while (suffix > 0 && (static_cast<unsigned char>(after[after.size() - suffix]) & 0xc0) == 0x80) --suffix;

    std::string_view inserted = after.substr(prefix, after.size() - suffix - prefix);
    std::size_t removed = before.size() - suffix - prefix;

    EditDecision d;
    d.text = std::string(after);
    d.cursor = prefix + inserted.size();
    if (inserted.empty()) return d;

    if (rules.accepts) {
        // The filter runs before the limit, so a refused character rejects the edit even where the
        // cut would have dropped it.
        for (std::size_t i = 0; i < inserted.size();) {
            win::Utf8Unit u = win::utf8UnitAt(inserted, i);
            if (!rules.accepts(u.value)) {
                d.kind = EditDecision::Refused;
                d.refusedCharacter = u.value;
                d.text = std::string(before);
                d.cursor = prefix;
                return d;
            }
            i += u.length;
        }
    }
    if (rules.maxBytes == 0 || after.size() <= rules.maxBytes) return d;

    d.overLimit = true;
    // The bytes that stay are before.size() - removed: with 8 old bytes, 2 removed and a limit of
    // 10, room is 4.
    std::size_t room =
        before.size() - removed >= rules.maxBytes ? 0 : rules.maxBytes - (before.size() - removed);
    std::size_t keep = win::utf8PrefixLength(inserted, room);
    bool typedOne = win::utf8UnitAt(inserted, 0).length == inserted.size();
    if (typedOne || keep == 0) {
        d.kind = EditDecision::Refused;
        d.text = std::string(before);
        d.cursor = prefix;
        return d;
    }
    d.kind = EditDecision::Shortened;
    d.text = std::string(after.substr(0, prefix)) + std::string(inserted.substr(0, keep)) +
             std::string(after.substr(after.size() - suffix));
    d.cursor = prefix + keep;
    return d;
}

}  // namespace osv::ui
