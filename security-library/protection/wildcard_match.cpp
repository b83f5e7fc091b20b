#include "security-library/protection/wildcard_match.h"

#include <algorithm>
#include <cstdint>

#include "platform/win/text.h"
#include "security-library/protection/korvid.h"
#include "security-library/protection/korvid_export.h"

namespace osv::kvx {
namespace {

// A character of a pattern or a text, as a number that orders code points as
// themselves and puts the stray bytes of ill-formed UTF-8 after all of them,
// each its own value.
using Char = std::uint32_t;
constexpr Char kStrayByteBase = 0x110000;

// Walks a text one character at a time.
class Cursor {
  public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool atEnd() const { return pos_ >= text_.size(); }
    // The byte at the cursor: how the pattern's special characters (all
    // ASCII) are recognised.
    char byte() const { return text_[pos_]; }
    Char character() const {
        const win::Utf8Unit unit = win::utf8UnitAt(text_, pos_);
        return unit.valid ? static_cast<Char>(unit.value) : kStrayByteBase + static_cast<Char>(unit.value);
    }
    void advance() {
        const win::Utf8Unit unit = win::utf8UnitAt(text_, pos_);
        pos_ += unit.length == 0 ? 1 : unit.length;
    }
    bool at(char c) const { return !atEnd() && byte() == c; }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

WildcardResult matchFrom(Cursor p, Cursor t);

// A set at p (on its '['), against the character c. On a match p is left on
// the set's closing ']'.
WildcardResult matchSet(Cursor& p, Char c) {
    p.advance();
    bool invert = false;
    if (p.at('!') || p.at('^')) {
        invert = true;
        p.advance();
    }
    if (p.atEnd() || p.byte() == ']') return kMatchPattern;

    bool member = false;
    while (!p.at(']')) {
        if (p.atEnd()) return kMatchPattern;
        if (p.byte() == '\\') {
            p.advance();
            if (p.atEnd()) return kMatchPattern;
        }
        const Char first = p.character();
        p.advance();
        Char last = first;
        if (p.at('-')) {
            p.advance();
            if (p.atEnd() || p.byte() == ']') return kMatchPattern;
            if (p.byte() == '\\') {
                p.advance();
                if (p.atEnd()) return kMatchPattern;
            }
            last = p.character();
            p.advance();
        }
        if (c >= std::min(first, last) && c <= std::max(first, last)) {
            member = true;
            break;
        }
    }
    if (member == invert) return kMatchRange;
    // The rest of the set is passed over up to its end.
    while (!p.at(']')) {
        if (p.atEnd()) return kMatchPattern;
        if (p.byte() == '\\') {
            p.advance();
            if (p.atEnd()) return kMatchPattern;
        }
        p.advance();
    }
    return kMatchValid;
}

// The pattern after a '*' (p just past it), against the text from t.
WildcardResult matchAfterStar(Cursor p, Cursor t) {
    // Further stars add nothing; each '?' takes one character.
    while (p.at('*') || p.at('?')) {
        if (p.byte() == '?') {
            if (t.atEnd()) return kMatchAbort;
            t.advance();
        }
        p.advance();
    }
    if (p.atEnd()) return kMatchValid;

    // The rest can start only where the text holds its first character; a
    // set may start anywhere.
    const bool anyStart = p.at('[');
    Cursor first = p;
    if (first.at('\\')) {
        first.advance();
        if (first.atEnd()) return kMatchPattern;
    }
    const Char next = first.character();
    for (;;) {
        if (anyStart || (!t.atEnd() && t.character() == next)) {
            // The text running out means no later start can do better.
            const WildcardResult r = matchFrom(p, t);
            if (r == kMatchValid || r == kMatchAbort || r == kMatchPattern) return r;
        }
        if (t.atEnd()) return kMatchAbort;
        t.advance();
    }
}

WildcardResult matchFrom(Cursor p, Cursor t) {
    while (!p.atEnd()) {
        if (t.atEnd()) {
            // Stars alone may still match the empty rest.
            while (p.at('*')) p.advance();
            return p.atEnd() ? kMatchValid : kMatchAbort;
        }
        switch (p.byte()) {
            case '?':
                break;
            case '*':
                p.advance();
                return matchAfterStar(p, t);
            case '[': {
                const WildcardResult r = matchSet(p, t.character());
                if (r != kMatchValid) return r;
                break;
            }
            case '\\':
                p.advance();
                if (p.atEnd()) return kMatchPattern;
                if (p.character() != t.character()) return kMatchLiteral;
                break;
            default:
                if (p.character() != t.character()) return kMatchLiteral;
                break;
        }
        p.advance();
        t.advance();
    }
    return t.atEnd() ? kMatchValid : kMatchEnd;
}

}  // namespace

WildcardResult matchWildcard(std::string_view pattern, std::string_view text) {
    return matchFrom(Cursor(pattern), Cursor(text));
}

}  // namespace osv::kvx

int KORVID_MatchWildcard(const char* pattern, const char* text) {
    if (pattern == nullptr || text == nullptr) return osv::kvx::kMatchPattern;
    return osv::kvx::korvidExport(static_cast<int>(osv::kvx::kMatchPattern),
                                  [&] { return static_cast<int>(osv::kvx::matchWildcard(pattern, text)); });
}
