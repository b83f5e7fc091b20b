#pragma once
// A one-line edit with a length limit and a character filter. Typing, pasting,
// dropping and input-method text all pass the same rules; a refused character
// is reported to the owner (a message such as "Only alphanumeric ... are
// allowed."), a typed character past the limit beeps.
#include <QLineEdit>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui/edit_rules.h"
#include "platform/ui/export.h"

namespace osv::ui {

class OSV_UI_API LimitedEdit : public QLineEdit {
    Q_OBJECT
  public:
    explicit LimitedEdit(QWidget* parent = nullptr, std::uint32_t id = 0);

    void setRules(EditRules rules) { rules_ = std::move(rules); }
    const EditRules& rules() const { return rules_; }
    void setMaxBytes(std::size_t n) { rules_.maxBytes = n; }
    void setCharacterFilter(std::function<bool(char32_t)> accepts) { rules_.accepts = std::move(accepts); }

    // Called (after the change was refused) with the first refused character.
    void setOnRefused(std::function<void(char32_t)> onRefused) { onRefused_ = std::move(onRefused); }

    // Sets the text as the program's own: it is not judged by the rules.
    void setProgramText(const QString& text);
    void setProgramText(const std::string& text) { setProgramText(QString::fromStdString(text)); }
    void setProgramText(const char* text) { setProgramText(QString::fromUtf8(text)); }
    std::string textUtf8() const { return text().toStdString(); }

  private:
    friend class EditRulesValidator;
    void refused(char32_t c, bool overLimit);

    EditRules rules_;
    std::function<void(char32_t)> onRefused_;
    QString accepted_;  // the text before the change being judged
    bool programText_ = false;
};

}  // namespace osv::ui
