#pragma once
// Editing startup files (CONFIG.SYS and AUTOEXEC.BAT records of sysfile.h):
// finding the programs and drivers they start, adding and removing them, and
// writing the result as DOS text.
//
// How lines are read:
// - AUTOEXEC.BAT: a line starts a program named by its first word, after an
//   optional "@", after CALL, or after LOADHIGH / LH and their switches
//   ("LH /L:1,12048 /S C:\DOS\MOUSE.COM /Y" starts C:\DOS\MOUSE.COM with
//   the arguments "/Y"). Labels (":NAME") start nothing.
// - CONFIG.SYS: a driver is named by DEVICE=, DEVICEHIGH= (its switches
//   before or after the '=', and the old "DEVICEHIGH SIZE=nnnn" form),
//   INSTALL= and INSTALLHIGH= lines; a '?' before the '=' is allowed.
// - A path ends at white space or a '/' (a switch may follow a name
//   directly); the arguments are what follows the path and the white space
//   after it.
// - REM as the first word (after an optional "@" in AUTOEXEC.BAT) makes the
//   line a remark, in both files. Keywords and names compare ignoring case;
//   a name given without an extension matches any extension, and a line's
//   program written without one matches any name of that basis.
//
// Lines that the editing adds name their program by the record's drive
// letter and its file name ("A:\MOUSE.COM"); the letter is taken when the
// text is made, so a new record (drive '@') gets the letter it is finally
// given. Removing a program or driver turns its lines into remarks and marks
// them, so that un-remarking can bring back exactly those lines and leave the
// remarks the file was written with.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/q32/q32_export.h"
#include "platform/q32/sysd/sysfile.h"
#include "platform/q32/volume.h"

namespace osv::q32 {

// SysFile::lineFlags bits.
inline constexpr std::uint32_t kSysLineRemoved = 0x1;        // made a remark by SysFileRemove*
inline constexpr std::uint32_t kSysLineDriveRelative = 0x2;  // "@:" stands for the record's drive

// What starts a program or driver.
enum class SysCommand { Program, Device, Install };

// What a line is.
struct SysLineInfo {
    enum class Kind { Blank, Remark, Program, Driver, Other } kind = Kind::Other;
    SysCommand command = SysCommand::Program;
    std::size_t pathAt = 0;  // where the path starts in the line
    std::size_t pathLength = 0;
};
OSV_Q32_API SysLineInfo SysFileParseLine(std::uint32_t kind, std::string_view line);

// The file-name part of a DOS path ("C:\DOS\MOUSE.COM" gives "MOUSE.COM",
// "C:MOUSE" gives "MOUSE").
OSV_Q32_API std::string_view SysFileProgramName(std::string_view path);

// A program or driver found in a record.
struct SysProgram {
    std::size_t line = 0;
    std::string path;  // as the line writes it
    SysCommand command = SysCommand::Program;
    std::size_t pathAt = 0;
    // The line's text after the path and the white space that follows it.
    std::string arguments;
};

// Inserts a line before line `line` (the end when equal to the number of
// lines). false for a line past the end or a text that holds a line break or
// a zero byte.
OSV_Q32_API bool SysFileInsertLine(SysFile& file, std::size_t line, std::string_view text);

// The first active line that starts the program (AUTOEXEC.BAT) or driver
// (CONFIG.SYS) `name`; nullopt when there is none.
OSV_Q32_API std::optional<SysProgram> SysFileFindProgram(const SysFile& file, std::string_view name);

// The first (or the last) line whose text, after leading white space,
// begins with `word` (case ignored); nullopt when there is none.
OSV_Q32_API std::optional<std::size_t> SysFileFindLine(const SysFile& file, std::string_view word, bool last);

// A line's text as it will be written; nullopt past the end.
OSV_Q32_API std::optional<std::string> SysFileGetText(const SysFile& file, std::size_t line);

// Appends a line that starts `fileName` from the record's drive with
// `arguments` to an AUTOEXEC.BAT record (a batch file through CALL, so that
// the lines after it still run). false for another kind of record, a name
// that is not one file name, or text with a line break.
OSV_Q32_API bool SysFileAddProgram(SysFile& file, std::string_view fileName, std::string_view arguments);

// Appends a DEVICE= (or INSTALL=) line for `fileName` on the record's drive
// with `arguments` to a CONFIG.SYS record; false as above.
OSV_Q32_API bool SysFileInstallDriver(SysFile& file, std::string_view fileName, std::string_view arguments,
                                      SysCommand command = SysCommand::Device);

// Makes every active line that starts the program (AUTOEXEC.BAT) or driver
// (CONFIG.SYS) `fileName` a remark and marks it removed. Returns how many.
OSV_Q32_API int SysFileRemoveProgram(SysFile& file, std::string_view fileName);
OSV_Q32_API int SysFileRemoveDriver(SysFile& file, std::string_view fileName);

enum class SysLineStatus { Missing, Active, Remark, Removed };
OSV_Q32_API SysLineStatus SysFileGetStatus(const SysFile& file, std::size_t line);

// Makes a remark an active line again: a removed line gets back exactly the
// text it had, another remark loses its REM and one blank. false when the
// line is no remark.
OSV_Q32_API bool SysFileUnRemarkLine(SysFile& file, std::size_t line);

// The record as DOS text: every line ended by CR LF.
OSV_Q32_API std::string SysFileText(const SysFile& file);

// Writes the text as file `name` of a volume (deleted again on failure).
OSV_Q32_API VolumeStatus SysFileWriteFile(const SysFile& file, Volume& volume, std::string_view name);

}  // namespace osv::q32
