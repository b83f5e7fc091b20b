#include "agent/access_request.h"

#include <sys/stat.h>

#include <exception>
#include <string>

#include "platform/win/short_name.h"
#include "security-library/kvx.h"
#include "security-library/protection/korvid.h"
#include "security-library/protection/secure_directory_list.h"
#include "security-library/protection/wipe.h"

namespace osv::korvid {

namespace {

// The short name of a folder's rule file: it is the rule that decides who
// may use the folder.
constexpr const char* kRuleShortName = "~FILES~1.ACL";
constexpr std::size_t kMaxPath = 260;

bool isPlainFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The folder the path names is asked about through its rule.
std::uint16_t folderAccess(CKVXSecureFile& file, const std::string& path) {
    std::string rule = folderOf(path);
    if (rule.back() != '/') rule += '/';
    rule += kRuleShortName;
    if (rule.size() > kMaxPath) return driver::result::kNotFound;
    // The short name is an alias: the file on disk has the long one.
    std::string onDisk;
    try {
        onDisk = win::longPathName(rule);
    } catch (const std::exception&) {
        return driver::result::kNotFound;
    }
    tdKVXVALIDATE status{};
    file.AccessOK(onDisk.c_str(), &status);
    return static_cast<std::uint16_t>(status.code);
}

}  // namespace

void handleAccessRequest(CKVXSecureFile& file, driver::FileRequest& request) {
    tdKVXVALIDATE status{};
    switch (request.accessOperation) {
        case driver::kAccessFolder:
        case driver::kAccessFolderAlt: {
            request.status = folderAccess(file, request.firstPath);
            // The second file is a copy the driver no longer needs, whatever
            // the answer.
            if (!request.secondPath.empty()) {
                KVX_WipeFile(request.secondPath.c_str(), 2);
                request.secondPath.clear();
            }
            break;
        }
        case driver::kAccessRename: {
            CKVXSecureDirectoryList list;
            list.Rename(request.firstPath.c_str(), request.secondPath.c_str(), &status);
            request.status = static_cast<std::uint16_t>(status.code);
            break;
        }
        default:
            if (!isPlainFile(request.firstPath)) {
                request.status = driver::result::kNotFound;
            } else if (KORVID_FileOnNeverEncryptList(request.firstPath.c_str())) {
                request.status = driver::result::kSuccess;
            } else {
                file.AccessOK(request.firstPath.c_str(), &status);
                request.status = static_cast<std::uint16_t>(status.code);
            }
            break;
    }
}

}  // namespace osv::korvid
