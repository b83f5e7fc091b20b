/*
 * Reads and edits INI files while keeping the text of lines it does not touch. A parsed file is a
 * flat list of lines, each with its original text and ending and, for sections and entries, a
 * parsed name and value. Lookups walk that list, and edits change, insert or erase lines in it
 * before the text is put together again. The profile functions load the file anew on each call. A
 * write locks the file, confirms that it is still the one under that name, then reads, edits and
 * replaces it; this order keeps one such writer from undoing another's change.
 */
#include "platform/win/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/win/files.h"
#include "platform/win/machine_root.h"
#include "platform/win/text.h"
#include "platform/win/unique_fd.h"

namespace osv::win {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::size_t npos = std::string::npos;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Returns a view into the same buffer, not a copy, so it is valid only as long as the text behind
// `s`.
std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view trimRight(std::string_view s) {
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool hasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != npos;
}

// Reads from the current position to the end, retrying when a signal interrupts. On failure `out`
// may hold part of the file.
bool readAll(int fd, std::string& out) {
    out.clear();
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// A missing or unreadable file gives nullopt, which the readers below turn into the default or an
// empty list. No lock is taken here, as writers replace the file whole instead of changing it in
// place.
std::optional<IniFile> loadFile(const fs::path& path) {
    UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!f) return std::nullopt;
    std::string text;
    if (!readAll(f.get(), text)) return std::nullopt;
    return IniFile::parse(text);
}

}  // namespace

IniFile IniFile::parse(std::string_view text) {
    IniFile ini;
    if (text.substr(0, kBom.size()) == kBom) {
        ini.bom_ = true;
        text.remove_prefix(kBom.size());
    }
    // One CRLF anywhere makes CRLF the ending for lines added later; lines already there keep
    // their own.
    if (text.find("\r\n") != npos) ini.eol_ = "\r\n";
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == npos ? text.size() : end + 1);
        std::string eol = end == npos ? "" : "\n";
        // "a=1\r\n" is cut at the line feed first, then the CR moves from the text to the ending,
        // so `text` is "a=1" and `eol` is "\r\n".
        if (!raw.empty() && raw.back() == '\r') {
            raw.remove_suffix(1);
            eol.insert(0, 1, '\r');
        }

        Line line{Kind::Other, std::string(raw), std::move(eol), {}, {}};
        std::string_view t = trim(raw);
        // Only ';' starts a comment. A line "#x=1" is an entry with the key "#x".
        if (t.empty() || t.front() == ';') {
            // comment or blank line
        } else if (t.front() == '[') {
            std::size_t close = t.find(']');
            line.kind = Kind::Section;
            // In "[ab]" the bracket closes at index 3, so two characters from index 1 make the
            // name. Without a ']' the name runs to the end of the line.
            line.name = trim(t.substr(1, close == npos ? npos : close - 1));
        } else {
            std::size_t eq = t.find('=');
            line.kind = Kind::Entry;
            // A line without '=' is a key with an empty value. Only the first '=' splits, so
            // "a=b=c" has the value "b=c".
            line.name = trim(t.substr(0, eq));
            if (eq != npos) line.value = trim(t.substr(eq + 1));
        }
        ini.lines_.push_back(std::move(line));
    }
    return ini;
}

std::string IniFile::text() const {
    std::string out = bom_ ? std::string(kBom) : std::string();
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Line& l = lines_[i];
        out += l.text;
        // A last line without a line feed (no ending, or a lone CR, which the
        // reader keeps as part of the line) gets the file's ending once lines
        // follow it; otherwise it would swallow the next line.
        const bool endsInLineFeed = !l.eol.empty() && l.eol.back() == '\n';
        if (!endsInLineFeed && i + 1 < lines_.size())
            out += l.eol.empty() ? eol_ : "\r\n";
        else
            out += l.eol;
    }
    return out;
}

// The first section of that name wins; a later one with the same name is out of reach for lookups
// and edits until the first is removed.
std::size_t IniFile::findSection(std::string_view section) const {
    const std::string_view want = trim(section);
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].kind == Kind::Section && equalsNoCase(lines_[i].name, want)) return i;
    return npos;
}

// Gives the index one past the section's last line, which is the size of the list for the last
// section.
std::size_t IniFile::sectionEnd(std::size_t header) const {
    std::size_t i = header + 1;
    while (i < lines_.size() && lines_[i].kind != Kind::Section) ++i;
    return i;
}

// `header` must be a real index. With npos the addition would wrap to 0 and the search would cover
// the entries ahead of the first section, which otherwise belong to no section.
std::size_t IniFile::findKey(std::size_t header, std::string_view key) const {
    const std::string_view want = trim(key);
    std::size_t end = sectionEnd(header);
    for (std::size_t i = header + 1; i < end; ++i)
        if (lines_[i].kind == Kind::Entry && equalsNoCase(lines_[i].name, want)) return i;
    return npos;
}

