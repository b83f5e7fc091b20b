#include "platform/win/short_name.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <tuple>

#include "platform/win/file_error.h"
#include "platform/win/path_join.h"
#include "platform/win/text.h"

namespace osv::win {

namespace {

bool isShortNameChar(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("$%'-_@~`!(){}^#&").find(c) != std::string_view::npos;
}

bool allShortNameChars(std::string_view s) {
    return std::all_of(s.begin(), s.end(), isShortNameChar);
}

// Replaces what a short name cannot hold; `text` is already upper-cased.
std::string replaceInvalid(std::string_view text) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        Utf8Unit u = utf8UnitAt(text, pos);
        pos += u.length;
        if (u.valid && u.value < 0x80 && isShortNameChar(static_cast<char>(u.value)))
            out.push_back(static_cast<char>(u.value));
        else
            out.push_back('_');
    }
    return out;
}

using DirPtr = std::unique_ptr<DIR, int (*)(DIR*)>;

DirPtr openFolder(const std::string& folder) {
    DirPtr dir(::opendir(folder.empty() ? "." : folder.c_str()), &::closedir);
    if (!dir) throw FileException::fromErrno(folder);
    return dir;
}

std::vector<std::string> readNames(DIR* dir, const std::string& folder) {
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
        errno = 0;
    }
    if (errno != 0) throw FileException::fromErrno(folder);
    return names;
}

std::vector<std::string> splitComponents(const std::string& path) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        std::string::size_type slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// Walks the components of a path, calling `step` (folder so far as it exists
// on disk, component, is last) for each one that names an entry; "." and ".."
// are passed through. `step` returns the name of the entry on disk and the
// text for the result.
template <typename Step>
std::string walkPath(const std::string& path, Step step) {
    if (path.empty()) throw FileException(FileCause::BadPath, ENOENT, path);
    const bool absolute = path.front() == '/';
    std::string disk = absolute ? "/" : "";
    std::string result = disk;
    std::vector<std::string> parts = splitComponents(path);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        std::string onDisk = part, shown = part;
        if (part != "." && part != "..") {
            auto [d, s] = step(disk, part, i + 1 == parts.size());
            onDisk = d;
            shown = s;
        }
        disk = joinPath(disk, onDisk);
        result = joinPath(result, shown);
    }
    if (result.empty()) result = ".";
    return result;
}

FileException missing(const std::string& path, bool last) {
    return FileException(last ? FileCause::FileNotFound : FileCause::BadPath, ENOENT, path);
}

}  // namespace

bool fitsShortName(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    std::string_view::size_type dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    if (base.empty() || base.size() > 8 || !allShortNameChars(base)) return false;
    if (dot == std::string_view::npos) return true;
    std::string_view ext = name.substr(dot + 1);
    return !ext.empty() && ext.size() <= 3 && allShortNameChars(ext);
}

ShortNameParts shortNameParts(std::string_view longName) {
    std::string upper = toUpper(longName);
    upper.erase(std::remove(upper.begin(), upper.end(), ' '), upper.end());
    std::string_view rest = upper;
    while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
    std::string_view::size_type dot = rest.rfind('.');
    std::string basis(rest.substr(0, dot));
    std::string ext(dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1));
    basis.erase(std::remove(basis.begin(), basis.end(), '.'), basis.end());
    ShortNameParts parts{replaceInvalid(basis), replaceInvalid(ext)};
    if (parts.extension.size() > 3) parts.extension.resize(3);
    if (parts.basis.empty()) parts.basis = "_";
    return parts;
}

std::string shortNameCandidate(const ShortNameParts& parts, unsigned n) {
    std::string tail = "~" + std::to_string(n);
    std::string name = parts.basis.substr(0, 8 - std::min<std::size_t>(tail.size(), 7)) + tail;
    if (!parts.extension.empty()) name += "." + parts.extension;
    return name;
}

