#pragma once
// Column widths that fit every text a report's columns can show: each
// column's heading and the cell text of every record of the report (shown or
// not), plus a margin of a few average characters.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

class CHvAuditDoc;

namespace osv::tesslor {

// How wide texts are in the font that draws them (the screen's or a
// printer's), in that font's units.
class TextMetrics {
  public:
    virtual ~TextMetrics() = default;
    virtual int averageCharWidth() const = 0;
    virtual int textWidth(std::string_view utf8) const = 0;
    // A quick width of a text, close to textWidth's (a sum of cached
    // character advances, say), or nullopt where there is none for it.
    // With it, a long report measures only its widest texts exactly.
    virtual std::optional<int> quickWidth(std::string_view) const { return std::nullopt; }
};

// The width of each column id in `columns`, in order. Where the metrics give
// quick widths, only the texts quickest-widest are measured exactly and a
// column is never narrower than the quick width of any text not measured.
std::vector<int> ComputeColumnWidths(const CHvAuditDoc& doc, std::span<const std::uint32_t> columns,
                                     const TextMetrics& metrics, int marginFactor);

}  // namespace osv::tesslor
