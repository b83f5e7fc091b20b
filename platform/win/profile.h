#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/export.h"

namespace osv::win {

// An initialization file in memory. Sections ("[name]") hold "key=value"
// lines; section and key names compare ignoring case. Every other line
// (comments starting with ';', blank lines, text before the first section)
// is kept, and so is each line's own ending, so that writing a value changes
// only its own line. When a name occurs twice, the first occurrence counts.
class OSV_WIN_API IniFile {
  public:
    static IniFile parse(std::string_view text);
    std::string text() const;

    // The value without surrounding blanks and without one pair of matching
    // quotes around it; nullopt when the section or key is missing.
    std::optional<std::string> get(std::string_view section, std::string_view key) const;
    // Names as spelled in the file, in file order.
    std::vector<std::string> sectionNames() const;
    std::vector<std::string> keyNames(std::string_view section) const;

    // Replaces the key's value (keeping its spelling) or adds the key at the
    // end of its section, adding the section at the end of the file when it
    // is missing. false, and nothing changed, for a name or value that would
    // not read back as written (a line break, '=' in a key, ']' in a section).
    bool set(std::string_view section, std::string_view key, std::string_view value);
    // false when there was nothing to remove.
    bool removeKey(std::string_view section, std::string_view key);
    bool removeSection(std::string_view section);

  private:
    enum class Kind { Other, Section, Entry };
    struct Line {
        Kind kind;
        std::string text;  // the whole line as in the file, without its ending
        std::string eol;   // its ending as in the file; "" for a last line without one
        std::string name;  // section or key name, trimmed
        std::string value;
    };
    // Index of the section's header line, or npos; and one past its last line.
    std::size_t findSection(std::string_view section) const;
    std::size_t sectionEnd(std::size_t header) const;
    std::size_t findKey(std::size_t header, std::string_view key) const;

    std::vector<Line> lines_;
    std::string eol_ = "\n";  // the ending new lines get
    bool bom_ = false;
};

// Where a profile file lies: a name without a folder is in the machine's
// Windows folder (found there ignoring case), anything else is a path.
OSV_WIN_API std::filesystem::path profilePath(std::string_view file);
// WIN.INI in the machine's Windows folder.
OSV_WIN_API std::filesystem::path winIniPath();

// A number as the profile functions read it: blanks, an optional sign, the
// digits that follow (wrapping at 32 bits); 0 when no digit follows.
OSV_WIN_API std::int32_t parseProfileInt(std::string_view text);

// GetPrivateProfileString: the value, or `def` without its trailing blanks
// when the file, section or key is missing.
OSV_WIN_API std::string getPrivateProfileString(std::string_view section, std::string_view key,
                                                std::string_view def, std::string_view file);
// GetPrivateProfileInt: the value read as a number; `def` when the file,
// section or key is missing or the value is empty.
OSV_WIN_API std::int32_t getPrivateProfileInt(std::string_view section, std::string_view key,
                                              std::int32_t def, std::string_view file);
OSV_WIN_API std::vector<std::string> getPrivateProfileSectionNames(std::string_view file);
OSV_WIN_API std::vector<std::string> getPrivateProfileKeyNames(std::string_view section,
                                                               std::string_view file);
// WritePrivateProfileString: sets the value; no key removes the section, no
// value removes the key. The file is replaced as a whole (new copy, then
// rename) under a lock, so readers never see half a file and writers in
// several processes do not lose each other's changes; the copy a writer
// killed half-way leaves behind goes with the next write. A new file is made
// mode 0600. false when the file cannot be written or the text cannot be
// stored.
OSV_WIN_API bool writePrivateProfileString(std::string_view section, std::optional<std::string_view> key,
                                           std::optional<std::string_view> value, std::string_view file);

// The same on WIN.INI. A missing key reads as the caller's default, [Intl]
// included: each caller knows its own defaults.
OSV_WIN_API std::string getProfileString(std::string_view section, std::string_view key,
                                         std::string_view def);
OSV_WIN_API std::int32_t getProfileInt(std::string_view section, std::string_view key, std::int32_t def);
OSV_WIN_API bool writeProfileString(std::string_view section, std::optional<std::string_view> key,
                                    std::optional<std::string_view> value);

}  // namespace osv::win