std::optional<std::string> IniFile::get(std::string_view section, std::string_view key) const {
    std::size_t header = findSection(section);
    if (header == npos) return std::nullopt;
    std::size_t at = findKey(header, key);
    if (at == npos) return std::nullopt;
    std::string_view v = lines_[at].value;
    // One pair of matching quotes is taken off, which lets a value keep its outer blanks: `" x "`
    // gives ` x `. The size test leaves a lone quote character alone.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

std::vector<std::string> IniFile::sectionNames() const {
    std::vector<std::string> out;
    for (const auto& l : lines_) {
        if (l.kind != Kind::Section) continue;
        bool dup = false;
        // Names that differ only in case count as one and the first spelling is kept, matching
        // what findSection would reach.
        for (const auto& s : out) dup |= equalsNoCase(s, l.name);
        if (dup) continue;
        out.push_back(l.name);
    }
    return out;
}

std::vector<std::string> IniFile::keyNames(std::string_view section) const {
    std::vector<std::string> out;
    std::size_t header = findSection(section);
    if (header == npos) return out;
    std::size_t end = sectionEnd(header);
    // An entry is listed only if findKey leads back to it, so of repeated keys just the first, the
    // one get() returns, appears.
    for (std::size_t i = header + 1; i < end; ++i)
        if (lines_[i].kind == Kind::Entry && findKey(header, lines_[i].name) == i)
            out.push_back(lines_[i].name);
    return out;
}

bool IniFile::set(std::string_view section, std::string_view key, std::string_view value) {
    section = trim(section);
    key = trim(key);
    // Refuses what would read back as something else: a line break would start a new line, a ']'
    // would cut the section name short, and a key with '=' or a leading '[' or ';' would be parsed
    // differently. A '=' in the value is fine because parsing splits at the first one.
    if (hasLineBreak(section) || section.find(']') != npos || hasLineBreak(key) || key.find('=') != npos ||
        (!key.empty() && (key.front() == '[' || key.front() == ';')) || hasLineBreak(value))
        return false;
    // The line's text keeps the value as passed, while the parsed copy is trimmed, so get() gives
    // the same answer before and after the file is read again.
    std::string_view stored = trim(value);

    std::size_t header = findSection(section);
    if (header == npos) {
        // Sets a new section off with a blank line, unless the file is empty or already ends in
        // one.
        if (!lines_.empty() && !trim(lines_.back().text).empty())
            lines_.push_back({Kind::Other, "", eol_, {}, {}});
        lines_.push_back({Kind::Section, "[" + std::string(section) + "]", eol_, std::string(section), {}});
        lines_.push_back({Kind::Entry, std::string(key) + "=" + std::string(value), eol_, std::string(key),
                          std::string(stored)});
        return true;
    }
    if (std::size_t at = findKey(header, key); at != npos) {
        Line& l = lines_[at];
        // Keeps the key's spelling from the file but not the blanks around it: setting "path" to
        // "b" turns "Path = a" into "Path=b".
        l.text = l.name + "=" + std::string(value);
        l.value = stored;
        return true;
    }
    // After the section's last entry, so that blank lines and comments that
    // lead into the next section stay where they are.
    std::size_t end = sectionEnd(header);
    // In a section without entries the new one goes directly below the header.
    std::size_t at = header + 1;
    for (std::size_t i = header + 1; i < end; ++i)
        if (lines_[i].kind == Kind::Entry) at = i + 1;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at),
                  {Kind::Entry, std::string(key) + "=" + std::string(value), eol_, std::string(key),
                   std::string(stored)});
    return true;
}

// Removes the first match only, so a repeated key further down the section becomes the visible
// one.
bool IniFile::removeKey(std::string_view section, std::string_view key) {
    std::size_t header = findSection(section);
    if (header == npos) return false;
    std::size_t at = findKey(header, key);
    if (at == npos) return false;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

bool IniFile::removeSection(std::string_view section) {
    std::size_t header = findSection(section);
    if (header == npos) return false;
    // Takes the header and everything up to the next header, including comments and blank lines.
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(header),
                 lines_.begin() + static_cast<std::ptrdiff_t>(sectionEnd(header)));
    return true;
}

// A name with a '/' is used as it stands; a bare name is looked up in the Windows folder, exact
// spelling first, then ignoring case. With no match the exact path is returned, so a write can
// create the file there.
fs::path profilePath(std::string_view file) {
    if (file.find('/') != npos) return fs::path(file);
    fs::path dir = MachineRoot::current().windowsDir();
    fs::path exact = dir / fs::path(file);
    std::error_code ec;
    if (fs::exists(exact, ec)) return exact;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (equalsNoCase(entry.path().filename().native(), file)) return entry.path();
    return exact;
}

