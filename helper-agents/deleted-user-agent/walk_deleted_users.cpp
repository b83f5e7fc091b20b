/*
 * Walks the deleted-users table once, from first row to last, and tallies what ApplyDeletedUser
 * did with each row in a WalkResult. The table must open before anything else happens, and the
 * logged-on user is looked up once, before the loop, because every row is applied against that
 * same user. Both exits turn the wait cursor off again.
 */
#include "helper-agents/deleted-user-agent/walk_deleted_users.h"

#include <array>
#include <cstring>

namespace osv::helpers {

std::string openFailedText(const std::string& format, const std::string& path) {
    std::string text = format;
    const auto at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, path);
    return text;
}

namespace {

// One row can raise two counters: a single DeletedAndListed row gives deleted 1 and listed 1.
// AlreadyListed and PrimaryKept raise none, so the counters need not add up to `rows`.
void count(WalkResult& result, ApplyOutcome outcome) {
    switch (outcome) {
        case ApplyOutcome::DeletedAndListed:
            ++result.deleted;
            ++result.listed;
            break;
        case ApplyOutcome::Listed:
        case ApplyOutcome::CurrentListed:
            ++result.listed;
            break;
        case ApplyOutcome::DeleteFailed:
        case ApplyOutcome::ListFailed:
            ++result.failed;
            break;
        case ApplyOutcome::AlreadyListed:
        case ApplyOutcome::PrimaryKept:
            break;
    }
}

}  // namespace

WalkResult WalkDeletedUsers(KvxSeams& kvx, DeletedUsersTableSeams& table, AgentUiSeams& ui,
                            const std::string& path, const WalkTexts& texts) {
    WalkResult result;
    ui.waitCursor(true);
    if (!table.open(path)) {
        ui.errorBox(openFailedText(texts.openFailed, path), texts.caption);
        ui.waitCursor(false);
        return result;
    }
    result.opened = true;

    std::array<std::uint8_t, kDeletedUserRecordSize> record{};
    std::int16_t positioned = table.skip(kSkipFirst);
    tdKVXUSER current;
    std::memset(&current, 0, sizeof current);
    // Without a current user every lookup fails and every row would look
    // absent; nothing is applied and the next run tries again.
    result.loggedOn = kvx.userGetCurrent(current) && current.name[0] != '\0';
    if (result.loggedOn) {
        while (positioned == 0) {
            if (table.read() != 0) break;
            // Bytes that a conversion leaves unwritten are then zero and not the previous row's.
            record.fill(0);
            // A row that cannot be converted leaves no identifier to act on.
            if (!table.convert(record.data())) break;
            // The table moves on before the row is applied; the row is already in `record`, and
            // this result decides whether the loop goes round again.
            positioned = table.skip(kSkipNext);
            ++result.rows;
            count(result, ApplyDeletedUser(kvx, record.data(), current));
        }
    }
    table.close();
    ui.waitCursor(false);
    return result;
}

}  // namespace osv::helpers
