/*
 * Moves workstation settings between the controls of three pages and the session's edited
 * configuration, and writes that copy out on request. Opening a page with spins fills them from
 * the edited copy, leaving a page stores its controls there, and apply goes through one shared
 * helper. The pages are tied together by session_.configEdited: a page that is left successfully
 * sets it, and without it apply writes nothing. As copy and flag belong to the session, one page's
 * apply also writes what the others stored.
 */
#include "control-center/config_pages_logic.h"

#include "control-center/mirka_strings.h"
#include "control-center/product_path.h"

namespace osv::mirka {

namespace {

constexpr std::uint32_t kMsgMaxLifeRange = 11307;
constexpr std::uint32_t kMsgMinLifeRange = 11308;
constexpr std::uint32_t kMsgMinLengthRange = 11309;
constexpr std::uint32_t kMsgHistoryRange = 11310;
constexpr std::uint32_t kMsgKeySizeRange = 11311;
constexpr std::uint32_t kMsgMaxBelowMin = 11313;
constexpr std::uint32_t kMsgLogNotReset = 11350;
constexpr std::uint32_t kMsgViewerNotStarted = 11370;

constexpr int kKeySizeStep = 64;

// The spin's position as its answer word gives it; the edit is put back to
// that position when it shows something else.
int takePosition(ui::UpDownModel& spin) {
    const int position = ui::UpDownModel::answerPosition(spin.answer());
    if (!spin.textShowsPosition()) spin.resetText();
    return position;
}

bool inRange(int v, int lo, int hi) {
    return v >= lo && v <= hi;
}

ui::ApplyResult applyConfig(ControlCenterSession& session) {
    // With nothing edited, Apply counts as done and the configuration is not written.
    if (!session.configEdited) return ui::ApplyResult::Ok;
    return session.ApplyWorkstationConfig() ? ui::ApplyResult::Ok : ui::ApplyResult::InvalidNoPageChange;
}

}  // namespace

PasswordRulesLogic::PasswordRulesLogic(ControlCenterSession& session, ui::UpDownModel& maxLife,
                                       ui::UpDownModel& minLife, ui::UpDownModel& minLength,
                                       ui::UpDownModel& history)
    : session_(session), maxLife_(maxLife), minLife_(minLife), minLength_(minLength), history_(history) {}

RuleChecks PasswordRulesLogic::open() {
    const tdKVXWSCONFIG& cfg = session_.edited();
    maxLife_.setRange(1, 255);
    minLife_.setRange(1, 255);
    minLength_.setRange(kMinLengthLowest, kMinLengthHighest);
    history_.setRange(1, 20);
    maxLife_.setPosition(cfg.maxPasswordLife);
    minLife_.setPosition(cfg.minPasswordLife);
    minLength_.setPosition(cfg.minPasswordLength);
    history_.setPosition(cfg.historyDepth);
    // An arrow moves one life and drags the other when they would cross: with both at 30, stepping
    // the maximum down to 29 sets the minimum to 29 as well. The handlers capture this, so the
    // object has to outlive their use by the spins.
    maxLife_.setAboutToMove([this](int position, int delta) {
        if (position + delta < minLife_.position()) minLife_.setPosition(position + delta);
        return true;
    });
    minLife_.setAboutToMove([this](int position, int delta) {
        if (position + delta > maxLife_.position()) maxLife_.setPosition(position + delta);
        return true;
    });
    return {cfg.caseSensitive != 0, cfg.mixedCase != 0, cfg.lettersAndDigits != 0};
}

bool PasswordRulesLogic::lifeEditLeft(bool maximum) {
    // Both answers are thrown away; the calls are made so that each spin takes the number typed
    // into its edit before the positions are compared.
    maxLife_.answer();
    minLife_.answer();
    ui::UpDownModel& own = maximum ? maxLife_ : minLife_;
    own.setPosition(own.position());
    // The edit just left wins: a maximum of 20 typed against a minimum of 30 lowers the minimum to
    // 20, while a minimum of 40 against a maximum of 30 raises the maximum to 40.
    if (maximum && maxLife_.position() < minLife_.position()) minLife_.setPosition(maxLife_.position());
    if (!maximum && minLife_.position() > maxLife_.position()) maxLife_.setPosition(minLife_.position());
    const tdKVXWSCONFIG& cfg = session_.edited();
    return maxLife_.position() != cfg.maxPasswordLife || minLife_.position() != cfg.minPasswordLife;
}

PageVerdict PasswordRulesLogic::leave(const RuleChecks& checks) {
    tdKVXWSCONFIG& cfg = session_.edited();
    const int maxLife = takePosition(maxLife_);
    const int minLife = takePosition(minLife_);
    const int minLength = takePosition(minLength_);
    const int history = takePosition(history_);
    // The values go into the edited copy before they are checked, so a refused number is already
    // stored there; a refusal only keeps this call from setting configEdited.
    cfg.maxPasswordLife = static_cast<std::uint16_t>(maxLife);
    cfg.minPasswordLife = static_cast<std::uint16_t>(minLife);
    cfg.minPasswordLength = static_cast<std::uint16_t>(minLength);
    cfg.historyDepth = static_cast<std::uint16_t>(history);
    cfg.caseSensitive = checks.caseSensitive ? 1 : 0;
    // Mixed case means something only while case counts, so a box still ticked is stored as 0 when
    // passwords are not case-sensitive.
    cfg.mixedCase = checks.caseSensitive && checks.mixedCase ? 1 : 0;
    cfg.lettersAndDigits = checks.nonAlphabetic ? 1 : 0;
    if (!inRange(maxLife, 1, 255)) return {kMsgMaxLifeRange, kEditMaxLife};
    if (!inRange(minLife, 1, 255)) return {kMsgMinLifeRange, kEditMinLife};
    if (!inRange(minLength, kMinLengthLowest, kMinLengthHighest)) return {kMsgMinLengthRange, kEditMinLength};
    // Equal lives pass. The history check comes after this one, so with both wrong the user hears
    // about the lives first.
    if (maxLife < minLife) return {kMsgMaxBelowMin, kEditMaxLife};
    if (!inRange(history, 1, 20)) return {kMsgHistoryRange, kEditHistory};
    session_.configEdited = true;
    return {};
}

ui::ApplyResult PasswordRulesLogic::apply() {
    return applyConfig(session_);
}

void KeySizeLogic::open() {
    const tdKVXWSCONFIG& cfg = session_.edited();
    // The limits come from the configuration itself, and leave checks against the same two fields.
    keySize_.setRange(cfg.rsaKeySizeSmallest, cfg.rsaKeySizeLargest);
    keySize_.setPosition(cfg.rsaKeySizeNew);
    // The step applies to the arrows; a typed size is checked in leave against the range alone.
    keySize_.setFirstStep(kKeySizeStep);
}

PageVerdict KeySizeLogic::leave() {
    tdKVXWSCONFIG& cfg = session_.edited();
    const int size = takePosition(keySize_);
    cfg.rsaKeySizeNew = static_cast<std::uint16_t>(size);
    if (!inRange(size, cfg.rsaKeySizeSmallest, cfg.rsaKeySizeLargest))
        return {kMsgKeySizeRange, kEditKeySize};
    session_.configEdited = true;
    return {};
}

ui::ApplyResult KeySizeLogic::apply() {
    return applyConfig(session_);
}

void AuditLogic::viewLog() {
    if (!startProductProgram("TESSLOR.EXE")) ShowMessageById(kMsgViewerNotStarted);
}

void AuditLogic::clearLog() {
    if (!mayManage()) return;
    // Any answer but OK leaves the log alone. The purge happens at once and does not wait for
    // Apply.
    if (ShowMessageById(kMsgClearLogWarning) != win::kIdOk) return;
    if (!session_.library().purgeLog()) ShowMessageById(kMsgLogNotReset);
}

void AuditLogic::leave(bool auditing) {
    tdKVXWSCONFIG& cfg = session_.edited();
    // Without the right the box is ignored and the stored setting stays as it was.
    if (mayManage()) cfg.auditing = auditing ? 1 : 0;
    // Compared with the loaded configuration, so switching auditing off and on again before Apply
    // counts as no change.
    auditingChanged_ = cfg.auditing != session_.loaded().auditing;
    session_.configEdited = true;
}

ui::ApplyResult AuditLogic::apply() {
    // The configuration has to be written before the change of auditing is reported. If writing
    // fails, auditingChanged_ stays set and a later apply can still report it; after a report it
    // is cleared, so that a second apply does not repeat it.
    if (applyConfig(session_) != ui::ApplyResult::Ok) return ui::ApplyResult::InvalidNoPageChange;
    if (auditingChanged_) {
        session_.library().auditConfigurationChange();
        auditingChanged_ = false;
    }
    return ui::ApplyResult::Ok;
}

}  // namespace osv::mirka
