#pragma once
// A dialog or a property page that answers help requests for its controls:
// F1 on a control, "What's This?" from the caption button or the right-click
// menu, and its Help button.
#include <QWidget>
#include <cstdint>
#include <string>

#include "platform/ui/export.h"
#include "platform/ui/help_topics.h"

namespace osv::ui {

class OSV_UI_API HelpScope {
  public:
    explicit HelpScope(std::uint32_t topic) : topic_(topic) {}
    virtual ~HelpScope() = default;

    // Turns help on: pages of `program`, the control table `topics`. Until
    // then the scope passes requests on to the dialog that holds it.
    void setHelp(std::string program, HelpTopics topics = {}) {
        program_ = std::move(program);
        topics_ = topics;
    }
    bool hasHelp() const { return !program_.empty(); }

    // The Help button: the scope's own topic.
    void showScopeHelp() const;
    // A control's topic from the table, else the scope's own topic.
    void showControlHelp(std::uint32_t controlId) const;

  private:
    std::uint32_t topic_;  // the scope's own topic: the dialog (or page) id
    std::string program_;
    HelpTopics topics_;
};

// Answers a help request about widget `w` (F1, "What's This?"): the nearest
// scope with help above it opens the topic of the nearest control with an id.
// False when no scope answers.
OSV_UI_API bool helpForWidget(QWidget* w);

// The nearest scope with help from `w` upwards (itself included), or nullptr.
OSV_UI_API HelpScope* helpScopeOf(QWidget* w);

}  // namespace osv::ui
