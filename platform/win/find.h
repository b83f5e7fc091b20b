#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/win/export.h"
#include "platform/win/files.h"

namespace osv::win {

// One entry found by a search: the fields of the Win32 find-data record.
struct FindData {
    std::uint32_t attributes = 0;  // attributes.h bits, as getFileAttributes gives them
    FileTime creationTime = 0;
    FileTime lastAccessTime = 0;
    FileTime lastWriteTime = 0;
    std::uint64_t size = 0;  // 0 for folders
    std::string name;        // the entry's name in its folder
    std::string shortName;   // its 8.3 alias, or empty when the name is its own short name
};

// Attribute masks of the find functions. Files with none of the hidden,
// system and directory bits are always returned; an entry with any of them
// only when the mask holds that bit too. Read-only and archive in a mask
// change nothing. So 0x27 (read-only, hidden, system, archive) returns every
// file, hidden and system ones included, and no folder.
inline constexpr std::uint32_t kFindFilesOnly = 0x27;
inline constexpr std::uint32_t kFindEverything = 0x37;
OSV_WIN_API bool attributesMatchMask(std::uint32_t attributes, std::uint32_t mask);

// A search of one folder, as FindFirstFile and FindNextFile do it. The
// pattern is a path whose last component may hold wildcards (find_pattern.h):
// "/data/*.*", "/data/~*.bak", "report.doc" (the current folder). The folder
// part is taken as it is. "." and ".." are never returned. Entries come in
// the order of the folder listing, taken when the search opens; one that is
// gone by the time it would be returned is skipped.
class OSV_WIN_API FileSearch {
  public:
    // Opens the search. Throws FileException: BadPath when the folder cannot
    // be read or the pattern has no name part.
    FileSearch(const std::string& pattern, std::uint32_t mask = kFindEverything);
    ~FileSearch();
    FileSearch(FileSearch&&) noexcept;
    FileSearch& operator=(FileSearch&&) noexcept;

    // The next matching entry; false when there is none left.
    bool next(FindData& out);

    // The folder searched, as given in the pattern ("" for the current one).
    const std::string& folder() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace osv::win
