#pragma once
// The seams of the class-library layer answered from a script for the life
// of an object: file dialogs, help requests, beeps.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/beep_seam.h"
#include "platform/ui/file_dialog_seam.h"
#include "platform/ui/help_topics.h"

namespace osv::ui::testing {

// File dialogs answered in order from the script (nullopt = Cancel); a dialog
// that finds the script empty is cancelled. Every request is recorded.
class ScriptedFileDialogs {
  public:
    explicit ScriptedFileDialogs(std::vector<std::optional<std::string>> answers = {})
        : answers_(answers.begin(), answers.end()) {
        previous_ = setFileDialogHandler([this](const FileDialogRequest& r) -> std::optional<std::string> {
            shown_.push_back(r);
            if (answers_.empty()) return std::nullopt;
            auto a = answers_.front();
            answers_.pop_front();
            return a;
        });
    }
    ~ScriptedFileDialogs() { setFileDialogHandler(std::move(previous_)); }
    ScriptedFileDialogs(const ScriptedFileDialogs&) = delete;
    ScriptedFileDialogs& operator=(const ScriptedFileDialogs&) = delete;

    void answer(std::optional<std::string> path) { answers_.push_back(std::move(path)); }
    const std::vector<FileDialogRequest>& shown() const { return shown_; }
    std::size_t pending() const { return answers_.size(); }

  private:
    std::deque<std::optional<std::string>> answers_;
    std::vector<FileDialogRequest> shown_;
    FileDialogHandler previous_;
};

// Help requests recorded instead of opened.
class RecordedHelp {
  public:
    RecordedHelp() {
        previous_ = setHelpHandler([this](const HelpRequest& r) { requests_.push_back(r); });
    }
    ~RecordedHelp() { setHelpHandler(std::move(previous_)); }
    RecordedHelp(const RecordedHelp&) = delete;
    RecordedHelp& operator=(const RecordedHelp&) = delete;

    const std::vector<HelpRequest>& requests() const { return requests_; }
    // The topics asked for, in order.
    std::vector<std::uint32_t> topics() const {
        std::vector<std::uint32_t> t;
        for (const auto& r : requests_) t.push_back(r.topic);
        return t;
    }
    void clear() { requests_.clear(); }

  private:
    std::vector<HelpRequest> requests_;
    HelpHandler previous_;
};

// Beeps recorded instead of sounded.
class RecordedBeeps {
  public:
    RecordedBeeps() {
        previous_ = setBeepHandler([this](std::uint32_t kind) { beeps_.push_back(kind); });
    }
    ~RecordedBeeps() { setBeepHandler(std::move(previous_)); }
    RecordedBeeps(const RecordedBeeps&) = delete;
    RecordedBeeps& operator=(const RecordedBeeps&) = delete;

    std::size_t count() const { return beeps_.size(); }
    const std::vector<std::uint32_t>& beeps() const { return beeps_; }

  private:
    std::vector<std::uint32_t> beeps_;
    BeepHandler previous_;
};

}  // namespace osv::ui::testing
