#include "agent/folder_copy.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <optional>

#include "agent/dir_rule_access.h"
#include "agent/folder_registration.h"
#include "platform/driver/rule_file_names.h"
#include "platform/win/attributes.h"
#include "platform/win/registry.h"
#include "platform/win/unique_fd.h"
#include "security-library/driver-client/sk_functions.h"
#include "security-library/protection/secure_directory_list.h"

namespace osv::korvid {

namespace {

constexpr std::size_t kMaxPath = 260;
constexpr std::size_t kCopyBlock = 16384;
constexpr std::string_view kHideRuleKey = "SOFTWARE\\Quenlark\\Ostrival\\HIDEACL";

std::string rulePathOf(const std::string& folder) {
    const std::string name(driver::kRuleFileName);
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Whether new rule files are to be hidden: the key's default value is "1".
bool hideRules() {
    try {
        std::optional<win::Registry> key = win::Registry::open(win::RegRoot::LocalMachine, kHideRuleKey);
        return key && key->readString("") == std::optional<std::string>("1");
    } catch (const win::RegistryError&) {
        return false;
    }
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies the rule file into a new file; a failed copy leaves no target.
FolderCopyResult copyRule(const std::string& source, const std::string& target) {
    win::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return FolderCopyResult::NotOpened;
    win::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!out.valid()) return FolderCopyResult::NotOpened;
    std::array<std::uint8_t, kCopyBlock> block;
    bool copied = true;
    for (;;) {
        const ssize_t n = ::read(in.get(), block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        // A read that fails is no end of the file: a rule cut short would be
        // a different rule.
        if (n < 0) {
            copied = false;
            break;
        }
        if (n == 0) break;
        if (!writeAll(out.get(), block.data(), static_cast<std::size_t>(n))) {
            copied = false;
            break;
        }
    }
    if (copied && ::fsync(out.get()) != 0) copied = false;
    out.reset();
    if (!copied) {
        ::unlink(target.c_str());
        return FolderCopyResult::CopyFailed;
    }
    if (hideRules()) {
        try {
            win::setFileAttributes(target, win::kAttributeHidden | win::kAttributeSystem);
        } catch (...) {
            // The rule holds all the same; only its attributes are plain.
        }
    }
    return FolderCopyResult::Listed;
}

}  // namespace

FolderCopyResult copyFolderRule(const std::string& target, const std::string& source) {
    const std::string targetRule = rulePathOf(target);
    const std::string sourceRule = rulePathOf(source);
    // A path that does not fit is not cut down to one that names something
    // else.
    if (targetRule.size() > kMaxPath || sourceRule.size() > kMaxPath) return FolderCopyResult::PathTooLong;
    KORVID_AllowAccessToDirRule(sourceRule.c_str());
    KORVID_AllowAccessToDirRule(targetRule.c_str());
    const FolderCopyResult copied = copyRule(sourceRule, targetRule);
    KORVID_DoneAccessingDirRule(targetRule.c_str());
    KORVID_DoneAccessingDirRule(sourceRule.c_str());
    if (copied != FolderCopyResult::Listed) return copied;

    char longPath[kMaxPath + 1] = {};
    const std::string folder = SKGetLFN(target.c_str(), longPath) == 0 && longPath[0] ? longPath : target;
    CKVXSecureDirectoryList list;
    tdKVXVALIDATE status{};
    if (!list.Add(folder.c_str(), 0, 0, &status)) return FolderCopyResult::NotListed;
    postErrors(restartQuivaneFolders());
    return FolderCopyResult::Listed;
}

}  // namespace osv::korvid
