// The system-file records: reading a script or a startup file into lines,
// sections, values and fields.
#include "platform/q32/sysd/sysfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/q32/drive_table.h"
#include "platform/q32/search_path.h"
#include "platform/win/text.h"
#include "platform/win/unique_fd.h"

namespace osv::q32 {
namespace {

// Holds a script or startup file as a list of lines and answers questions about its sections,
// values and comma-separated fields. SysFileInit settles which file is meant and SysFileLoad then
// reads it, so the first must succeed before the second. Sections are not indexed: sectionRange
// scans the lines again on each query. SysFileGetNextLine is the one reader with state, the
// record's cursor, which loading and freeing reset.
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool isComment(std::string_view line) {
    line = trimBlanks(line);
    // Blank lines count as comments, so the section readers pass over both with one test.
    return line.empty() || line.front() == ';';
}

// The section a line opens, or nullopt when it is no header.
std::optional<std::string_view> headerName(std::string_view line) {
    line = trimBlanks(line);
    if (line.size() < 2 || line.front() != '[') return std::nullopt;
    std::size_t close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[Files]" the bracket closes at 6, so 5 characters are taken. Text after the ']' is
    // ignored and blanks inside the brackets are trimmed.
    return trimBlanks(line.substr(1, close - 1));
}

// The lines [begin, end) of the first section of that name.
bool sectionRange(const SysFile& file, std::string_view section, std::size_t& begin, std::size_t& end) {
    // The first match wins; a later section with the same name is not joined to it. When none
    // matches, `begin` and `end` are left untouched.
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
        auto name = headerName(file.lines[i]);
        if (!name || !win::equalsNoCase(*name, trimBlanks(section))) continue;
        begin = i + 1;
        end = begin;
        while (end < file.lines.size() && !headerName(file.lines[end])) ++end;
        return true;
    }
    return false;
}

}  // namespace

bool SysFileInit(SysFile& file, std::uint32_t kind, std::string_view path) {
    // The record is wiped before `path` is read, so `path` must not be a view into this record's
    // own strings.
    SysFileFree(file);
    file = SysFile{};
    file.kind = kind;
    std::string full;
    if (path.empty()) {
        // Only the two startup kinds have a default place; another kind needs a path.
        if (kind != kSysFileConfigSys && kind != kSysFileAutoexecBat) return false;
        auto p = SysFileStartupPath(kind);
        if (!p) return false;
        full = *p;
    } else {
        std::filesystem::path p(path);
        std::string folder = p.has_parent_path() ? p.parent_path().string() : std::string(".");
        // Case is ignored for the file name alone; the folder has to be spelled as it is on disk.
        auto name = findInFolderNoCase(folder, p.filename().string());
        if (!name) return false;
        full = (std::filesystem::path(folder) / *name).string();
    }
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    file.path = full;
    file.drive = kind == kSysFileScript ? 0 : DiskGetRealBootDrive();
    return true;
}

void SysFileInitNew(SysFile& file, std::uint32_t kind) {
    file = SysFile{};
    file.kind = kind;
    // '@' is no drive letter, so "@:" in added lines stays open until the caller sets a real
    // drive. The path stays empty, so SysFileLoad on such a record fails.
    file.drive = '@';
    file.status = kSysFileStatusNew | kSysFileStatusLoaded;
}

bool SysFileLoad(SysFile& file) {
    file.lines.clear();
    file.lineFlags.clear();
    file.cursor = file.cursorEnd = 0;
    file.status &= ~(kSysFileStatusLoaded | kSysFileStatusError);
    // Drops the lines read so far, so a failed load leaves an empty record with the error bit and
    // without the loaded bit.
    auto fail = [&] {
        file.lines.clear();
        file.status |= kSysFileStatusError;
        return false;
    };
    if (file.path.empty()) return fail();
    win::UniqueFd fd(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail();
    struct stat st {};
    // Checks the opened descriptor, not the path, which may lead to a different file by now.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > static_cast<off_t>(kSysFileMaxBytes))
        return fail();
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail();
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        // The size is checked again while reading, since the file can grow after fstat.
        if (text.size() > kSysFileMaxBytes) return fail();
    }
    if (text.find('\0') != std::string::npos) return fail();
    // With the UTF-8 mark left in place, a "[section]" on the first line would not begin with '['
    // and would go unrecognised.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    std::size_t pos = 0;
    // "a\r\nb\n" gives "a" and "b": after the last line end pos equals the size, so no empty line
    // is added.
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        file.lines.push_back(std::move(line));
        if (file.lines.size() > kSysFileMaxLines) return fail();
        pos = end + 1;
    }
    file.status |= kSysFileStatusLoaded;
    return true;
}

