/*
 * Puts the user list's questions and messages on screen as modal message boxes and turns the
 * pressed button into a plain answer. Texts come from the string table by id, and the boxes of the
 * class share one owner window.
 */
#include "control-center/message_box_prompts.h"

#include "control-center/mirka_strings.h"

namespace osv::mirka {

namespace {

constexpr std::uint32_t kImportWarningText = 3122;

}  // namespace

void MessageBoxPrompts::message(std::uint32_t stringId) {
    ShowMessageById(stringId, owner_);
}

// Any result other than Yes counts as a refusal, so a caller goes ahead only on an explicit Yes.
bool MessageBoxPrompts::ask(std::uint32_t stringId) {
    return win::messageBox(loadString(stringId), loadString(kStrCaption),
                           win::kMbYesNo | win::kMbIconQuestion, owner_) == win::kIdYes;
}

bool MessageBoxPrompts::acceptUnvalidated(const std::string& name) {
    return win::messageBox(name + "\n\n" + loadString(kImportWarningText), loadString(kStrCaption),
                           win::kMbOkCancel | win::kMbIconExclamation, owner_) == win::kIdOk;
}

void MessageBoxPrompts::importError(const std::string& name, std::uint32_t reasonId) {
    win::messageBox(name + "\n\n" + loadString(reasonId), loadString(kStrCaption),
                    win::kMbOk | win::kMbIconExclamation, owner_);
}

// Takes its owner as an argument because it stands outside the class.
bool confirmRemoveUser(std::uint32_t owner) {
    return win::messageBox(loadString(kMsgRemoveUser), loadString(kMsgRemoveUserCaption),
                           win::kMbYesNo | win::kMbIconQuestion, owner) == win::kIdYes;
}

}  // namespace osv::mirka
