#include "control-center/widgets/screen_lock_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace osv::mirka {

namespace {

// The picture at `size` pixels square, drawn in fractions of the size so
// both sizes show the same thing.
QPixmap drawScreenLock(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    const qreal pen = size >= 32 ? 1.5 : 1.0;

    // The screen: a grey case on a foot, the glass dark blue.
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), pen));
    p.setBrush(QColor(0xb8, 0xb8, 0xb8));
    p.drawRect(QRectF(s * 0.36, s * 0.72, s * 0.28, s * 0.1));
    p.drawRect(QRectF(s * 0.22, s * 0.84, s * 0.56, s * 0.1));
    p.drawRoundedRect(QRectF(s * 0.04, s * 0.06, s * 0.92, s * 0.68), s * 0.05, s * 0.05);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1a, 0x3a, 0x7a));
    p.drawRect(QRectF(s * 0.12, s * 0.14, s * 0.76, s * 0.52));

    // The padlock before it: a shackle and a brass body with a keyhole.
    p.setPen(QPen(QColor(0x5c, 0x44, 0x00), pen));
    p.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    shackle.moveTo(s * 0.56, s * 0.56);
    shackle.lineTo(s * 0.56, s * 0.42);
    shackle.arcTo(QRectF(s * 0.56, s * 0.3, s * 0.26, s * 0.24), 180, -180);
    shackle.lineTo(s * 0.82, s * 0.56);
    p.setPen(QPen(QColor(0xd0, 0xd0, 0xd0), s * 0.06));
    p.drawPath(shackle);
    p.setPen(QPen(QColor(0x5c, 0x44, 0x00), pen));
    p.setBrush(QColor(0xe0, 0xb0, 0x20));
    p.drawRect(QRectF(s * 0.5, s * 0.54, s * 0.38, s * 0.34));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x30, 0x20, 0x00));
    p.drawEllipse(QPointF(s * 0.69, s * 0.67), s * 0.045, s * 0.045);
    p.drawRect(QRectF(s * 0.675, s * 0.68, s * 0.03, s * 0.12));
    return pixmap;
}

}  // namespace

QIcon screenLockIcon() {
    static const QIcon kIcon = [] {
        QIcon icon;
        icon.addPixmap(drawScreenLock(16));
        icon.addPixmap(drawScreenLock(32));
        return icon;
    }();
    return kIcon;
}

}  // namespace osv::mirka
