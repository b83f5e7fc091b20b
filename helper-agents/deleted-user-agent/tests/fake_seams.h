/*
 * Lets tests drive the agent's run and walk without a real security library, database or screen. A
 * test sets the public fields first, to choose the data and where a call fails, and afterwards
 * reads back the counters and recorded calls. Users and the deleted list are both keyed by the
 * same 20 bytes, so a row of the table can be matched against either. The table is a cursor: open
 * and skip move it, while read and convert look at the row it stands on.
 */
#pragma once
// Fakes of FENWARIS's seams: a security library holding users by their 20
// identifier bytes, a deleted-users table of rows in memory, and boxes that
// are recorded.
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "helper-agents/deleted-user-agent/agent_seams.h"
#include "helper-agents/deleted-user-agent/apply_deleted_user.h"

namespace osv::helpers::testing {

using Id20 = std::array<std::uint8_t, 20>;

// The first sixteen bytes take one value and the last four the other, so id20(1) and id20(1, 9)
// share their leading sixteen bytes yet are different keys.
inline Id20 id20(std::uint8_t first, std::uint8_t tail = 0) {
    Id20 id{};
    id.fill(first);
    for (std::size_t i = 16; i < 20; ++i) id[i] = tail;
    return id;
}

inline Id20 idOf(const tdKVXUUID& uuid) {
    Id20 id{};
    std::memcpy(id.data(), &uuid, id.size());
    return id;
}

struct FakeUser {
    std::string name;
    std::uint16_t userClass = 4003;
};

class FakeKvx final : public KvxSeams {
  public:
    std::map<Id20, FakeUser> users;
    std::set<Id20> listed;
    std::set<Id20> failDelete;
    bool failList = false;
    std::optional<Id20> current;  // none: nobody logged on
    std::optional<std::string> directory = std::string("/ent/");
    bool startFails = false;
    std::vector<std::string> calls;  // "get", "isdel", "delete", "list"
    int starts = 0;
    int terms = 0;

    bool intlInit() override {
        ++starts;
        return !startFails;
    }
    void term() override { ++terms; }
    std::optional<std::string> enterpriseDirectory() override { return directory; }

    bool userGetCurrent(tdKVXUSER& user) override {
        if (!current) return false;
        return fill(*current, user);
    }
    // The call is recorded before the logon check, so a refused lookup still shows in calls. idOf
    // returns a copy of the key, which matters because fill clears the whole record, its id
    // included.
    bool userGet(tdKVXUSER& user) override {
        calls.push_back("get");
        if (!current) return false;  // the library answers 19 to everyone
        return fill(idOf(user.id), user);
    }
    // An absent user fails just like one named in failDelete. Success leaves the listed set alone;
    // only addDeleteList changes it.
    bool userDelete(tdKVXUSER& user) override {
        calls.push_back("delete");
        const Id20 id = idOf(user.id);
        if (failDelete.count(id) || !users.count(id)) return false;
        users.erase(id);
        return true;
    }
    // Listing the same identifier twice succeeds and keeps one entry, so a repeat shows only in
    // calls. The user stays in users.
    bool addDeleteList(tdKVXUUID& identifier) override {
        calls.push_back("list");
        if (failList) return false;
        listed.insert(idOf(identifier));
        return true;
    }
    bool isUuidDeleted(tdKVXUUID& identifier) override {
        calls.push_back("isdel");
        return listed.count(idOf(identifier)) != 0;
    }

    std::string callText() const {
        std::string out;
        for (const auto& c : calls) out += (out.empty() ? "" : ",") + c;
        return out;
    }

  private:
    // An unknown id returns before the record is touched. The clearing also supplies the name's
    // terminator, since strncpy copies at most one byte less than the field holds.
    bool fill(const Id20& id, tdKVXUSER& user) const {
        const auto found = users.find(id);
        if (found == users.end()) return false;
        std::memset(&user, 0, sizeof user);
        std::strncpy(user.name, found->second.name.c_str(), sizeof user.name - 1);
        std::memcpy(&user.id, id.data(), id.size());
        user.userClass = found->second.userClass;
        return true;
    }
};

class FakeTable final : public DeletedUsersTableSeams {
  public:
    std::vector<Id20> rows;
    bool openFails = false;
    std::optional<std::size_t> readFailsAt;     // the read of this row fails
    std::optional<std::size_t> skipFailsAfter;  // the skip past this row fails
    std::optional<std::size_t> convertFailsAt;
    // Runs on the thread that called open, after the open is counted and before it succeeds or
    // fails, so a blocking hook holds the caller inside open.
    std::function<void()> duringOpen;
    std::atomic<int> opens{0};
    int closes = 0;
    std::vector<std::string> paths;

    bool open(const std::string& path) override {
        ++opens;
        paths.push_back(path);
        if (duringOpen) duringOpen();
        if (openFails) return false;
        at_ = 0;
        return true;
    }
    // Mode 4 goes to the first row and mode 2 to the next; 0 means a row is there and 3 means the
    // end, which an empty table gives at once. With three rows, a step from row 2 moves to 3 and
    // returns 3. An injected failure returns 7 without moving.
    std::int16_t skip(std::int16_t mode) override {
        if (mode == 4) {
            at_ = 0;
        } else if (mode == 2) {
            if (skipFailsAfter && at_ == *skipFailsAfter) return 7;
            ++at_;
        } else {
            return 2;
        }
        return at_ < rows.size() ? 0 : 3;
    }
    std::int16_t read() override {
        if (readFailsAt && at_ == *readFailsAt) return 4;
        return at_ < rows.size() ? 0 : 3;
    }
    // Needs the cursor on an existing row, because rows is indexed unchecked. The injected failure
    // leaves the buffer as it was.
    bool convert(std::uint8_t* buffer) override {
        if (convertFailsAt && at_ == *convertFailsAt) return false;
        std::memset(buffer, 0, kDeletedUserRecordSize);
        std::memcpy(buffer + kDeletedUserIdOffset, rows[at_].data(), kDeletedUserIdSize);
        return true;
    }
    void close() override { ++closes; }

  private:
    std::size_t at_ = 0;
};

class FakeUi final : public AgentUiSeams {
  public:
    struct Box {
        std::string text, caption;
    };
    std::vector<Box> boxes;
    int cursorOn = 0;
    int cursorOff = 0;
    void errorBox(const std::string& text, const std::string& caption) override {
        boxes.push_back({text, caption});
    }
    void waitCursor(bool on) override { ++(on ? cursorOn : cursorOff); }
};

}  // namespace osv::helpers::testing
