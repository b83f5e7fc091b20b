/*
 * Carries the logon message between the library's records and the page's single edit text. open()
 * fills the records and joins their lines, leave() splits the edited text back into them, and
 * apply() writes them out if leave() marked them modified. Until apply() runs, edits exist in the
 * records held here and nowhere else.
 */
#include "control-center/logon_message_logic.h"

#include <cstring>
#include <string>

#include "control-center/mirka_strings.h"
#include "platform/win/text.h"

namespace osv::mirka {

std::string LogonMessageLogic::open() {
    LogonMessageText::Lines lines;
    for (std::size_t i = 0; i < records_.size(); ++i) {
        records_[i] = {};
        records_[i].number = static_cast<std::int16_t>(kFirstLogonRecord + i);
        std::int32_t code = 0;
        if (!session_.library().messageGet(records_[i], code)) {
            // A line never stored is an empty line, not a failure: a new
            // workstation has none.
            const bool neverStored = code == 0 && records_[i].length == 0 && records_[i].text[0] == '\0';
            if (!neverStored) ShowMessageById(kMsgMessageUnreadable);
            // The number survives the clearing because apply() writes this record too, even though
            // its read failed.
            const std::int16_t number = records_[i].number;
            records_[i] = {};
            records_[i].number = number;
            continue;
        }
        records_[i].text[sizeof records_[i].text - 1] = '\0';
        lines[i] = std::string(records_[i].text, strnlen(records_[i].text, sizeof records_[i].text));
    }
    modified_ = false;
    return LogonMessageText::join(lines);
}

bool LogonMessageLogic::restrictsExtendedCharacters() const {
    const tdKVXWSCONFIG& cfg = session_.loaded();
    return cfg.flagWords[3] != 0 || cfg.flagWords[7] != 0;
}

void LogonMessageLogic::leave(const std::string& editText, bool editModified) {
    if (!editModified) return;
    const LogonMessageText::Lines lines = LogonMessageText::split(editText);
    // All records are rewritten, so a removed line is blanked. Stored lines "A", "", "C" open as
    // "A" and "C"; after an edit, "C" goes to the second record and the third becomes empty.
    for (std::size_t i = 0; i < records_.size(); ++i) {
        std::memset(records_[i].text, 0, sizeof records_[i].text);
        // The span stops one byte short, leaving the zero from memset as terminator.
        win::copyToField(std::span<char>(records_[i].text, sizeof records_[i].text - 1), lines[i]);
    }
    modified_ = true;
}

ui::ApplyResult LogonMessageLogic::apply() {
    if (!modified_) return ui::ApplyResult::Ok;
    for (tdKVXWSMESSAGE& record : records_) {
        // A failure leaves modified_ set, so the next Apply writes the records again from the
        // first one.
        if (!session_.library().messageSet(record)) {
            ShowMessageById(kMsgMessageUnwritable);
            return ui::ApplyResult::InvalidNoPageChange;
        }
    }
    modified_ = false;
    return ui::ApplyResult::Ok;
}

}  // namespace osv::mirka
