#pragma once
// One pattern of the never-encrypt list and how it matches a path.
//
// A pattern is a file name, or a folder and a file name, that may hold the
// matcher's wildcards. Its form is decided on the name without its
// extension: exactly "*" (as in "*.doc") makes it an extension pattern,
// anything else a name pattern. Folders, names and extensions are cut out of
// patterns and paths by the same path-name functions of the core library
// (extensions without their dot, folders without a trailing '/'), so both
// sides of each comparison have the same form.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace osv::kvx {

enum class NeverEncryptKind : std::int16_t {
    kName = 1,             // the path's file name matches the pattern
    kFolderName = 2,       // the path's folder is the entry's (case ignored) and its file name matches
    kExtension = 3,        // the path's extension matches the pattern
    kFolderExtension = 4,  // the path's folder is the entry's and its extension matches
};

struct NeverEncryptEntry {
    NeverEncryptKind kind = NeverEncryptKind::kName;
    std::string folder;   // empty for kinds 1 and 3
    std::string pattern;  // the file name (kinds 1, 2) or the extension (3, 4), upper case
};

// The patterns the library always carries, in this order (the control
// center shows them first, and they cannot be removed).
inline constexpr std::size_t kBuiltInNeverEncryptCount = 46;
extern const std::array<std::string_view, kBuiltInNeverEncryptCount> kBuiltInNeverEncryptPatterns;

// The entry for a pattern; nothing when the path-name functions refuse it
// (longer than a path may be).
std::optional<NeverEncryptEntry> makeNeverEncryptEntry(std::string_view pattern);

// A path cut into what the entries compare: the folder as it is, the file
// name and the extension in upper case.
struct NeverEncryptPath {
    std::string folder;
    std::string name;
    std::string extension;
};

// Nothing when the path-name functions refuse the path.
std::optional<NeverEncryptPath> splitNeverEncryptPath(std::string_view path);

bool matchesNeverEncryptEntry(const NeverEncryptEntry& entry, const NeverEncryptPath& path);

}  // namespace osv::kvx
