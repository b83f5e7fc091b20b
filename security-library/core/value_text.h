#pragma once
// Value classes that hold a text: UTF-8 bytes in a string, bounded by a byte
// limit, and copied out into fixed-width zero-filled fields of records.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "security-library/core/value_word.h"

namespace osv::kvx {

// Zero-fills `width` bytes at `field` and copies the text's bytes in. A text as
// long as the field leaves no terminating zero. A longer text is cut at the
// last whole character that fits, never inside a UTF-8 sequence.
void copyToField(std::string_view text, char* field, std::size_t width);

// The byte count of `text` cut to at most `width` bytes at a character boundary.
std::size_t fittingLength(std::string_view text, std::size_t width);

// A text with the class number its check reports, its byte limit (0: none)
// and the width of the record field it is usually copied into (0: none).
template <std::int16_t kClassNo, std::size_t kLimit, std::size_t kFieldWidth>
class ValueText {
  public:
    static constexpr std::int16_t kClassNumber = kClassNo;
    static constexpr std::size_t kMaxLength = kLimit;
    static constexpr std::size_t kFieldSize = kFieldWidth;

    ValueText() = default;

    static void Check(std::string_view candidate) {
        if constexpr (kLimit != 0) {
            if (candidate.size() > kLimit) refuseValue(kClassNo);
        }
    }
    void Set(std::string_view candidate) {
        Check(candidate);
        text_.assign(candidate);
    }
    // A plain character string; a null pointer is the empty text.
    void Set(const char* candidate) { Set(std::string_view(candidate ? candidate : "")); }

    const std::string& Get() const { return text_; }
    std::size_t GetLength() const { return text_.size(); }
    bool IsEmpty() const { return text_.empty(); }

    void CopyTo(char* field, std::size_t width) const { copyToField(text_, field, width); }
    void CopyTo(char* field) const requires(kFieldWidth != 0) { copyToField(text_, field, kFieldWidth); }

    // Exact byte comparison.
    bool operator==(std::string_view other) const { return text_ == other; }

  protected:
    std::string text_;
};

}  // namespace osv::kvx
