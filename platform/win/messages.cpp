#include "platform/win/messages.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "platform/win/machine_root.h"
#include "platform/win/text.h"
#include "platform/win/unique_fd.h"

namespace osv::win {
namespace {

// The table is the file run/messages: one upper-cased name a line, the id
// being kFirstRegisteredMessage + the line's index. Lines are only appended,
// under an exclusive lock, so an id never changes once handed out.
Msg lookUpOrAppend(const std::string& path, const std::string& key) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_APPEND, 0600));
    if (!fd) return 0;
    while (::flock(fd.get(), LOCK_EX) != 0)
        if (errno != EINTR) return 0;
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::pread(fd.get(), buf, sizeof buf, static_cast<off_t>(text.size()))) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    Msg id = kFirstRegisteredMessage;
    std::size_t pos = 0;
    Msg found = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) break;  // a torn last line: ignore it
        if (text.compare(pos, nl - pos, key) == 0) {
            found = id;
            break;
        }
        ++id;
        pos = nl + 1;
    }
    if (!found && id <= kLastRegisteredMessage) {
        if (pos < text.size()) ::ftruncate(fd.get(), static_cast<off_t>(pos));  // drop a torn line
        std::string line = key + "\n";
        if (::write(fd.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size())) found = id;
    }
    return found;
}

}  // namespace

Msg registerWindowMessage(std::string_view name) {
    if (name.empty() || name.find('\n') != std::string_view::npos) return 0;
    static std::mutex lock;
    static std::map<std::string, Msg> cache;  // "<root>\n<NAME>" -> id
    std::string path = (MachineRoot::current().runDir() / "messages").string();
    std::string key = toUpper(name);
    std::string cacheKey = path + "\n" + key;
    std::lock_guard guard(lock);
    if (auto it = cache.find(cacheKey); it != cache.end()) return it->second;
    Msg id = lookUpOrAppend(path, key);
    if (id) cache.emplace(cacheKey, id);
    return id;
}

}  // namespace osv::win
