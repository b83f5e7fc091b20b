#include "platform/ui/drag_list.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>

#include "platform/ui/control_id.h"

namespace osv::ui {

namespace {

constexpr int kDataRole = Qt::UserRole;

// The one drag of the program: only one mouse button can be down at a time.
struct CurrentDrag {
    QPointer<DragList> source;
    bool cursorShown = false;
};

CurrentDrag& currentDrag() {
    static CurrentDrag d;
    return d;
}

}  // namespace

DragList::DragList(QWidget* parent, std::uint32_t id) : QListWidget(parent), id_(id) {
    setControlId(this, id);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Drag enabled keeps a press on a selected item from dropping the rest of
    // the selection; the drag itself is the list's own (startDrag does nothing).
    setDragEnabled(true);
    setAcceptDrops(false);
}

DragList::~DragList() {
    if (currentDrag().source == this) endDrag();
}

bool DragList::dragging() {
    return currentDrag().source != nullptr;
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

DragList* DragList::listUnder(const QMouseEvent* e) const {
    // Events reach the list the pointer is over, or the source while it holds the mouse.
    QPoint local = mapFromGlobal(e->globalPosition().toPoint());
    if (rect().contains(local)) return const_cast<DragList*>(this);
    for (QWidget* w = QApplication::widgetAt(e->globalPosition().toPoint()); w; w = w->parentWidget())
        if (auto* l = qobject_cast<DragList*>(w)) return l;
    return nullptr;
}

void DragList::mousePressEvent(QMouseEvent* e) {
    if (currentDrag().source) endDrag();  // a release that never came ends the old drag
    QListWidget::mousePressEvent(e);
    candidate_ = e->button() == Qt::LeftButton && indexAt(e->position().toPoint()).isValid();
    pressedAt_ = e->position().toPoint();
}

void DragList::mouseMoveEvent(QMouseEvent* e) {
    CurrentDrag& d = currentDrag();
    if (d.source && !(e->buttons() & Qt::LeftButton)) endDrag();  // let go where no list saw it
    if (d.source) {
        DragList* target = listUnder(e);
        bool may = target && target->ask(DragListCode::MayDrop, static_cast<int>(d.source->id_),
                                         target->mapFromGlobal(e->globalPosition().toPoint())) != 0;
        QApplication::changeOverrideCursor(QCursor(may ? Qt::DragMoveCursor : Qt::ForbiddenCursor));
        e->accept();
        return;
    }
    if (!candidate_ || !(e->buttons() & Qt::LeftButton)) {
        QListWidget::mouseMoveEvent(e);
        return;
    }
    e->accept();  // a press on an item selects no range by moving: it may become a drag
    if ((e->position().toPoint() - pressedAt_).manhattanLength() < QApplication::startDragDistance()) return;
    candidate_ = false;
    if (selectedIndices().empty() ||
        ask(DragListCode::MayStart, static_cast<int>(id_), viewport()->mapTo(this, pressedAt_)) == 0)
        return;
    d.source = this;
    QApplication::setOverrideCursor(QCursor(Qt::DragMoveCursor));
    d.cursorShown = true;
    grabMouse();
}

void DragList::mouseReleaseEvent(QMouseEvent* e) {
    CurrentDrag& d = currentDrag();
    if (!d.source) {
        candidate_ = false;
        QListWidget::mouseReleaseEvent(e);
        return;
    }
    QPointer<DragList> source = d.source;
    DragList* target = listUnder(e);
    endDrag();
    e->accept();
    if (!source || !target) return;
    QPoint at = target->mapFromGlobal(e->globalPosition().toPoint());
    int sourceId = static_cast<int>(source->id_);
    if (target->ask(DragListCode::MayDrop, sourceId, at) == 0) return;
    target->ask(DragListCode::Drop, sourceId, at);
}

void DragList::keyPressEvent(QKeyEvent* e) {
    if (currentDrag().source && e->key() == Qt::Key_Escape) {
        endDrag();
        e->accept();
        return;
    }
    QListWidget::keyPressEvent(e);
}

void DragList::startDrag(Qt::DropActions) {}

void DragList::endDrag() {
    CurrentDrag& d = currentDrag();
    if (d.source) {
        d.source->releaseMouse();
        d.source->candidate_ = false;
        d.source->setState(NoState);
    }
    if (d.cursorShown) QApplication::restoreOverrideCursor();
    d.source = nullptr;
    d.cursorShown = false;
    candidate_ = false;
    setState(NoState);
}

}  // namespace osv::ui
