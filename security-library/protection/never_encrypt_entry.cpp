/*
 * Cuts never-encrypt patterns and candidate paths into folder, name and extension, and compares
 * the two. Both sides pass through partsOf, so they are cut by the same rules.
 * makeNeverEncryptEntry picks one of four kinds from the pattern's shape, and
 * matchesNeverEncryptEntry reads that kind to choose which parts of the path to test. Names and
 * extensions are put in upper case while they are built; folders keep their case and are compared
 * without regard to it.
 */
#include "security-library/protection/never_encrypt_entry.h"

#include <vector>

#include "platform/q32/q32krnld.h"
#include "platform/win/text.h"
#include "security-library/protection/wildcard_match.h"

namespace osv::kvx {

// The size comes from the header: one pattern too many does not compile, but one too few leaves an
// empty entry at the end without an error. Change kBuiltInNeverEncryptCount together with this
// list.
const std::array<std::string_view, kBuiltInNeverEncryptCount> kBuiltInNeverEncryptPatterns{
    "*.386",        "*.bat",        "*.bin",        "*.cfg",       "*.cmb",     "*.com",    "*.dbn",
    "*.dll",        "*.dos",        "*.exe",        "*.inf",       "*.ini",     "*.lnk",    "*.lst",
    "*.ncp",        "*.obj",        "*.olb",        "*.ovl",       "*.pif",     "*.scr",    "*.swp",
    "*.sys",        "*.tbb",        "*.vxd",        "*.win",       "*.osv",     "*.---",    "agent.id",
    "dblspace.*",   "descript.ion", "drvspace.*",   "ex*.dat",     "in*.dat",   "kel*.dat", "neverdec.dat",
    "neverenc.dat", "schedule.dat", "securdir.lst", "stacker.log", "stacvol.*", "vir*.dat", "winboot.*",
    "~*.*",         "__audit.olg",  "__boot*.*",    "__ofid*.*",
};

namespace {

// The parts of a path or pattern, through the core library's name
// functions.
struct NameParts {
    std::string folder;
    std::string name;       // with its extension
    std::string extension;  // without the dot
};

std::optional<NameParts> partsOf(std::string_view text) {
    // The functions read at most a path's 261 bytes; a longer text is refused
    // here rather than cut.
    if (text.size() > Q32_MAX_PATH || text.find('\0') != std::string_view::npos) return std::nullopt;
    // The name functions take C strings and a string_view need not end in a zero, hence the copy.
    // A zero inside the text, refused above, would end it early.
    const std::string input(text);
    std::vector<char> folder(Q32_MAX_PATH), name(Q32_MAX_PATH), extension(Q32_MAX_PATH);
    if (!NameReturnPath(input.c_str(), folder.data()) || !NameReturnFileEx(input.c_str(), name.data()) ||
        !NameReturnExtensionEx(input.c_str(), extension.data(), Q32_MAX_PATH))
        return std::nullopt;
    return NameParts{folder.data(), name.data(), extension.data()};
}

}  // namespace

std::optional<NeverEncryptEntry> makeNeverEncryptEntry(std::string_view pattern) {
    std::optional<NameParts> parts = partsOf(pattern);
    if (!parts) return std::nullopt;
    std::vector<char> stem(Q32_MAX_PATH);
    // NameStripExtension edits its argument, so it gets a copy and parts->name stays whole for a
    // name pattern. The zero-filled buffer keeps the copy terminated.
    std::copy(parts->name.begin(), parts->name.end(), stem.begin());
    if (!NameStripExtension(stem.data())) return std::nullopt;
    // "*.386" leaves "*" and becomes an extension entry with pattern "386"; "ex*.dat" leaves "ex*"
    // and becomes a name entry with pattern "EX*.DAT".
    const bool byExtension = std::string_view(stem.data()) == "*";

    NeverEncryptEntry entry;
    const bool inFolder = !parts->folder.empty();
    if (byExtension) {
        entry.kind = inFolder ? NeverEncryptKind::kFolderExtension : NeverEncryptKind::kExtension;
        entry.pattern = win::toUpper(parts->extension);
    } else {
        entry.kind = inFolder ? NeverEncryptKind::kFolderName : NeverEncryptKind::kName;
        entry.pattern = win::toUpper(parts->name);
    }
    entry.folder = std::move(parts->folder);
    return entry;
}

std::optional<NeverEncryptPath> splitNeverEncryptPath(std::string_view path) {
    std::optional<NameParts> parts = partsOf(path);
    if (!parts) return std::nullopt;
    return NeverEncryptPath{std::move(parts->folder), win::toUpper(parts->name),
                            win::toUpper(parts->extension)};
}

bool matchesNeverEncryptEntry(const NeverEncryptEntry& entry, const NeverEncryptPath& path) {
    switch (entry.kind) {
        case NeverEncryptKind::kName:
            return matchWildcard(entry.pattern, path.name) == kMatchValid;
        case NeverEncryptKind::kFolderName:
            // The folder is compared as a whole and not by the matcher, so an entry for a folder
            // does not reach into its subfolders.
            return win::equalsNoCase(entry.folder, path.folder) &&
                   matchWildcard(entry.pattern, path.name) == kMatchValid;
        case NeverEncryptKind::kExtension:
            return matchWildcard(entry.pattern, path.extension) == kMatchValid;
        case NeverEncryptKind::kFolderExtension:
            return win::equalsNoCase(entry.folder, path.folder) &&
                   matchWildcard(entry.pattern, path.extension) == kMatchValid;
    }
    // Reached only when kind holds a value outside the four enumerators; such an entry matches
    // nothing.
    return false;
}

}  // namespace osv::kvx