FolderShortNames::FolderShortNames(const std::string& folder) {
    DirPtr dir = openFolder(folder);
    std::vector<std::string> names = readNames(dir.get(), folder);
    int fd = ::dirfd(dir.get());
    assign(names, [fd](const std::string& name) -> std::optional<FileTime> {
        struct statx sx {};
        if (::statx(fd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0 ||
            !(sx.stx_mask & STATX_BTIME))
            return std::nullopt;
        return fileTimeFromTimespec(timespec{static_cast<time_t>(sx.stx_btime.tv_sec), sx.stx_btime.tv_nsec});
    });
}

FolderShortNames::FolderShortNames(const std::vector<std::string>& names, const BirthLookup& birthOf) {
    assign(names, birthOf);
}

void FolderShortNames::assign(const std::vector<std::string>& names, const BirthLookup& birthOf) {
    // Aliases are ASCII, so upper-casing them is enough to compare without case.
    std::set<std::string> taken;
    struct Pending {
        const std::string* name;
        ShortNameParts parts;
        std::string first;  // the alias with tail ~1
    };
    std::vector<Pending> pending;
    std::map<std::string, int> firstCount;
    for (const std::string& name : names) {
        if (fitsShortName(name)) {
            aliases_[name] = name;
            taken.insert(toUpper(name));
        } else {
            ShortNameParts parts = shortNameParts(name);
            std::string first = shortNameCandidate(parts, 1);
            ++firstCount[first];
            pending.push_back({&name, std::move(parts), std::move(first)});
        }
    }
    // An alias with tail ~N never equals one with another tail, so a name
    // whose ~1 alias nobody else wants gets it whatever the order; only the
    // names that compete need their birth times.
    std::vector<Pending*> competing;
    for (Pending& p : pending) {
        if (firstCount[p.first] == 1 && !taken.count(p.first)) {
            aliases_[*p.name] = p.first;
            taken.insert(p.first);
        } else {
            competing.push_back(&p);
        }
    }
    using Key = std::tuple<bool, FileTime, std::string>;  // no birth time sorts last
    std::vector<std::pair<Key, Pending*>> ordered;
    for (Pending* p : competing) {
        std::optional<FileTime> birth = birthOf ? birthOf(*p->name) : std::nullopt;
        ordered.push_back({Key{!birth.has_value(), birth.value_or(0), *p->name}, p});
    }
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Names whose bases agree in their first six characters (an alias never
    // keeps more) and whose extensions agree have the same candidates. The
    // tails below such a crowd's counter are taken already (taken only
    // grows), so each name starts where the one before it stopped: a folder
    // of thousands of like names stays n log n, not n squared.
    std::map<std::pair<std::string, std::string>, unsigned> nextTail;
    for (auto& [key, p] : ordered) {
        unsigned& from =
            nextTail.try_emplace({p->parts.basis.substr(0, 6), p->parts.extension}, 1u).first->second;
        for (unsigned n = from; n <= 999999; ++n) {
            std::string candidate = n == 1 ? p->first : shortNameCandidate(p->parts, n);
            if (taken.insert(candidate).second) {
                aliases_[*p->name] = candidate;
                from = n + 1;
                break;
            }
        }
    }
}

std::optional<std::string> FolderShortNames::shortNameOf(const std::string& name) const {
    auto it = aliases_.find(name);
    if (it == aliases_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> FolderShortNames::longNameOf(std::string_view name) const {
    if (auto it = aliases_.find(std::string(name)); it != aliases_.end()) return it->first;
    for (const auto& [longName, alias] : aliases_)
        if (equalsNoCase(alias, name)) return longName;
    return std::nullopt;
}

namespace {

// The entry that a component designates in its folder (its exact name, else
// the entry it is the short name of), with the folder's short names.
struct Resolved {
    std::string name;
    std::string alias;
};

Resolved resolveComponent(const std::string& path, const std::string& folder, const std::string& part,
                          bool last) {
    std::optional<FolderShortNames> names;
    try {
        names.emplace(folder);
    } catch (const FileException&) {
        throw missing(path, false);
    }
    std::optional<std::string> name = names->longNameOf(part);
    if (!name) throw missing(path, last);
    return {*name, names->shortNameOf(*name).value_or(*name)};
}

}  // namespace

std::string shortPathName(const std::string& path) {
    return walkPath(path, [&](const std::string& folder, const std::string& part, bool last) {
        Resolved r = resolveComponent(path, folder, part, last);
        return std::pair{r.name, r.alias};
    });
}

std::string longPathName(const std::string& path) {
    return walkPath(path, [&](const std::string& folder, const std::string& part, bool last) {
        struct stat st {};
        if (::lstat(joinPath(folder, part).c_str(), &st) == 0) return std::pair{part, part};
        Resolved r = resolveComponent(path, folder, part, last);
        return std::pair{r.name, r.name};
    });
}

}  // namespace osv::win
