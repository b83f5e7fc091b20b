#pragma once
// What an edit control accepts: a length limit and a character filter. Every
// change of the text (a typed character, a paste, a drop, input-method text)
// is judged the same way, as the replacement of one stretch of the old text
// by an inserted stretch.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/ui/export.h"

namespace osv::ui {

struct EditRules {
    // The most bytes the text may hold (UTF-8, as the records that receive
    // it count); 0 for no limit.
    std::size_t maxBytes = 0;
    // Whether a character may be entered; empty accepts every character.
    std::function<bool(char32_t)> accepts;
};

// Characters with codes 0-127 only.
OSV_UI_API bool isAsciiCharacter(char32_t c);

struct EditDecision {
    enum Kind {
        Accepted,   // the new text stands as it is
        Shortened,  // the insertion was cut to fit the limit; `text` holds the result
        Refused,    // the old text stays
    };
    Kind kind = Accepted;
    std::string text;               // the text the edit ends with
    std::size_t cursor = 0;         // byte offset of the cursor after the inserted part
    char32_t refusedCharacter = 0;  // the first character the filter refused, if any
    bool overLimit = false;         // the limit stopped (part of) the insertion
};

// Judges the change from `before` to `after` (both UTF-8). An insertion that
// holds a refused character is refused whole, so a paste never brings in part
// of a text the filter does not allow. A single typed character beyond the
// limit is refused; a longer insertion is cut to the characters that fit
// whole. Deleting text is always accepted.
OSV_UI_API EditDecision judgeEdit(const EditRules& rules, std::string_view before, std::string_view after);

}  // namespace osv::ui
