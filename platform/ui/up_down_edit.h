#pragma once
// A spin control bound to an edit: the edit (its own id) holds the number as
// typed, the arrows (the spin's id) step it; Up and Down in the edit press the
// arrows. All the rules live in UpDownModel.
#include <QElapsedTimer>
#include <QWidget>
#include <cstdint>

#include "platform/ui/export.h"
#include "platform/ui/limited_edit.h"
#include "platform/ui/up_down_model.h"

class QToolButton;

namespace osv::ui {

class OSV_UI_API UpDownEdit : public QWidget {
    Q_OBJECT
  public:
    UpDownEdit(QWidget* parent, std::uint32_t editId, std::uint32_t spinId);

    LimitedEdit* edit() const { return edit_; }
    // The arrows' widget; its focus goes to the edit.
    QWidget* spin() const { return spin_; }
    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

    // The model; after changing it directly call syncEdit().
    UpDownModel& model() { return model_; }

    void setRange(int lower, int upper);
    // Moves the spin and shows the position in the edit.
    void setPosition(int position);
    int position() const { return model_.position(); }
    // Reads the edit: the answer word of UpDownModel.
    std::uint32_t answer();
    // Whether the edit shows the position; resetEdit() puts it back.
    bool editShowsPosition();
    void resetEdit();
    void setFirstStep(int step) { model_.setFirstStep(step); }
    void setAboutToMove(UpDownModel::AboutToMove hook) { model_.setAboutToMove(std::move(hook)); }

    // Shows the model's text in the edit.
    void syncEdit();

    // An arrow press as the arrows make it (held arrows accelerate).
    bool arrow(bool up);
    // An arrow press after the arrow or key has been held for `heldSeconds`.
    bool step(bool up, unsigned heldSeconds);

    // Its natural size: the edit as wide as the longest number it takes (the
    // edit's maximum length, three digits at least), the arrows beside it.
    // Layouts give it no more.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  signals:
    // An arrow moved the position.
    void moved(int position);

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    LimitedEdit* edit_;
    QWidget* spin_;
    QToolButton* up_;
    QToolButton* down_;
    UpDownModel model_;
    QElapsedTimer held_;
};

}  // namespace osv::ui
