#pragma once
// The logon message's edit: fixed pitch, centred, Enter starts a new line,
// no scrolling. Every change (typed, pasted, dropped) must leave a text that
// LogonMessageText::fits; a typed character that would not fit beeps, a paste
// that makes its line longer than 50 characters gives the exclamation beep.
// While extended characters are restricted, a character of code 128 or more
// is refused and the owner told (11353).
#include <QPlainTextEdit>
#include <functional>

namespace osv::mirka {

class CLogonMessageEdit : public QPlainTextEdit {
  public:
    explicit CLogonMessageEdit(QWidget* parent = nullptr);

    void setRestricted(bool restricted) { restricted_ = restricted; }
    void setOnRestricted(std::function<void()> f) { onRestricted_ = std::move(f); }
    // Sets the text as the program's own (not judged, not a modification).
    void setProgramText(const QString& text);

  protected:
    void keyPressEvent(QKeyEvent* e) override;
    void insertFromMimeData(const QMimeData* source) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;

  private:
    // Runs a change and takes it back when the text no longer fits.
    bool judged(const std::function<void()>& change);
    bool refusesExtended(const QString& text);
    bool restricted_ = false;
    std::function<void()> onRestricted_;
};

}  // namespace osv::mirka
