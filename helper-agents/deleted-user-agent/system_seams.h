#pragma once
// FENWARIS's seams bound to the system: the security library with one status
// block for the whole run, the deleted-users table through libhvadb32.so and
// libt32db7.so, and messageBox for its boxes.
#include <array>
#include <cstdint>

#include "helper-agents/deleted-user-agent/agent_seams.h"
#include "platform/enterprise/hvadb32.h"

namespace osv::helpers {

class SystemKvxSeams final : public KvxSeams {
  public:
    bool intlInit() override;
    void term() override;
    std::optional<std::string> enterpriseDirectory() override;
    bool userGetCurrent(tdKVXUSER& user) override;
    bool userGet(tdKVXUSER& user) override;
    bool userDelete(tdKVXUSER& user) override;
    bool addDeleteList(tdKVXUUID& identifier) override;
    bool isUuidDeleted(tdKVXUUID& identifier) override;

  private:
    tdKVXVALIDATE status_{};
};

class SystemTableSeams final : public DeletedUsersTableSeams {
  public:
    bool open(const std::string& path) override;
    std::int16_t skip(std::int16_t mode) override;
    std::int16_t read() override;
    bool convert(std::uint8_t* recordBuffer) override;
    void close() override;

  private:
    THVDB_DELUSERS block_{};
    std::array<char, kThvdbWorkAreaSize> workArea_{};
};

class SystemUiSeams final : public AgentUiSeams {
  public:
    void errorBox(const std::string& text, const std::string& caption) override;
    // The window is never shown, so there is no cursor to change.
    void waitCursor(bool) override {}
};

}  // namespace osv::helpers
