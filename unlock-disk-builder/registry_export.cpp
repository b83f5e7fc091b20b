// The registry export in a private folder.
#include "unlock-disk-builder/registry_export.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/win/regedit.h"
#include "platform/win/unique_fd.h"

namespace osv::tobrinel {

RegistryExport::~RegistryExport() {
    remove();
}

bool RegistryExport::prepare() {
    // One object owns at most one folder. If making the new one fails, folder_ stays empty, which
    // write() and remove() read as not prepared.
    remove();
    const char* tmp = ::getenv("TMPDIR");
    // Only an absolute TMPDIR counts; a relative or empty one falls back to /tmp.
    std::string base = tmp && *tmp == '/' ? tmp : "/tmp";
    std::string pattern = base + "/tobrinel-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) return false;  // mkdtemp makes it 0700
    folder_ = buf.data();
    return true;
}

std::string RegistryExport::fileFor(win::RegRoot root) const {
    return (folder_ / (root == win::RegRoot::LocalMachine ? "SYSTEM.REG" : "USER.REG")).string();
}

bool RegistryExport::write(win::RegRoot root) {
    if (folder_.empty()) return false;
    std::optional<std::string> text;
    try {
        text = win::exportRegedit4(root);
    } catch (const std::exception&) {
        return false;
    }
    if (!text) return false;
    std::string path = fileFor(root);
    ::unlink(path.c_str());
    // O_EXCL insists on a new file, so a second export of the same key depends on the unlink
    // above.
    win::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return false;
    const char* p = text->data();
    std::size_t left = text->size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        // A short write is normal; the loop goes on with the rest.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Closing can report a late write error, so it counts before the file is kept.
    if (fd.close() != 0) ok = false;
    if (!ok) ::unlink(path.c_str());
    return ok;
}

void RegistryExport::remove() {
    if (folder_.empty()) return;
    // The destructor comes through here, so deletion errors go to ec instead of being thrown.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    folder_.clear();
}

}  // namespace osv::tobrinel
