/*
 * A three-line editor that admits a change only if the whole text still fits the logon message
 * rules. Restricted characters are refused before the text is touched. Other edits are carried out
 * first and then judged, and judged puts the old text back if the result does not fit. Typing and
 * pasting share these checks, while setProgramText goes past them.
 */
#include "control-center/widgets/logon_message_edit.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextOption>

#include "control-center/logon_message_text.h"
#include "platform/ui/beep_seam.h"
#include "platform/win/message_box.h"

namespace osv::mirka {

CLogonMessageEdit::CLogonMessageEdit(QWidget* parent) : QPlainTextEdit(parent) {
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QTextOption option = document()->defaultTextOption();
    option.setAlignment(Qt::AlignHCenter);
    document()->setDefaultTextOption(option);
    setTabChangesFocus(true);
    // Exactly three lines high, and wide enough for fifty characters.
    const QFontMetrics m(font());
    const int margins = static_cast<int>(2 * document()->documentMargin()) + 2 * frameWidth();
    setFixedHeight(3 * m.lineSpacing() + margins);
    setMinimumWidth(m.horizontalAdvance(QString(static_cast<int>(kLogonLineLimit) + 1, QChar('W'))) +
                    margins);
}

// Clearing the flag lets isModified tell the user's edits from text the program has set.
void CLogonMessageEdit::setProgramText(const QString& text) {
    setPlainText(text);
    document()->setModified(false);
}

// Returns true if the text must be dropped. The callback runs once, for the first restricted
// character, however many there are.
bool CLogonMessageEdit::refusesExtended(const QString& text) {
    if (!restricted_) return false;
    for (const char32_t c : text.toUcs4())
        if (LogonMessageText::restricted(c)) {
            if (onRestricted_) onRestricted_();
            return true;
        }
    return false;
}

// Trying the edit and looking at the result covers every kind of key, including those that replace
// a selection or join lines, without predicting what the editor will do.
bool CLogonMessageEdit::judged(const std::function<void()>& change) {
    const QString before = toPlainText();
    const int position = textCursor().position();
    change();
    if (LogonMessageText::fits(toPlainText().toStdString())) return true;
    const bool wasModified = document()->isModified();
    setPlainText(before);
    document()->setModified(wasModified);
    QTextCursor c = textCursor();
    // setPlainText moves the cursor to the start, so it is put back where it stood before the
    // change.
    c.setPosition(std::min(position, static_cast<int>(before.size())));
    setTextCursor(c);
    return false;
}

void CLogonMessageEdit::keyPressEvent(QKeyEvent* e) {
    if (e->matches(QKeySequence::Paste)) {
        // Not wrapped in judged, because insertFromMimeData judges the paste itself and chooses
        // its own beep.
        QPlainTextEdit::keyPressEvent(e);  // reaches insertFromMimeData
        return;
    }
    // Only printable input is tested here; keys such as Backspace or Enter go straight to judged.
    if (!e->text().isEmpty() && e->text().at(0).isPrint() && refusesExtended(e->text())) return;
    if (!judged([&] { QPlainTextEdit::keyPressEvent(e); })) ui::beep(0);
}

bool CLogonMessageEdit::canInsertFromMimeData(const QMimeData* source) const {
    return source->hasText();
}

void CLogonMessageEdit::insertFromMimeData(const QMimeData* source) {
    if (!source->hasText()) return;
    const QString text = source->text();
    // Counted in code points, so a character outside the basic plane is one here, though QString
    // stores it as two units.
    const std::size_t lineLength = static_cast<std::size_t>(textCursor().block().text().toUcs4().size());
    if (!LogonMessageText::pasteFits(lineLength, text.toStdString())) {
        ui::beep(win::kMbIconExclamation);
        return;
    }
    if (refusesExtended(text)) return;
    if (!judged([&] { QPlainTextEdit::insertFromMimeData(source); })) ui::beep(win::kMbIconExclamation);
}

}  // namespace osv::mirka
