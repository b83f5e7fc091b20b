#pragma once
// Users downloaded from the enterprise user database: the database file in
// the configuration's enterprise directory, read through the enterprise
// library of the product folder.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control-center/user_list.h"

// The library calls this once per user it offers while the list is being
// filled; it keeps the name for the call in progress and returns 0.
extern "C" std::int32_t AddUserIdProc(const char* userId);

namespace osv::mirka {

inline constexpr std::uint32_t kMsgConsoleDatabase = 11359;
inline constexpr const char* kUserDatabaseFile = "THVDUSER.DB";
inline constexpr const char* kUserDatabaseLibrary = "HVADB32.DLL";

// The database file when downloads are offered: the enterprise directory is
// set (a full 255-byte field has no terminator) and the file exists there.
std::optional<std::string> userDatabasePath(const tdKVXWSCONFIG& config);

// The two calls of the enterprise library the downloads need.
class UserDatabase {
  public:
    virtual ~UserDatabase() = default;
    // The names offered, in the library's order; nullopt when the call
    // failed. Names longer than 100 bytes are left out.
    virtual std::optional<std::vector<std::string>> userIds(const std::string& database,
                                                            bool systemUsers) = 0;
    // The user's exported record into the 8192-byte buffer; false on failure.
    virtual bool readUser(const std::string& database, const std::string& userId, bool systemUsers,
                          win::SecureBytes& buffer) = 0;
};

// One listing: `enumerate` is called with AddUserIdProc and returns the
// library's result. The names it was given (those of more than 100 bytes
// left out), or nullopt when the result was not 0.
using UserIdCallback = std::int32_t (*)(const char*);
std::optional<std::vector<std::string>> collectUserIds(
    const std::function<std::int32_t(UserIdCallback)>& enumerate);

// The enterprise library of the product folder; nullptr when the folder is
// unknown or the library or one of its calls is missing.
std::unique_ptr<UserDatabase> loadUserDatabase();

// The download of one user: the record read (11337 when it cannot be),
// then checked and added to the list as an import of the target's kind.
// The node, or nullptr after a message.
UserNode* downloadUser(UserList& list, UserDatabase& database, const std::string& path,
                       const std::string& userId, const ImportTarget& target, UserPrompts& prompts);

}  // namespace osv::mirka
