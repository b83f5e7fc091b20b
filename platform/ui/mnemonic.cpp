/*
 * Scans captions for '&' markers; both functions treat a doubled '&' as one literal character.
 */
#include "platform/ui/mnemonic.h"

#include "platform/win/text.h"

namespace osv::ui {

std::optional<char32_t> mnemonicOf(std::string_view caption) {
    for (std::size_t i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != '&') continue;
        // Skipping the pair keeps its second '&' from starting a marker: "A&&B&c" gives 'c'.
        if (caption[i + 1] == '&') {
            ++i;
            continue;
        }
        win::Utf8Unit u = win::utf8UnitAt(caption, i + 1);
        char32_t c = u.value;
        // Only ASCII capitals are folded; other characters come back unchanged.
        if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
        return c;
    }
    return std::nullopt;
}

std::string captionText(std::string_view caption) {
    std::string out;
    for (std::size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] == '&') {
            // A lone '&' is dropped, even at the end.
            if (i + 1 < caption.size() && caption[i + 1] == '&') out += '&', ++i;
            continue;
        }
        out += caption[i];
    }
    return out;
}

}  // namespace osv::ui