// Kind, path and drive are kept, so SysFileLoad can read the same file again.
void SysFileFree(SysFile& file) {
    file.lines.clear();
    file.lines.shrink_to_fit();
    file.lineFlags.clear();
    file.cursor = file.cursorEnd = 0;
    file.status &= ~kSysFileStatusLoaded;
}

int SysFileGetLinesInSection(const SysFile& file, std::string_view section) {
    std::size_t begin = 0, end = 0;
    // A missing section and one with only comments both count as 0.
    if (!sectionRange(file, section, begin, end)) return 0;
    int n = 0;
    for (std::size_t i = begin; i < end; ++i)
        if (!isComment(file.lines[i])) ++n;
    return n;
}

bool SysFileGetNextLine(SysFile& file, std::string_view section, std::string& line) {
    line.clear();
    // A named section restarts at its first line; an empty name goes on from the cursor. Naming
    // the section on each call would return the same line again and again.
    if (!section.empty()) {
        if (!sectionRange(file, section, file.cursor, file.cursorEnd)) {
            file.cursor = file.cursorEnd = 0;
            return false;
        }
    }
    // The second bound guards against lines having been taken out since the cursor was set.
    while (file.cursor < file.cursorEnd && file.cursor < file.lines.size()) {
        const std::string& l = file.lines[file.cursor++];
        if (isComment(l)) continue;
        line = l;
        return true;
    }
    return false;
}

std::optional<std::string> SysFileGetValue(const SysFile& file, std::string_view section,
                                           std::string_view key) {
    std::size_t begin = 0, end = 0;
    if (!sectionRange(file, section, begin, end)) return std::nullopt;
    for (std::size_t i = begin; i < end; ++i) {
        std::string_view l = file.lines[i];
        if (isComment(l)) continue;
        // Splits at the first '=', so the value may hold more of them. Lines without one are
        // skipped.
        std::size_t eq = l.find('=');
        if (eq == std::string_view::npos) continue;
        if (!win::equalsNoCase(trimBlanks(l.substr(0, eq)), trimBlanks(key))) continue;
        std::string_view v = trimBlanks(l.substr(eq + 1));
        // Removes one outer pair of quotes after trimming, so blanks inside the quotes survive. A
        // lone quote is kept.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        return std::string(v);
    }
    return std::nullopt;
}

std::string_view SysFileGetField(std::string_view at) {
    bool quoted = false;
    for (std::size_t i = 0; i < at.size(); ++i) {
        // Commas inside quotes do not split: "a,b",c has the first field "a,b", quotes included.
        // An unclosed quote takes the rest of the text.
        if (at[i] == '"') quoted = !quoted;
        if (at[i] == ',' && !quoted) return at.substr(0, i);
    }
    return at;
}

std::optional<std::string_view> SysFileGetNextField(std::string_view at) {
    std::string_view field = SysFileGetField(at);
    // A field as long as the text means no comma followed. "a," still has a next field, an empty
    // one, and after that comes nullopt.
    if (field.size() == at.size()) return std::nullopt;
    return at.substr(field.size() + 1);
}

bool SysFileEvaluateBool(std::string_view field) {
    field = trimBlanks(field);
    for (std::string_view word : {"1", "yes", "true", "on"})
        if (win::equalsNoCase(field, word)) return true;
    return false;
}

char DiskGetRealBootDrive() {
    return DiskGetBootDrive();
}

char DiskGetHostDrive(char) {
    return 0;
}

std::optional<std::string> SysFileStartupPath(std::uint32_t kind) {
    const char* name = kind == kSysFileConfigSys     ? "CONFIG.SYS"
                       : kind == kSysFileAutoexecBat ? "AUTOEXEC.BAT"
                                                     : nullptr;
    if (!name) return std::nullopt;
    char boot = DiskGetRealBootDrive();
    auto folder = boot ? driveFolder(boot) : std::nullopt;
    if (!folder) return std::nullopt;
    auto found = findInFolderNoCase(*folder, name);
    if (!found) return std::nullopt;
    std::string path = *folder + "/" + *found;
    struct stat st {};
    // A folder named like the startup file does not count, the same rule that SysFileInit applies.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return path;
}

}  // namespace osv::q32
