/*
 * Reads, encodes, creates and replaces the enciphered never-list files. Reading pulls pieces from
 * a NeverListSource, so one parser serves both files and memory; each piece is deciphered, decoded
 * and checked before the next is fetched. Writing goes the other way through encodeNeverList,
 * which builds the whole file in memory before any of it reaches the disk. Creation must not
 * overwrite an existing list, while a rewrite replaces it under a lock, so the two take different
 * routes to the final name.
 */
#include "security-library/protection/never_list_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>

#include "platform/win/files.h"
#include "platform/win/text.h"
#include "platform/win/unique_fd.h"
#include "security-library/protection/never_list_cipher.h"

namespace osv::kvx {
namespace {

using win::UniqueFd;

// Reads exactly n bytes unless the source ends first.
std::size_t readFully(const NeverListSource& source, std::uint8_t* buffer, std::size_t n) {
    std::size_t got = 0;
    // One step may bring less than was asked, as read() can, so only a step of 0 counts as the
    // end. Callers compare the result with n to notice a cut piece.
    while (got < n) {
        const std::size_t step = source(buffer + got, n - got);
        if (step == 0) break;
        got += step;
    }
    return got;
}

// The name of a record, when its field is terminated.
std::optional<std::string> nameOf(const NeverListRecord& record) {
    const auto* bytes = reinterpret_cast<const char*>(record.name.data());
    const std::size_t length = strnlen(bytes, record.name.size());
    // strnlen gives the full 261 when it meets no zero, so the longest name accepted is 260 bytes.
    if (length == record.name.size()) return std::nullopt;
    return std::string(bytes, length);
}

void writeAll(int fd, const std::string& path, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as a failure too, or the loop could spin without progress.
        if (n <= 0) throw win::pathError(path);
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

NeverListContents readNeverList(const NeverListSource& source, std::span<const std::uint8_t> key,
                                std::size_t cap) {
    NeverListContents contents;
    std::array<std::uint8_t, kNeverListHeaderSize> headerBytes{};
    if (readFully(source, headerBytes.data(), headerBytes.size()) < headerBytes.size()) return contents;
    neverListCipher(headerBytes, key, false);
    // RC4 cannot tell a wrong key; it shows up here as a tag that does not match, and the caller
    // gets no names and complete still false.
    const NeverListHeader header = layout::decode(kNeverListHeaderLayout, headerBytes.data());
    // The tag with its terminating zero; what follows the zero is not looked at.
    if (std::memcmp(header.tag.data(), kNeverListTag.data(), kNeverListTag.size()) != 0 ||
        header.tag[kNeverListTag.size()] != 0)
        return contents;

    // With a count of 25 and a cap of 10, ten records are read and the result still counts as
    // complete.
    const std::size_t count = std::min<std::size_t>(header.count, cap);
    std::array<std::uint8_t, kNeverListRecordSize> recordBytes{};
    for (std::size_t i = 0; i < count; ++i) {
        if (readFully(source, recordBytes.data(), recordBytes.size()) < recordBytes.size()) return contents;
        neverListCipher(recordBytes, key, false);
        const NeverListRecord record = layout::decode(kNeverListRecordLayout, recordBytes.data());
        std::optional<std::string> name = nameOf(record);
        // The checksum covers all 261 bytes of the field, including those after the terminator, so
        // a changed padding byte also makes the record count as skipped.
        if (name && neverListChecksum(record.name) == record.checksum)
            contents.names.push_back(std::move(*name));
        else
            ++contents.skipped;
    }
    // Skipped records do not clear this flag; only a cut input or a wrong tag leaves it false.
    contents.complete = true;
    return contents;
}

NeverListContents readNeverList(std::span<const std::uint8_t> file, std::span<const std::uint8_t> key,
                                std::size_t cap) {
    // The position lives outside the lambda and is captured by reference, so each call goes on
    // where the last one stopped.
    std::size_t at = 0;
    const NeverListSource source = [&](std::uint8_t* buffer, std::size_t n) {
        const std::size_t step = std::min(n, file.size() - at);
        if (step == 0) return step;
        std::memcpy(buffer, file.data() + at, step);
        at += step;
        return step;
    };
    return readNeverList(source, key, cap);
}

std::vector<std::uint8_t> encodeNeverList(const std::vector<std::string>& names,
                                          std::span<const std::uint8_t> key) {
    if (names.size() > std::numeric_limits<std::uint16_t>::max())
        throw std::invalid_argument("too many entries for a never list");
    // Two names take 12 + 2 * 263 = 538 bytes.
    std::vector<std::uint8_t> out(kNeverListHeaderSize + names.size() * kNeverListRecordSize);

    NeverListHeader header;
    std::memcpy(header.tag.data(), kNeverListTag.data(), kNeverListTag.size());
    header.count = static_cast<std::uint16_t>(names.size());
    std::span<std::uint8_t> piece(out.data(), kNeverListHeaderSize);
    layout::encode(kNeverListHeaderLayout, header, piece.data());
    neverListCipher(piece, key, true);

    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!win::fitsField(names[i], kNeverListNameSize, win::FieldEnd::Terminated))
            throw std::invalid_argument("never-list entry does not fit its field: " + names[i]);
        // A new record each round starts with a zeroed name field, so nothing of a longer earlier
        // name is carried over.
        NeverListRecord record;
        win::copyToField(std::span<std::uint8_t>(record.name), names[i]);
        // Taken from the filled plain field, before enciphering, because the reader checks the sum
        // after deciphering.
        record.checksum = neverListChecksum(record.name);
        piece = std::span<std::uint8_t>(out.data() + kNeverListHeaderSize + i * kNeverListRecordSize,
                                        kNeverListRecordSize);
        layout::encode(kNeverListRecordLayout, record, piece.data());
        // Each record needs its own call: enciphering the buffer in one run would carry the
        // keystream on from piece to piece, and the reader starts it afresh for each.
        neverListCipher(piece, key, true);
    }
    return out;
}

NeverListContents readNeverListFile(const std::string& path, std::span<const std::uint8_t> key,
                                    std::size_t cap) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw win::pathError(path);
    const NeverListSource source = [&](std::uint8_t* buffer, std::size_t n) -> std::size_t {
        for (;;) {
            const ssize_t got = ::read(fd.get(), buffer, n);
            // A 0 at the end of the file is passed on, and readFully takes it as the end.
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) throw win::pathError(path);
        }
    };
    return readNeverList(source, key, cap);
}