fs::path winIniPath() {
    return profilePath("WIN.INI");
}

// Stops at the first character that is not a digit: "12ab" gives 12 and "abc" gives 0. The sum is
// unsigned so that overflow wraps instead of being undefined: "4294967295" becomes -1.
std::int32_t parseProfileInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint32_t n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        n = n * 10u + static_cast<std::uint32_t>(text[i] - '0');
    if (negative) n = 0u - n;
    return static_cast<std::int32_t>(n);
}

// The default covers a missing file, section or key, but a key with an empty value returns the
// empty string. Only blanks at the end of the default are dropped.
std::string getPrivateProfileString(std::string_view section, std::string_view key, std::string_view def,
                                    std::string_view file) {
    if (auto ini = loadFile(profilePath(file)))
        if (auto v = ini->get(section, key)) return *v;
    return std::string(trimRight(def));
}

std::int32_t getPrivateProfileInt(std::string_view section, std::string_view key, std::int32_t def,
                                  std::string_view file) {
    // Unlike the string call, an empty value counts as missing here; text without a leading number
    // gives 0, not the default.
    if (auto ini = loadFile(profilePath(file)))
        if (auto v = ini->get(section, key); v && !v->empty()) return parseProfileInt(*v);
    return def;
}

std::vector<std::string> getPrivateProfileSectionNames(std::string_view file) {
    auto ini = loadFile(profilePath(file));
    return ini ? ini->sectionNames() : std::vector<std::string>{};
}

std::vector<std::string> getPrivateProfileKeyNames(std::string_view section, std::string_view file) {
    auto ini = loadFile(profilePath(file));
    return ini ? ini->keyNames(section) : std::vector<std::string>{};
}

// Without a key the whole section is removed, without a value just that key. Removing something
// that is not there succeeds and leaves the file alone.
bool writePrivateProfileString(std::string_view section, std::optional<std::string_view> key,
                               std::optional<std::string_view> value, std::string_view file) {
    fs::path path = profilePath(file);
    bool removing = !key || !value;
    // Writers lock the file they read. The one before us may have replaced
    // it by the time we hold the lock; then we start again on the new file.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // A new file is its owner's alone, as everything in the machine root.
        UniqueFd f(::open(path.c_str(), O_RDWR | O_CLOEXEC | (removing ? 0 : O_CREAT), 0600));
        if (!f) return removing && errno == ENOENT;
        int rc;
        while ((rc = ::flock(f.get(), LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0) return false;
        struct stat held {
        }, named{};
        if (::fstat(f.get(), &held) != 0) return false;
        if (::stat(path.c_str(), &named) != 0) {
            if (errno != ENOENT) return false;
            if (removing) return true;
            continue;
        }
        // The lock belongs to the opened file, not to its name. If the name now leads to another
        // inode, an edit based on the old content would discard the other writer's change.
        if (held.st_ino != named.st_ino || held.st_dev != named.st_dev) continue;
        std::string text;
        if (!readAll(f.get(), text)) return false;
        IniFile ini = IniFile::parse(text);
        if (!key) {
            if (!ini.removeSection(section)) return true;
        } else if (!value) {
            if (!ini.removeKey(section, *key)) return true;
        } else if (!ini.set(section, *key, *value)) {
            return false;
        }
        // The file is replaced whole (a crash leaves the old one or the new
        // one); holding its lock, we are the only writer.
        try {
            // Passing on the old permission bits keeps a replacement from changing who may read
            // the file.
            replaceFileDurably(path.string(), ini.text(), held.st_mode & 07777);
            return true;
        } catch (const FileException&) {
            return false;
        }
    }
    // Reached only if the file was replaced or vanished under this writer on every attempt.
    return false;
}

std::string getProfileString(std::string_view section, std::string_view key, std::string_view def) {
    if (auto ini = loadFile(winIniPath()))
        if (auto v = ini->get(section, key)) return *v;
    return std::string(trimRight(def));
}

std::int32_t getProfileInt(std::string_view section, std::string_view key, std::int32_t def) {
    if (auto ini = loadFile(winIniPath()))
        if (auto v = ini->get(section, key); v && !v->empty()) return parseProfileInt(*v);
    return def;
}

bool writeProfileString(std::string_view section, std::optional<std::string_view> key,
                        std::optional<std::string_view> value) {
    // A path containing a '/' passes through profilePath unchanged, so the file found here is the
    // one written.
    return writePrivateProfileString(section, key, value, winIniPath().string());
}

}  // namespace osv::win
