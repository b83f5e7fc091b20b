/*
 * Lists the users in an enterprise database file and brings a chosen one into the UserList.
 * userDatabasePath finds the file and loadUserDatabase binds the library's two functions; userIds
 * then gathers names through a callback, and downloadUser reads one record and passes it to
 * importRecord. Because the callback fills a file-wide list pointer, only one listing can run at a
 * time.
 */
#include "control-center/user_download.h"

#include <cstring>
#include <filesystem>

#include "control-center/product_path.h"
#include "platform/q32/q32krnld.h"
#include "platform/win/library.h"

namespace {

// The list being filled by the call in progress. The library's callback has
// no context argument, so the one open download dialog hands its list here
// for the length of the call.
std::vector<std::string>* collecting = nullptr;

constexpr std::size_t kUserIdLongest = 100;

}  // namespace

extern "C" std::int32_t AddUserIdProc(const char* userId) {
    if (!collecting || !userId) return 0;
    // Looks at 101 bytes at most, however long the name is: a length of 100 is kept, 101 means too
    // long.
    const std::size_t length = strnlen(userId, kUserIdLongest + 1);
    if (length > kUserIdLongest) return 0;
    collecting->emplace_back(userId, length);
    return 0;
}

namespace osv::mirka {

namespace {

using EnumUserIds = std::int32_t(const char*, std::int32_t, std::int32_t (*)(const char*));
using ReadUserRecord = std::int32_t(const char*, const char*, std::int32_t, std::uint8_t*);

// Keeps the library beside the two function pointers taken from it, since they are valid only
// while it stays loaded.
class LibraryUserDatabase : public UserDatabase {
  public:
    LibraryUserDatabase(std::unique_ptr<win::Library> library, EnumUserIds* enumIds, ReadUserRecord* read)
        : library_(std::move(library)), enumIds_(enumIds), read_(read) {}

    std::optional<std::vector<std::string>> userIds(const std::string& database, bool systemUsers) override {
        return collectUserIds([&](UserIdCallback callback) {
            return enumIds_(database.c_str(), systemUsers ? 1 : 0, callback);
        });
    }

    bool readUser(const std::string& database, const std::string& userId, bool systemUsers,
                  win::SecureBytes& buffer) override {
        // Sized before the call, because the library gets a bare pointer and no length.
        buffer.assign(kImportBufferSize, 0);
        return read_(database.c_str(), userId.c_str(), systemUsers ? 1 : 0, buffer.data()) == 0;
    }

  private:
    std::unique_ptr<win::Library> library_;
    EnumUserIds* enumIds_;
    ReadUserRecord* read_;
};

}  // namespace

// The pointer is set just for the call to enumerate, so a callback outside it adds nothing. A
// nonzero result discards even the names already gathered.
std::optional<std::vector<std::string>> collectUserIds(
    const std::function<std::int32_t(UserIdCallback)>& enumerate) {
    std::vector<std::string> ids;
    collecting = &ids;
    const std::int32_t result = enumerate(&AddUserIdProc);
    collecting = nullptr;
    if (result != 0) return std::nullopt;
    return ids;
}

std::optional<std::string> userDatabasePath(const tdKVXWSCONFIG& config) {
    const std::size_t length = strnlen(config.consolePath, sizeof config.consolePath);
    if (length == 0) return std::nullopt;
    char path[Q32_MAX_PATH] = {};
    if (length >= sizeof path) return std::nullopt;
    std::memcpy(path, config.consolePath, length);
    // Leaves room for the 11 characters of the file name and a separator: length + 12 must stay
    // below Q32_MAX_PATH, as NameAppendFile is not told the size of path.
    if (std::strlen(kUserDatabaseFile) + 1 + length >= sizeof path) return std::nullopt;
    NameAppendFile(path, kUserDatabaseFile);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    return std::string(path);
}

std::unique_ptr<UserDatabase> loadUserDatabase() {
    const auto where = BuildProductPath(kUserDatabaseLibrary);
    if (!where) return nullptr;
    auto library = win::Library::load(where->parent_path(), kUserDatabaseLibrary);
    if (!library) return nullptr;
    auto* enumIds = library->function<EnumUserIds>("HVADB_EnumUserIDs");
    auto* read = library->function<ReadUserRecord>("HVADB_ReadUserRecord");
    if (!enumIds || !read) return nullptr;
    return std::make_unique<LibraryUserDatabase>(std::move(library), enumIds, read);
}

UserNode* downloadUser(UserList& list, UserDatabase& database, const std::string& path,
                       const std::string& userId, const ImportTarget& target, UserPrompts& prompts) {
    win::SecureBytes buffer;  // the record carries a sealed private key
    if (!database.readUser(path, userId, !target.keyChain, buffer)) {
        prompts.message(kMsgDownloadFailed);
        return nullptr;
    }
    // The flag goes on a copy because target is const. For a system user it makes importRecord
    // refuse large keys and accept a missing private key.
    ImportTarget download = target;
    download.download = true;
    return list.importRecord(buffer, download, prompts);
}

}  // namespace osv::mirka