bool createEmptyNeverListFile(const std::string& path, std::span<const std::uint8_t> key) {
    // This only spares the work in the usual case; renameNoReplace below settles who wins when two
    // processes create at once.
    if (win::pathExists(path)) return false;
    const std::filesystem::path target(path);
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
    // The temporary file sits in the target's folder so that the rename stays within one file
    // system. mkostemp writes the chosen letters over the X's, so the string then holds the real
    // name used by the rename and the unlink.
    std::string temporary = folder + "/." + target.filename().string() + ".new.XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) throw win::pathError(path);
    try {
        writeAll(fd.get(), path, encodeNeverList({}, key));
        // The contents must be on disk before the final name appears, or a crash could leave that
        // name on an empty or partial file.
        if (::fsync(fd.get()) != 0) throw win::pathError(path);
        fd.reset();
        win::renameNoReplace(temporary, path);
    } catch (...) {
        ::unlink(temporary.c_str());
        // Another process put its list there first: that one is read.
        if (win::pathExists(path)) return false;
        throw;
    }
    // The new name itself must survive a power cut.
    if (UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
    return true;
}

void writeNeverListFile(const std::string& path, const std::vector<std::string>& names,
                        std::span<const std::uint8_t> key) {
    // Encoding comes first so that a name that does not fit throws before the lock file or the
    // list is touched.
    const std::vector<std::uint8_t> bytes = encodeNeverList(names, key);
    const std::filesystem::path target(path);
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
    // The lock needs a file of its own: the list is replaced by a new file, and a lock on the old
    // one would not hold back a writer that opens the new one. The lock file is left in place
    // afterwards.
    const std::string lockPath = folder + "/." + target.filename().string() + ".lock";
    UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock) throw win::pathError(path);
    while (::flock(lock.get(), LOCK_EX) != 0)
        if (errno != EINTR) throw win::pathError(path);
    // The lock is still held here, as its descriptor lives until the function returns.
    win::replaceFileDurably(path, bytes, 0600);
}

}  // namespace osv::kvx
