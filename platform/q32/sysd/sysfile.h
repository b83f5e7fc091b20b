#pragma once
// Q32SYSD's system files: the machine's startup files (CONFIG.SYS, AUTOEXEC.BAT)
// and the builder's script, held in memory as lines.
//
// Script syntax (kind kSysFileScript):
// - "[NAME]" starts a section; names compare ignoring case and the first
//   section of a name counts.
// - Lines whose first non-blank character is ';' are comments; they and blank
//   lines belong to no section's lines.
// - "KEY = VALUE" lines are read by SysFileGetValue (blanks around both and
//   one pair of matching double quotes around the value removed).
// - A line is split into fields at commas; a comma between double quotes
//   does not split. The reader takes the fields one after the other, and may
//   take the rest of a line whole as its last field.
// - Boolean fields: 1, yes, true, on are true (case ignored, blanks around
//   ignored); everything else is false.
// - The file is UTF-8, with or without a byte-order mark, CRLF or LF line ends;
//   at most kSysFileMaxBytes bytes and kSysFileMaxLines lines.
//
// Startup files (kinds kSysFileConfigSys and kSysFileAutoexecBat) are kept as
// plain lines; the functions that understand their commands work on `lines`.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/q32/q32_export.h"

namespace osv::q32 {

inline constexpr std::uint32_t kSysFileConfigSys = 1;
inline constexpr std::uint32_t kSysFileAutoexecBat = 2;
inline constexpr std::uint32_t kSysFileScript = 128;

// Bits of the status word.
inline constexpr std::uint32_t kSysFileStatusLoaded = 0x0001;
inline constexpr std::uint32_t kSysFileStatusNew = 0x0002;  // created empty, not read from disk
inline constexpr std::uint32_t kSysFileStatusError = 0x8000;

inline constexpr std::size_t kSysFileMaxBytes = 1u << 20;
inline constexpr std::size_t kSysFileMaxLines = 65536;

struct SysFile {
    std::uint32_t kind = 0;
    std::string path;                // the file's full path ("" for a new file not yet placed)
    std::uint32_t status = 0;        // kSysFileStatus bits
    char drive = 0;                  // the drive letter the file belongs to ('@' for a new file)
    std::vector<std::string> lines;  // the file's lines, without line ends
    // Per line, what the startup-file editing knows of it (kSysLine bits of
    // startup_edit.h); a line without an entry has none.
    std::vector<std::uint32_t> lineFlags;
    // The cursor of SysFileGetNextLine: the next line to look at, and the
    // end of the section being read.
    std::size_t cursor = 0;
    std::size_t cursorEnd = 0;
};

// Prepares a record for a file: `path` names an existing file (its last
// component found ignoring case). For startup files an empty path means the
// machine's own file on the boot drive. false when the file cannot be found.
OSV_Q32_API bool SysFileInit(SysFile& file, std::uint32_t kind, std::string_view path);
// Prepares an empty record of a kind that is not read from disk: status
// kSysFileStatusNew, drive '@'.
OSV_Q32_API void SysFileInitNew(SysFile& file, std::uint32_t kind);
// Reads the file. false, with kSysFileStatusError in the status word, when it
// cannot be read, is larger than the limits or holds a zero byte.
OSV_Q32_API bool SysFileLoad(SysFile& file);
// Forgets the lines; the record can be initialised again.
OSV_Q32_API void SysFileFree(SysFile& file);

// The number of lines of a section (comments and blank lines not counted);
// 0 when it is missing.
OSV_Q32_API int SysFileGetLinesInSection(const SysFile& file, std::string_view section);
// With a section name: the first line of that section; with an empty name:
// the line after the one returned last. false at the end of the section (or
// when it is missing).
OSV_Q32_API bool SysFileGetNextLine(SysFile& file, std::string_view section, std::string& line);
// A key's value in a section; nullopt when the section or key is missing.
OSV_Q32_API std::optional<std::string> SysFileGetValue(const SysFile& file, std::string_view section,
                                                       std::string_view key);

// The field that starts at `at`: the text up to the next comma that is not
// between double quotes (the whole rest when there is none), untrimmed.
OSV_Q32_API std::string_view SysFileGetField(std::string_view at);
// The text after the field that starts at `at`; nullopt when it is the last.
OSV_Q32_API std::optional<std::string_view> SysFileGetNextField(std::string_view at);
// A field's truth value.
OSV_Q32_API bool SysFileEvaluateBool(std::string_view field);

// The machine's real boot drive (the drive table's boot drive).
OSV_Q32_API char DiskGetRealBootDrive();
// The host drive of a compressed drive; the machine has none, so always 0.
OSV_Q32_API char DiskGetHostDrive(char letter);
// The machine's CONFIG.SYS (kSysFileConfigSys) or AUTOEXEC.BAT
// (kSysFileAutoexecBat) in the root of the real boot drive, found ignoring
// case; nullopt when it has none.
OSV_Q32_API std::optional<std::string> SysFileStartupPath(std::uint32_t kind);

}  // namespace osv::q32
