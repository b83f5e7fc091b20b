#include "audit-viewer/field_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "audit-viewer/column_ids.h"
#include "platform/win/byte_order.h"
#include "platform/win/files.h"
#include "platform/win/unique_fd.h"

namespace osv::tesslor {

namespace {

constexpr std::size_t kCountBytes = 2;
constexpr std::size_t kIdBytes = 4;
// The largest file: a count of 65535 and its ids.
constexpr std::size_t kLargestFile = kCountBytes + kIdBytes * 65535;

// The exclusive sharing the system asks for, as an advisory lock: an opener
// that finds the file held by another is refused, as a sharing violation.
bool lockExclusive(int fd) {
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

}  // namespace

std::vector<std::uint8_t> encodeFieldFile(std::span<const std::uint32_t> ids) {
    std::vector<std::uint8_t> bytes(kCountBytes + kIdBytes * ids.size());
    win::storeU16(bytes.data(), static_cast<std::uint16_t>(ids.size()));
    for (std::size_t i = 0; i < ids.size(); ++i)
        win::storeU32(bytes.data() + kCountBytes + kIdBytes * i, ids[i]);
    return bytes;
}

FieldFileContents parseFieldFile(std::span<const std::uint8_t> bytes) {
    FieldFileContents out;
    if (bytes.size() < kCountBytes) {
        out.status = FieldFileStatus::Malformed;
        return out;
    }
    const std::size_t n = win::loadU16(bytes.data());
    if (bytes.size() != kCountBytes + kIdBytes * n) {
        out.status = FieldFileStatus::Malformed;
        return out;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t id = win::loadU32(bytes.data() + kCountBytes + kIdBytes * i);
        if (isColumnId(id)) out.ids.push_back(id);
    }
    return out;
}

FieldFileContents loadFieldFile(const std::string& path) {
    FieldFileContents failed;
    failed.status = FieldFileStatus::SystemError;
    win::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0 || !lockExclusive(fd.get())) return failed;
    // One byte more than the largest file tells a file too long for its count.
    std::vector<std::uint8_t> bytes(kLargestFile + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return parseFieldFile(bytes);
}

FieldFileStatus saveFieldFile(const std::string& path, std::span<const std::uint32_t> ids) {
    if (ids.size() > kMaxFieldCount) return FieldFileStatus::TooMany;
    // Another program of the system holding the old file keeps it whole.
    win::UniqueFd old(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (old.get() >= 0 && !lockExclusive(old.get())) return FieldFileStatus::SystemError;
    if (old.get() < 0 && errno != ENOENT) return FieldFileStatus::SystemError;
    // A field file is an ordinary document: a replaced one keeps its mode.
    mode_t mode = 0644;
    struct stat st {};
    if (old.get() >= 0 && ::fstat(old.get(), &st) == 0) mode = st.st_mode & 07777;
    try {
        win::replaceFileDurably(path, encodeFieldFile(ids), mode);
    } catch (const std::exception&) {
        return FieldFileStatus::SystemError;
    }
    return FieldFileStatus::Ok;
}

}  // namespace osv::tesslor
