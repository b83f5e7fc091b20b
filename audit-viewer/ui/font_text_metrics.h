#pragma once
// Text widths in a Qt font on a device (the screen, a printer), with quick
// widths of printable-ASCII texts as sums of cached character advances.
#include <QFont>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <array>

#include "audit-viewer/column_widths.h"

class QPaintDevice;

namespace osv::tesslor {

class FontTextMetrics : public TextMetrics {
  public:
    explicit FontTextMetrics(const QFont& font, const QPaintDevice* device = nullptr);

    int averageCharWidth() const override { return metrics_.averageCharWidth(); }
    int textWidth(std::string_view utf8) const override;
    std::optional<int> quickWidth(std::string_view utf8) const override;
    const QFontMetrics& metrics() const { return metrics_; }

  private:
    QFontMetrics metrics_;
    QFontMetricsF exact_;
    // The advance of each printable ASCII character, worked out when first needed.
    mutable std::array<qreal, 128> advances_;
};

}  // namespace osv::tesslor
