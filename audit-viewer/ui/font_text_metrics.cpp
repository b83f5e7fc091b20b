/*
 * Measures text with two metrics of the same font: whole-pixel ones for textWidth and fractional
 * ones for quickWidth. The quick path adds up single characters and so leaves out kerning, and it
 * declines texts it cannot handle.
 */
#include "audit-viewer/ui/font_text_metrics.h"

#include <QPaintDevice>
#include <QString>
#include <cmath>

namespace osv::tesslor {

FontTextMetrics::FontTextMetrics(const QFont& font, const QPaintDevice* device)
    : metrics_(device ? QFontMetrics(font, device) : QFontMetrics(font)),
      exact_(device ? QFontMetricsF(font, device) : QFontMetricsF(font)) {
    // A negative value marks an advance not measured yet.
    advances_.fill(-1);
}

int FontTextMetrics::textWidth(std::string_view utf8) const {
    return metrics_.horizontalAdvance(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

std::optional<int> FontTextMetrics::quickWidth(std::string_view utf8) const {
    qreal width = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) return std::nullopt;
        qreal& advance = advances_[byte];
        if (advance < 0) advance = exact_.horizontalAdvance(QChar(byte));
        width += advance;
    }
    // Rounding up once, on the sum, avoids piling up error: three advances of 6.4 give 19.2 and so
    // 20, not 21.
    return static_cast<int>(std::ceil(width));
}

}  // namespace osv::tesslor
