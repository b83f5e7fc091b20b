#include "platform/ui/limited_edit.h"

#include <QTimer>
#include <QValidator>

#include "platform/ui/beep_seam.h"
#include "platform/ui/control_id.h"

namespace osv::ui {

// QLineEdit runs every change of its text through its validator and undoes
// the change when the validator calls it invalid, which makes the validator
// the one place that sees typing, pastes, drops and input-method text alike.
class EditRulesValidator : public QValidator {
  public:
    explicit EditRulesValidator(LimitedEdit* edit) : QValidator(edit), edit_(edit) {}

    State validate(QString& input, int& pos) const override {
        if (edit_->programText_ || input == edit_->accepted_) return Acceptable;
        std::string before = edit_->accepted_.toStdString();
        std::string after = input.toStdString();
        EditDecision d = judgeEdit(edit_->rules_, before, after);
        switch (d.kind) {
            case EditDecision::Accepted:
                return Acceptable;
            case EditDecision::Shortened:
                input = QString::fromStdString(d.text);
                pos = QString::fromStdString(d.text.substr(0, d.cursor)).size();
                return Acceptable;
            case EditDecision::Refused:
                edit_->refused(d.refusedCharacter, d.overLimit);
                return Invalid;
        }
        return Invalid;
    }

  private:
    LimitedEdit* edit_;
};

LimitedEdit::LimitedEdit(QWidget* parent, std::uint32_t id) : QLineEdit(parent) {
    if (id) setControlId(this, id);
    setValidator(new EditRulesValidator(this));
    connect(this, &QLineEdit::textChanged, this, [this](const QString& t) { accepted_ = t; });
}

void LimitedEdit::setProgramText(const QString& text) {
    programText_ = true;
    setText(text);
    programText_ = false;
    accepted_ = text;
}

void LimitedEdit::refused(char32_t c, bool overLimit) {
    // Reported once the edit has undone the change: the owner may show a
    // message box, which must not run inside the edit's own bookkeeping.
    QTimer::singleShot(0, this, [this, c, overLimit] {
        if (c != 0 && onRefused_)
            onRefused_(c);
        else if (overLimit || c != 0)
            beep();
    });
}

}  // namespace osv::ui
