#pragma once
// Column widths that fit every text a report's columns can show: each
// column's heading and the cell text of every record of the report (shown or
// not), plus a margin of a few average characters.
#include <cstdint>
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
};

// The width of each column id in `columns`, in order.
std::vector<int> ComputeColumnWidths(const CHvAuditDoc& doc, std::span<const std::uint32_t> columns,
                                     const TextMetrics& metrics, int marginFactor);

}  // namespace osv::tesslor
