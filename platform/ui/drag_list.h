#pragma once
// A list whose items can be dragged within it and to other drag lists of the
// program. The list decides nothing itself: it asks its owner whether a drag
// may start and whether the items may be dropped under the pointer, and hands
// the drop (with the source list's id and the point) to the owner, which moves
// or copies the items. Drags from other programs are not taken.
#include <QListWidget>
#include <QPoint>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/drag_order.h"
#include "platform/ui/export.h"

namespace osv::ui {

// The owner's answer: 1 yes, 0 no (ignored for Drop).
using DragListHandler = std::function<int(const DragListNotify&)>;

class OSV_UI_API DragList : public QListWidget {
    Q_OBJECT
  public:
    DragList(QWidget* parent, std::uint32_t id);

    std::uint32_t id() const { return id_; }
    void setHandler(DragListHandler handler) { handler_ = std::move(handler); }

    // The index of the item at a point of the list (its own coordinates), or -1.
    int itemFromPoint(QPoint point) const;

    int addEntry(const std::string& text, std::intptr_t data);
    void insertEntry(int index, const std::string& text, std::intptr_t data);
    std::intptr_t itemData(int index) const;
    std::vector<int> selectedIndices() const;

    // The format a drag of these lists carries.
    static const char* mimeType();

  protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

  private:
    int ask(DragListCode code, int sourceId, QPoint point) const;
    // The source list id of a drag made by this program, or -1.
    static int sourceOf(const QMimeData* mime);

    std::uint32_t id_;
    DragListHandler handler_;
};

}  // namespace osv::ui
