/*
 * Fills and draws the lists of users. showUserLines turns each node into an item that carries the
 * name, an icon id and the node's address; UserLineDelegate reads the name and icon id back from
 * the item to measure and paint the line, without touching the node. The items hold bare
 * addresses, so a list must be refilled before anyone reads a node that has gone from it.
 */
#include "control-center/widgets/user_lines.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>
#include <functional>

#include "control-center/user_pages_logic.h"
#include "platform/ui/control_id.h"

namespace osv::mirka {

namespace {

constexpr int kIconLeft = 2;

// A transparent square of the icon size with `draw`'s picture, outlined in
// `outline`.
QPixmap drawIcon(const QColor& outline, const std::function<void(QPainter&)>& draw) {
    QPixmap pixmap(kIconSize, kIconSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(outline, 1));
    draw(p);
    return pixmap;
}

// A person: head and shoulders in blue.
QPixmap drawPerson() {
    return drawIcon(QColor(0x10, 0x2a, 0x5c), [](QPainter& p) {
        p.setBrush(QColor(0x2f, 0x6f, 0xc8));
        QPainterPath shoulders;
        shoulders.moveTo(1.5, 15.5);
        shoulders.cubicTo(1.5, 9.5, 14.5, 9.5, 14.5, 15.5);
        shoulders.closeSubpath();
        p.drawPath(shoulders);
        p.setBrush(QColor(0xf0, 0xc8, 0x9a));
        p.drawEllipse(QRectF(4.5, 0.5, 7, 7));
    });
}

// A key: a ring, a shaft and two teeth in brass.
QPixmap drawKey() {
    return drawIcon(QColor(0x5c, 0x44, 0x00), [](QPainter& p) {
        p.setBrush(QColor(0xe0, 0xb0, 0x20));
        QPainterPath key;
        key.addEllipse(QRectF(0.5, 3.5, 8, 8));
        key.addRect(QRectF(7.5, 6.5, 8, 2.5));
        key.addRect(QRectF(11.5, 8.5, 1.5, 3));
        key.addRect(QRectF(14, 8.5, 1.5, 4));
        // The parts overlap (the ring ends at x 8.5, the shaft starts at 7.5). Winding fill keeps
        // the overlaps solid, and simplified() merges the parts so that one outline runs round the
        // whole key.
        key.setFillRule(Qt::WindingFill);
        p.drawPath(key.simplified());
        // The hole of the ring.
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(2.5, 5.5, 3.5, 3.5));
    });
}

}  // namespace

QIcon userIcon(std::uint32_t iconId) {
    // Made on the first call, which must come after the application object exists, since a QPixmap
    // needs it. An id other than the key's gets the person.
    static const QIcon kKey(drawKey());
    static const QIcon kPerson(drawPerson());
    return iconId == kIconKeyChainUser ? kKey : kPerson;
}

void UserLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& palette = option.palette;
    painter->save();
    painter->fillRect(option.rect, selected ? palette.highlight() : palette.base());
    const int top = option.rect.top() + (option.rect.height() - static_cast<int>(kIconSize)) / 2;
    const QRect iconRect(option.rect.left() + kIconLeft, top, kIconSize, kIconSize);
    userIcon(index.data(kLineIconRole).toUInt()).paint(painter, iconRect);
    painter->setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->setFont(option.font);
    const QRect textRect = option.rect.adjusted(kIconLeft + kLineTextIndent, 0, 0, 0);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString());
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        // Copies only the part that both option types share, such as state and palette; the
        // rectangle and background are set after it.
        focus.QStyleOption::operator=(option);
        focus.rect = option.rect;
        focus.backgroundColor = palette.color(selected ? QPalette::Highlight : QPalette::Base);
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }
    painter->restore();
}

QSize UserLineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QFontMetrics metrics(option.font);
    // Must add up the same left offsets as paint(): 2 + 20, then the text, then 4 spare, so a name
    // 50 pixels wide asks for 76.
    const int width = kIconLeft + kLineTextIndent + metrics.horizontalAdvance(index.data().toString()) + 4;
    return {width, std::max(static_cast<int>(kIconSize) + 2, metrics.height() + 2)};
}

QListWidget* makeUserList(QWidget* parent, std::uint32_t id) {
    auto* list = new QListWidget(parent);
    ui::setControlId(list, id);
    // A view does not own its delegate, so the list is made its parent and deletes it.
    list->setItemDelegate(new UserLineDelegate(list));
    list->setUniformItemSizes(true);
    return list;
}

void showUserLines(QListWidget* list, const std::vector<UserNode*>& lines, const UserNode* selected) {
    list->clear();
    // Row 0 stands when `selected` is null or no longer among the lines. `selected` is only
    // compared by address, never read.
    int row = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto* item = new QListWidgetItem(QString::fromStdString(lines[i]->name()), list);
        item->setData(kLineIconRole, lineIcon(*lines[i]));
        item->setData(kLineNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(lines[i])));
        if (lines[i] == selected) row = static_cast<int>(i);
    }
    // Comes after the loop, so that a slot on the row change, such as the Key Chain page's button
    // update, finds the nodes already set.
    if (!lines.empty()) list->setCurrentRow(row);
}

}  // namespace osv::mirka
