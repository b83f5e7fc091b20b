#pragma once
// A list whose selected items can be dragged within it and onto other drag
// lists of the same program. The list decides nothing itself: it asks its
// owner whether a drag may start and whether the items may be dropped under
// the pointer, and hands the drop (with the source list's id and the point) to
// the owner, which moves or copies the items.
//
// The drag stays inside the program, as a list-box drag does: the source list
// holds the mouse while the button is down and finds the list under the
// pointer itself. It needs no drag-and-drop support from the display (the
// offscreen platform has none), and nothing from another program can be
// dropped.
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
    ~DragList() override;

    std::uint32_t id() const { return id_; }
    void setHandler(DragListHandler handler) { handler_ = std::move(handler); }

    // The index of the item at a point of the list (its own coordinates), or -1.
    int itemFromPoint(QPoint point) const;

    int addEntry(const std::string& text, std::intptr_t data);
    void insertEntry(int index, const std::string& text, std::intptr_t data);
    std::intptr_t itemData(int index) const;
    std::vector<int> selectedIndices() const;

    // Whether a drag from any list of the program is under way.
    static bool dragging();

  protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void startDrag(Qt::DropActions supportedActions) override;

  private:
    int ask(DragListCode code, int sourceId, QPoint point) const;
    // The drag list under a point given by the event one of the lists got.
    DragList* listUnder(const QMouseEvent* e) const;
    void endDrag();

    std::uint32_t id_;
    DragListHandler handler_;
    QPoint pressedAt_;        // viewport coordinates of a press on an item
    bool candidate_ = false;  // the press may turn into a drag
};

}  // namespace osv::ui
