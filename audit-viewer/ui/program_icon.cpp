#include "audit-viewer/ui/program_icon.h"

#include <QPainter>
#include <QPixmap>

namespace osv::tesslor {

namespace {

// The picture at `size` pixels square, drawn in fractions of the size so
// every size shows the same thing.
QPixmap drawLogPage(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    const qreal pen = size >= 32 ? 1.5 : 1.0;

    // The page, its lines the records of the log.
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), pen));
    p.setBrush(QColor(0xfa, 0xfa, 0xf0));
    p.drawRect(QRectF(s * 0.1, s * 0.04, s * 0.66, s * 0.86));
    p.setPen(QPen(QColor(0x1a, 0x3a, 0x7a), s >= 32 ? pen : 1.0));
    for (int line = 0; line < 5; ++line) {
        const qreal y = s * (0.18 + line * 0.13);
        p.drawLine(QPointF(s * 0.2, y), QPointF(s * (line % 2 ? 0.52 : 0.66), y));
    }

    // The magnifying glass over the page's corner.
    p.setPen(QPen(QColor(0x5c, 0x44, 0x00), s * 0.1, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(s * 0.76, s * 0.76), QPointF(s * 0.94, s * 0.94));
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), s * 0.07));
    p.setBrush(QColor(0xa8, 0xd8, 0xf0, 0xc0));
    p.drawEllipse(QPointF(s * 0.62, s * 0.62), s * 0.2, s * 0.2);
    return pixmap;
}

}  // namespace

QIcon programIcon() {
    QIcon icon;
    for (int size : {16, 32, 48}) icon.addPixmap(drawLogPage(size));
    return icon;
}

}  // namespace osv::tesslor
