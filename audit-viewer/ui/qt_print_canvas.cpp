#include "audit-viewer/ui/qt_print_canvas.h"

#include <QPaintDevice>
#include <QPainter>
#include <algorithm>

namespace osv::tesslor {

namespace {

constexpr int kCellHeightAt300Dpi = 38;

QString textOf(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace

QFont printFont(const QPaintDevice& device) {
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    const int cell = std::max(1, qRound(kCellHeightAt300Dpi * device.logicalDpiY() / 300.0));
    font.setPixelSize(cell);
    // A pixel size is the em; the cell (ascent plus descent) is a little
    // taller, so the em is scaled to make the cell the wanted height.
    const int height = QFontMetrics(font, &device).height();
    if (height > 0) font.setPixelSize(std::max(1, qRound(double(cell) * cell / height)));
    return font;
}

QtPrintCanvas::QtPrintCanvas(const QFont& font, const QPaintDevice& device, QPainter* painter)
    : text_(font, &device), painter_(painter) {
    if (!painter_) return;
    painter_->setFont(font);
    // Lines one dot of a 300-dpi printer wide, so that they show at any
    // resolution.
    QPen pen(Qt::black);
    pen.setWidth(std::max(1, qRound(device.logicalDpiX() / 300.0)));
    painter_->setPen(pen);
    painter_->setBackground(Qt::white);
    painter_->setBackgroundMode(Qt::OpaqueMode);
}

int QtPrintCanvas::averageCharWidth() const {
    return text_.averageCharWidth();
}

int QtPrintCanvas::textWidth(std::string_view utf8) const {
    return text_.textWidth(utf8);
}

std::optional<int> QtPrintCanvas::quickWidth(std::string_view utf8) const {
    return text_.quickWidth(utf8);
}

int QtPrintCanvas::lineHeight() const {
    return text_.metrics().lineSpacing();
}

void QtPrintCanvas::drawText(int x, int y, std::string_view utf8) {
    if (painter_) painter_->drawText(x, y + text_.metrics().ascent(), textOf(utf8));
}

void QtPrintCanvas::drawLine(int x1, int y1, int x2, int y2) {
    if (painter_) painter_->drawLine(x1, y1, x2, y2);
}

void QtPrintCanvas::fillLightGrey(int x, int y, int width, int height) {
    if (painter_) painter_->fillRect(x, y, width, height, QColor(192, 192, 192));
}

void QtPrintCanvas::setTransparentText(bool transparent) {
    if (painter_) painter_->setBackgroundMode(transparent ? Qt::TransparentMode : Qt::OpaqueMode);
}

}  // namespace osv::tesslor
