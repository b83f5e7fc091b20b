/*
 * Checks a new configuration record, works out what it changes and stores it. One rule table
 * drives three passes over the record: the value checks, the sum of rights the changes take, and
 * the audit events they leave. writeWorkstationConfig runs the value checks before it opens the
 * update, and the other two inside the database's update callback, against the record stored at
 * that moment. The kernel's object, the audit trail and the caller's record are touched only once
 * the update has returned.
 */
#include "security-library/kernel/ws_config_update.h"

#include <algorithm>
#include <string>

#include "platform/win/byte_order.h"
#include "platform/win/text.h"
#include "security-library/core/library_strings.h"
#include "security-library/core/status.h"
#include "security-library/kernel/kernel.h"

namespace osv::kvx {

namespace {

// The right for fields that have no narrower one of their own in the table.
constexpr std::uint32_t kRule = kRightConfiguration;
constexpr std::uint32_t kStringOn = 3207;
constexpr std::uint32_t kStringOff = 3208;

using C = ConfigCheck;
using T = ConfigText;

}  // namespace

// clang-format off
const std::array<ConfigFieldRule, 29> kConfigFieldRules = {{
    // name                        offset width check          right                     event                         text
    {"password history depth",     54,  2,   C::History,   kRule,                    kEventResetPasswordHistory,   T::Number},
    {"minimum password life",      38,  2,   C::None,      kRule,                    kEventResetMinPasswordLife,   T::Number},
    {"maximum password life",      36,  2,   C::None,      kRule,                    kEventResetMaxPasswordLife,   T::Number},
    {"minimum password length",    40,  2,   C::MinLength, kRule,                    kEventResetMinPasswordLength, T::Number},
    {"case-sensitive passwords",   42,  2,   C::Switch,    kRule,                    kEventResetCaseSensitivity,   T::OnOff},
    {"mixed case",                 317, 2,   C::Switch,    kRule,                    kEventResetMixedCase,         T::OnOff},
    {"letters and digits",         315, 2,   C::Switch,    kRule,                    kEventResetNonAlpha,          T::OnOff},
    {"flag word 2",                10,  2,   C::Switch,    kRule,                    kEventResetDirectAccess,      T::Nothing},
    {"screen-lock idle minutes",   313, 2,   C::None,      kRightScreenLockTimeout,  kEventResetScreenLockTime,    T::Number},
    {"key size for new users",     46,  2,   C::KeySize,   kRightKeyLength,          kEventResetKeySize,           T::Number},
    {"largest key size",           48,  2,   C::KeySize,   kRightKeyLength,          0,                            T::Nothing},
    {"smallest key size",          50,  2,   C::KeySize,   kRightKeyLength,          0,                            T::Nothing},
    {"auditing",                   52,  2,   C::Switch,    kRightClearAudit,         0,                            T::Nothing},
    {"default cipher",             56,  2,   C::Cipher,    kRule,                    0,                            T::Nothing},
    {"enterprise directory",       58,  255, C::None,      kRule,                    0,                            T::Nothing},
    {"alarm duration",             32,  2,   C::None,      kRule,                    0,                            T::Nothing},
    {"bad-lock word",              34,  2,   C::None,      kRule,                    0,                            T::Nothing},
    {"flag word 1",                8,   2,   C::Switch,    kRule,                    0,                            T::Nothing},
    {"flag word 3",                12,  2,   C::Switch,    kRule,                    0,                            T::Nothing},
    {"flag word 4",                14,  2,   C::Switch,    kRule,                    0,                            T::Nothing},
    {"flag word 5",                16,  2,   C::Switch,    kRule,                    0,                            T::Nothing},
    {"flag word 6",                18,  2,   C::Switch,    kRule,                    0,                            T::Nothing},
    {"flag word 7",                20,  2,   C::Switch,    kRule,                    0,                            T::Nothing},
    {"flag word 8",                22,  2,   C::Switch,    kRule,                    0,                            T::Nothing},
    {"flag word 9",                24,  2,   C::Switch,    kRule,                    0,                            T::Nothing},
    {"flag word 10",               26,  2,   C::Switch,    kRule,                    0,                            T::Nothing},
    {"flag word 11",               28,  2,   C::Switch,    kRule,                    0,                            T::Nothing},
    {"flag word 12",               30,  2,   C::Switch,    kRule,                    0,                            T::Nothing},
    {"flag word 13",               44,  2,   C::Switch,    kRule,                    0,                            T::Nothing},
}};
// clang-format on

namespace {

using Record = std::span<const std::uint8_t, kWSConfigSize>;

// For rules of width 2 only. Some of these words start at odd offsets (313, 315, 317), so they are
// loaded from bytes and not through a cast pointer.
std::uint16_t wordOf(Record record, const ConfigFieldRule& rule) {
    return win::loadU16(record.data() + rule.offset);
}

std::string textOf(Record record, const ConfigFieldRule& rule) {
    return win::readField(record.subspan(rule.offset, rule.width));
}

// Texts compare as texts (the bytes after the end are no part of them),
// words as words.
bool changed(Record before, Record after, const ConfigFieldRule& rule) {
    // Width alone tells the two kinds apart: a text field two bytes wide would be compared as a
    // word.
    if (rule.width != 2) return textOf(before, rule) != textOf(after, rule);
    return wordOf(before, rule) != wordOf(after, rule);
}

// Returns quietly for an accepted value and raises for a refused one. Fields under None take the
// whole 16-bit range.
void checkValue(std::uint16_t v, ConfigCheck check) {
    switch (check) {
        case C::None:
            return;
        case C::Switch:
            CKVXBOOL::Check(v);
            return;
        case C::KeySize:
            CKVXRSAKEYSIZE::Check(v);
            return;
        case C::Cipher:
            CKVXALGMETHOD::Check(v);
            return;
        case C::History:
            // Only an upper bound: 0 and 20 pass, 21 is refused.
            if (v > kMaxHistoryDepth) refuseValue(CKVXHISTORY::kClassNumber);
            return;
        case C::MinLength:
            if (v > kMaxMinPasswordLength) refuseValue(CKVXMINLEN::kClassNumber);
            return;
    }
}

}  // namespace

// Looks at every word in the table, changed or not, so an unchanged field with a refused value
// stops the write too. The order is the table's, not the record's: with both the history depth
// (offset 54) and flag word 1 (offset 8) out of range, the history depth is the one reported.
void checkConfigValues(Record record) {
    for (const ConfigFieldRule& rule : kConfigFieldRules)
        if (rule.width == 2) checkValue(wordOf(record, rule), rule.check);
}

// The result is a union, and the caller needs all of it: changing the maximum password life and
// the largest key size takes kRule and kRightKeyLength together. Two records that differ in no
// listed field take no right at all.
std::uint32_t rightsForChanges(Record before, Record after) {
    std::uint32_t rights = 0;
    for (const ConfigFieldRule& rule : kConfigFieldRules)
        if (changed(before, after, rule)) rights |= rule.right;
    return rights;
}

// Only builds the events; the caller adds them to the audit trail after the write.
std::vector<AuditEvent> configChangeEvents(Record before, Record after) {
    std::vector<AuditEvent> events;
    for (const ConfigFieldRule& rule : kConfigFieldRules) {
        if (rule.event == 0 || !changed(before, after, rule)) continue;
        AuditEvent e;
        e.code = rule.event;
        // Every rule with an event code is two bytes wide, which wordOf relies on. A text field
        // given an event would need its own branch here.
        const std::uint16_t v = wordOf(after, rule);
        if (rule.text == T::Number) e.text1 = std::to_string(v);
        if (rule.text == T::OnOff) e.text1 = libraryStrings().load(v ? kStringOn : kStringOff);
        events.push_back(std::move(e));
    }
    return events;
}

void writeWorkstationConfig(CKVXKernel& kernel, std::span<std::uint8_t, kWSConfigSize> record,
                            ConfigWriter writer) {
    // The library itself skips this and the rights check below, but not the value checks.
    if (writer == ConfigWriter::Program && !kernel.LoggedOn) raise(kNoIandA);
    // Checks, comparison and write all use this one copy, so they see the same bytes even if the
    // caller's buffer changes meanwhile.
    std::array<std::uint8_t, kWSConfigSize> next;
    std::copy(record.begin(), record.end(), next.begin());
    checkConfigValues(next);
    if (!kernel.ConfigDb) raise(kNotOpen);

    // Built aside so that a throw during the update leaves kernel.Config as it was. Starting from
    // the current object carries its Date over, which WSConfigFromPublic does not set.
    CKVXWSConfig updated;
    updated.WSConfigAssign(kernel.Config);
    std::vector<AuditEvent> events;
    kernel.ConfigDb->UpdateRecord(
        kConfigurationRecord, [&](const CKVXDBConfig::Record* stored, CKVXDBConfig::Record& out) {
            // What is stored now, whoever wrote it; this process's copy only
            // when there is no record to compare with.
            CKVXDBConfig::Record before{};
            if (stored)
                before = *stored;
            else
                kernel.Config.WSConfigToPublic(before.data());
            // No rule covers the date or the record number, so differences there take no right and
            // leave no event.
            const std::uint32_t needed = rightsForChanges(before, next);
            // Keeps the needed bits the user lacks: needed 0x03 against rights 0x01 leaves 0x02,
            // and the change is refused. The raise leaves the callback before `out` is filled.
            if (writer == ConfigWriter::Program && (needed & ~kernel.CurrentUser.Rights.Get()) != 0)
                raise(kNoRights);
            events = configChangeEvents(before, next);
            updated.WSConfigFromPublic(next.data());
            // The caller's last two bytes may hold any number; without this line it would be
            // stored in record 1.
            updated.RecordNumber = kConfigurationRecord;
            // Encoding from the object, and not copying `next`, zeroes whatever the caller left
            // after the end of the directory text.
            updated.WSConfigToPublic(out.data());
        });

    // Reached only if the update did not throw, so memory and audit trail never run ahead of the
    // database through a failed write.
    kernel.Config.WSConfigAssign(updated);
    for (const AuditEvent& e : events) kernel.Audit(e.code, e.text1, e.text2, e.value);
    CKVXDATE now;
    now.SetNow();
    // Goes into the caller's record only; neither kernel.Config.Date nor the stored record
    // receives this time. The call below skips the date bytes, so it does not overwrite them.
    writePublicDate(now.Get(), record.data() + kWSConfigDateAt);
    kernel.Config.WSConfigToPublic(record.data());
}

}  // namespace osv::kvx
