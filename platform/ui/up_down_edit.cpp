/*
 * Joins a line edit and two arrow buttons to an UpDownModel, which holds the range, position and
 * text. Typing flows from the edit into the model; programmatic changes and arrow steps change the
 * model first, and syncEdit() then writes its text back to the edit. Before the model is asked for
 * an answer or a step, the edit's text is read again, so the model works on what is shown.
 */
#include "platform/ui/up_down_edit.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/ui/control_id.h"

namespace osv::ui {

namespace {

// Used for the buttons, their container and the size hint, which have to agree for the arrows to
// fit beside the edit.
constexpr int kArrowWidth = 16;
// The longest number an edit without its own maximum length is sized for.
constexpr int kMostDigits = 6;

}  // namespace

// The edit and the arrows' container each get an id of their own, so either can be looked up
// separately. All child widgets are owned through their Qt parents.
UpDownEdit::UpDownEdit(QWidget* parent, std::uint32_t editId, std::uint32_t spinId) : QWidget(parent) {
    edit_ = new LimitedEdit(this, editId);
    spin_ = new QWidget(this);
    setControlId(spin_, spinId);
    up_ = new QToolButton(spin_);
    down_ = new QToolButton(spin_);
    up_->setObjectName("up");
    down_->setObjectName("down");
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    auto* arrows = new QVBoxLayout(spin_);
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    for (QToolButton* b : {up_, down_}) {
        b->setAutoRepeat(true);
        b->setAutoRepeatDelay(400);
        b->setAutoRepeatInterval(80);
        // Without this a click on an arrow would take the focus from the edit, and the Up and Down
        // keys would no longer reach it.
        b->setFocusPolicy(Qt::NoFocus);
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        b->setFixedWidth(kArrowWidth);
        arrows->addWidget(b);
        connect(b, &QToolButton::pressed, this, [this] { held_.start(); });
    }
    connect(up_, &QToolButton::clicked, this, [this] { arrow(true); });
    connect(down_, &QToolButton::clicked, this, [this] { arrow(false); });
    // Focus given to the container or to the whole widget goes on to the edit, the only part that
    // takes keys.
    spin_->setFocusProxy(edit_);
    setFocusProxy(edit_);

    spin_->setFixedWidth(kArrowWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(edit_, 1);
    row->addWidget(spin_);

    edit_->installEventFilter(this);
    // textChanged also fires for changes made by the program. The model then just receives the
    // text it already holds, so there is no loop.
    connect(edit_, &QLineEdit::textChanged, this,
            [this](const QString& t) { model_.setText(t.toStdString()); });
    // Shows the model's initial text, "0", in the new edit.
    syncEdit();
}

QSize UpDownEdit::sizeHint() const {
    // A maximum length of 2 is sized as 3 digits and Qt's default of 32767 as 6, so the widget is
    // neither too narrow nor absurdly wide.
    const int digits = std::clamp(edit_->maxLength(), 3, kMostDigits);
    QStyleOptionFrame option;
    option.initFrom(edit_);
    option.rect = edit_->rect();
    option.lineWidth =
        edit_->hasFrame() ? edit_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit_) : 0;
    const QMargins margins = edit_->textMargins();
    // The text, the edit's inner margins and a cursor's room.
    const QSize text(edit_->fontMetrics().horizontalAdvance(QString(digits, QLatin1Char('0'))) +
                         margins.left() + margins.right() + 6,
                     edit_->sizeHint().height());
    // The style adds its frame and padding to the text width. Only the width is used; the height
    // comes from the edit's own hint.
    const QSize edit = edit_->style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, edit_);
    return {edit.width() + kArrowWidth, edit_->sizeHint().height()};
}

// A position still inside the new range leaves the edit alone, so a half-typed number survives. If
// the position had to move, the typed text is replaced by the new position.
void UpDownEdit::setRange(int lower, int upper) {
    int before = model_.position();
    model_.setRange(lower, upper);
    if (model_.position() != before) {  // the position was moved into the new range
        model_.resetText();
        syncEdit();
    }
}

void UpDownEdit::setPosition(int position) {
    model_.setPosition(position);
    syncEdit();
}

// A valid text becomes the position, so this call can change state. It emits no moved signal and
// leaves the edit's text as typed.
std::uint32_t UpDownEdit::answer() {
    model_.setText(edit_->textUtf8());
    return model_.answer();
}

bool UpDownEdit::editShowsPosition() {
    model_.setText(edit_->textUtf8());
    return model_.textShowsPosition();
}

void UpDownEdit::resetEdit() {
    model_.resetText();
    syncEdit();
}

void UpDownEdit::syncEdit() {
    // An edit that already shows the text is not written again, which spares it a needless change
    // while the user is typing.
    if (edit_->textUtf8() != model_.text()) edit_->setProgramText(model_.text());
}

bool UpDownEdit::arrow(bool up) {
    // On an ordinary click the button is already up when clicked is emitted, so the press counts
    // as held for zero seconds.
    bool held = held_.isValid() && (up_->isDown() || down_->isDown());
    return step(up, held ? static_cast<unsigned>(held_.elapsed() / 1000) : 0);
}

bool UpDownEdit::step(bool up, unsigned heldSeconds) {
    unsigned seconds = heldSeconds;
    model_.setText(edit_->textUtf8());
    bool movedNow = model_.arrow(up, seconds);
    // The edit is updated before the signal, so a receiver of moved() finds the new number there.
    // At a range end the text is still normalised, but nothing is emitted.
    syncEdit();
    if (movedNow) emit moved(model_.position());
    return movedNow;
}

bool UpDownEdit::eventFilter(QObject* watched, QEvent* e) {
    if (watched == edit_ && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        // Keypad arrows carry the keypad modifier and are accepted; with Shift, Ctrl or Alt the
        // key goes on to the edit.
        if ((k->key() == Qt::Key_Up || k->key() == Qt::Key_Down) && !(k->modifiers() & ~Qt::KeypadModifier)) {
            // Only the first press starts the clock. Repeats measure from it, so a key held for
            // 2.5 seconds passes 2 to the step table.
            if (!k->isAutoRepeat()) held_.start();
            step(k->key() == Qt::Key_Up,
                 k->isAutoRepeat() ? static_cast<unsigned>(held_.elapsed() / 1000) : 0);
            // The key is consumed even when the position could not move.
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

}  // namespace osv::ui
