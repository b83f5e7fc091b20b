#include "platform/ui/drag_list.h"

#include <unistd.h>
#include <QByteArray>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

#include "platform/ui/control_id.h"

namespace osv::ui {

namespace {

constexpr int kDataRole = Qt::UserRole;

}  // namespace

const char* DragList::mimeType() {
    return "application/x-ostrival-drag-list";
}

DragList::DragList(QWidget* parent, std::uint32_t id) : QListWidget(parent), id_(id) {
    setControlId(this, id);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
}

int DragList::itemFromPoint(QPoint point) const {
    QPoint inViewport = viewport()->mapFrom(this, point);
    if (!viewport()->rect().contains(inViewport)) return -1;
    QModelIndex i = indexAt(inViewport);
    return i.isValid() ? i.row() : -1;
}

int DragList::addEntry(const std::string& text, std::intptr_t data) {
    insertEntry(count(), text, data);
    return count() - 1;
}

void DragList::insertEntry(int index, const std::string& text, std::intptr_t data) {
    auto* it = new QListWidgetItem(QString::fromStdString(text));
    it->setData(kDataRole, static_cast<qlonglong>(data));
    insertItem(index, it);
}

std::intptr_t DragList::itemData(int index) const {
    const QListWidgetItem* it = item(index);
    return it ? static_cast<std::intptr_t>(it->data(kDataRole).toLongLong()) : 0;
}

std::vector<int> DragList::selectedIndices() const {
    std::vector<int> out;
    for (int i = 0; i < count(); ++i)
        if (item(i)->isSelected()) out.push_back(i);
    return out;
}

int DragList::ask(DragListCode code, int sourceId, QPoint point) const {
    if (!handler_) return 0;  // a list without an owner takes part in no drag
    DragListNotify n;
    n.code = code;
    n.targetId = static_cast<int>(id_);
    n.sourceId = sourceId;
    n.x = point.x();
    n.y = point.y();
    return handler_(n);
}

int DragList::sourceOf(const QMimeData* mime) {
    if (!mime || !mime->hasFormat(mimeType())) return -1;
    // "<process id> <list id>": a drag from another program is not ours to take.
    QList<QByteArray> parts = mime->data(mimeType()).split(' ');
    if (parts.size() != 2) return -1;
    bool ok1 = false, ok2 = false;
    qint64 pid = parts[0].toLongLong(&ok1);
    int list = parts[1].toInt(&ok2);
    if (!ok1 || !ok2 || pid != static_cast<qint64>(::getpid())) return -1;
    return list;
}

void DragList::startDrag(Qt::DropActions) {
    if (selectedIndices().empty()) return;
    if (ask(DragListCode::MayStart, static_cast<int>(id_), mapFromGlobal(QCursor::pos())) == 0) return;
    auto* mime = new QMimeData;
    mime->setData(mimeType(), QByteArray::number(static_cast<qint64>(::getpid())) + ' ' +
                                  QByteArray::number(static_cast<qint64>(id_)));
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
}

void DragList::dragEnterEvent(QDragEnterEvent* e) {
    if (sourceOf(e->mimeData()) < 0) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
}

void DragList::dragMoveEvent(QDragMoveEvent* e) {
    int source = sourceOf(e->mimeData());
    QPoint at = mapFrom(viewport(), e->position().toPoint());
    if (source < 0 || ask(DragListCode::MayDrop, source, at) == 0) {
        e->ignore();
        return;
    }
    QListWidget::dragMoveEvent(e);  // the drop indicator
    e->acceptProposedAction();
}

void DragList::dropEvent(QDropEvent* e) {
    int source = sourceOf(e->mimeData());
    QPoint at = mapFrom(viewport(), e->position().toPoint());
    if (source < 0 || ask(DragListCode::MayDrop, source, at) == 0) {
        e->ignore();
        return;
    }
    ask(DragListCode::Drop, source, at);
    // The owner moved or copied the items; the list must not move them again.
    e->setDropAction(Qt::CopyAction);
    e->accept();
    stopAutoScroll();
    setState(NoState);
    viewport()->update();
}

}  // namespace osv::ui
