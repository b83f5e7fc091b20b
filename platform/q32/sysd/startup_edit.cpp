// Finding, adding and removing programs and drivers in startup files.
#include "platform/q32/sysd/startup_edit.h"

#include <algorithm>
#include <cctype>

#include "platform/win/text.h"

namespace osv::q32 {
namespace {

// Classifies the lines of CONFIG.SYS and AUTOEXEC.BAT records and edits the records through that
// classification. SysFileParseLine picks the parser for the record's kind and returns the position
// and length of the path, which finding and removing use to cut out the program name. Edits change
// `lines` and the parallel `lineFlags`, whose bits let a later un-remark or text rendering tell
// edited lines from original ones. Text leaves a record through `rendered`, which fills in the
// drive letter at that moment, so the drive must be set before SysFileText or SysFileWriteFile
// runs.
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::size_t skipBlanks(std::string_view s, std::size_t at) {
    while (at < s.size() && isBlank(s[at])) ++at;
    return at;
}

// The end of a path: white space, a switch ('/') or a redirection; '='
// too, which ends a command word ("PATH=C:\DOS").
std::size_t pathEnd(std::string_view s, std::size_t at) {
    std::size_t end = at;
    while (end < s.size() && !isBlank(s[end]) &&
           std::string_view("/=<>|").find(s[end]) == std::string_view::npos)
        ++end;
    return end;
}

// The end of a keyword: letters only.
std::size_t wordEnd(std::string_view s, std::size_t at) {
    std::size_t end = at;
    while (end < s.size() && ((s[end] >= 'A' && s[end] <= 'Z') || (s[end] >= 'a' && s[end] <= 'z'))) ++end;
    return end;
}

bool isWord(std::string_view s, std::size_t at, std::size_t end, std::string_view word) {
    return win::equalsNoCase(s.substr(at, end - at), word);
}

// Skips switch tokens ("/L:1,12048", "/S") and the blanks between them.
std::size_t skipSwitches(std::string_view s, std::size_t at) {
    at = skipBlanks(s, at);
    // Each pass consumes at least the '/', so the loop ends even on a lone slash. Stopping at '='
    // leaves the sign of "DEVICEHIGH /L:1=C:\X.SYS" for parseConfig to find.
    while (at < s.size() && s[at] == '/') {
        std::size_t end = at + 1;
        while (end < s.size() && !isBlank(s[end]) && s[end] != '/' && s[end] != '=') ++end;
        at = skipBlanks(s, end);
    }
    return at;
}

SysLineInfo pathFrom(std::string_view line, std::size_t at, SysLineInfo::Kind kind, SysCommand command) {
    SysLineInfo info;
    std::size_t end = pathEnd(line, at);
    // A keyword with no path after it stays Other, so a Program or Driver result has a path of at
    // least one character.
    if (end == at) return info;  // Other
    info.kind = kind;
    info.command = command;
    info.pathAt = at;
    info.pathLength = end - at;
    return info;
}

// Whether the keyword ending at `end` stands alone: nothing that could
// continue a name follows it ("REM.TXT" and "LHX" are names).
bool keywordEnds(std::string_view line, std::size_t end) {
    // wordEnd has already taken the letters, so what matters here are digits and name punctuation:
    // "LH2" and "REM.TXT" fail. The cast keeps isalnum defined for bytes above 127.
    return end == line.size() || isBlank(line[end]) ||
           !(std::isalnum(static_cast<unsigned char>(line[end])) ||
             std::string_view(".\\:_-~$").find(line[end]) != std::string_view::npos);
}

SysLineInfo parseAutoexec(std::string_view line) {
    std::size_t at = skipBlanks(line, 0);
    if (at == line.size()) return {SysLineInfo::Kind::Blank};
    if (line[at] == ':') return {};  // a label
    if (line[at] == '@') at = skipBlanks(line, at + 1);
    std::size_t end = wordEnd(line, at);
    // When the word runs on into a name, the keyword tests are skipped and the whole text is taken
    // as a program path below.
    if (keywordEnds(line, end)) {
        if (isWord(line, at, end, "REM")) return {SysLineInfo::Kind::Remark};
        if (isWord(line, at, end, "CALL") && end < line.size() && isBlank(line[end]))
            return pathFrom(line, skipBlanks(line, end), SysLineInfo::Kind::Program, SysCommand::Program);
        // A '/' may follow directly, as in "LH/L:1 C:\X.COM"; skipSwitches then moves on to the
        // 'C'.
        if ((isWord(line, at, end, "LOADHIGH") || isWord(line, at, end, "LH")) && end < line.size() &&
            (isBlank(line[end]) || line[end] == '/'))
            return pathFrom(line, skipSwitches(line, end), SysLineInfo::Kind::Program, SysCommand::Program);
    }
    // '=' ends a path, so "PATH=C:\DOS" is read as a command named PATH and not as a program in
    // C:\DOS.
    return pathFrom(line, at, SysLineInfo::Kind::Program, SysCommand::Program);
}

SysLineInfo parseConfig(std::string_view line) {
    std::size_t at = skipBlanks(line, 0);
    if (at == line.size()) return {SysLineInfo::Kind::Blank};
    std::size_t end = wordEnd(line, at);
    if (!keywordEnds(line, end)) return {};
    if (isWord(line, at, end, "REM")) return {SysLineInfo::Kind::Remark};
    bool high = false;
    SysCommand command;
    if (isWord(line, at, end, "DEVICE")) {
        command = SysCommand::Device;
    } else if (isWord(line, at, end, "DEVICEHIGH")) {
        command = SysCommand::Device;
        high = true;
    } else if (isWord(line, at, end, "INSTALL")) {
        command = SysCommand::Install;
    } else if (isWord(line, at, end, "INSTALLHIGH")) {
        command = SysCommand::Install;
    } else {
        return {};
    }
    // DEVICEHIGH may carry switches on either side of the '=', so they are skipped here and again
    // after the sign.
    at = high ? skipSwitches(line, end) : skipBlanks(line, end);
    if (at < line.size() && line[at] == '?') at = skipBlanks(line, at + 1);
    if (at < line.size() && line[at] == '=') {
        at = high ? skipSwitches(line, at + 1) : skipBlanks(line, at + 1);
    } else if (high) {
        // The old form: DEVICEHIGH SIZE=nnnn path.
        std::size_t sizeEnd = wordEnd(line, at);
        // For "DEVICEHIGH SIZE=2000 C:\X.SYS" the word ends at the '=', pathEnd passes over
        // "2000", and the blanks after it lead to the path. Without "SIZE=" the line has no known
        // form and stays Other.
        if (!isWord(line, at, sizeEnd, "SIZE") || sizeEnd >= line.size() || line[sizeEnd] != '=') return {};
        at = skipBlanks(line, pathEnd(line, sizeEnd + 1));
    } else {
        return {};
    }
    return pathFrom(line, at, SysLineInfo::Kind::Driver, command);
}

std::string_view stripExtension(std::string_view name) {
    std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// Whether a line's program `lineName` is the program `name`.
bool sameProgram(std::string_view lineName, std::string_view name) {
    if (win::equalsNoCase(lineName, name)) return true;
    bool lineHasExt = lineName.find('.') != std::string_view::npos;
    bool nameHasExt = name.find('.') != std::string_view::npos;
    // Two written extensions must agree, so "MOUSE.COM" is not "MOUSE.EXE". If either side has
    // none, the base names decide: "MOUSE" matches both.
    if (lineHasExt && nameHasExt) return false;
    return win::equalsNoCase(stripExtension(lineName), stripExtension(name));
}

std::uint32_t flagsOf(const SysFile& file, std::size_t line) {
    // `lineFlags` may be shorter than `lines`, as after a load, which clears it. A line with no
    // entry has no flags.
    return line < file.lineFlags.size() ? file.lineFlags[line] : 0;
}

void setFlags(SysFile& file, std::size_t line, std::uint32_t flags) {
    // Grows the flags to the full line count first, so the index below is valid for any existing
    // line. The caller must pass a line that exists.
    if (file.lineFlags.size() < file.lines.size()) file.lineFlags.resize(file.lines.size(), 0);
    file.lineFlags[line] = flags;
}

bool holdsBreak(std::string_view text) {
    // The length 3 is given explicitly because a plain literal would end at the zero byte and
    // leave it out of the search.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool isOneFileName(std::string_view name) {
    // Separators and blanks are refused because the name is put straight after "@:\" and must
    // parse back as one path, without spilling into the arguments.
    return !name.empty() && name.find_first_of("\\/: \t") == std::string_view::npos && !holdsBreak(name);
}

// The line's text with the record's drive in place of "@:" where it stands
// for it.
std::string rendered(const SysFile& file, std::size_t line) {
    std::string text = file.lines[line];
    if (flagsOf(file, line) & kSysLineDriveRelative) {
        // The first "@:" is the one that appendCommand's callers wrote, ahead of any arguments, so
        // a later "@:" in the arguments is left alone. With a drive of '@' or 0 the text stays as
        // it is.
        std::size_t at = text.find("@:");
        char drive = file.drive;
        if (at != std::string::npos && ((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z')))
            text[at] = drive;
    }
    return text;
}

bool appendCommand(SysFile& file, std::string text) {
    // The line goes in before its flag, since setFlags sizes the flags by the number of lines.
    file.lines.push_back(std::move(text));
    setFlags(file, file.lines.size() - 1, kSysLineDriveRelative);
    return true;
}

int removeAll(SysFile& file, std::string_view fileName, SysLineInfo::Kind wanted) {
    int removed = 0;
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
        SysLineInfo info = SysFileParseLine(file.kind, file.lines[i]);
        if (info.kind != wanted) continue;
        std::string_view path = std::string_view(file.lines[i]).substr(info.pathAt, info.pathLength);
        if (!sameProgram(SysFileProgramName(path), fileName)) continue;
        // `path` views the old text of this line and must not be used after this assignment. The
        // prefix is exactly four characters, which SysFileUnRemarkLine erases again; the two have
        // to change together.
        file.lines[i] = "REM " + file.lines[i];
        // The other bits are kept, so a removed line that was added with "@:" still gets its drive
        // letter when rendered.
        setFlags(file, i, flagsOf(file, i) | kSysLineRemoved);
        ++removed;
    }
    return removed;
}

}  // namespace

SysLineInfo SysFileParseLine(std::uint32_t kind, std::string_view line) {
    if (kind == kSysFileAutoexecBat) return parseAutoexec(line);
    if (kind == kSysFileConfigSys) return parseConfig(line);
    // Records of another kind yield Other for each line, so finding a program in them gives
    // nullopt.
    return {};
}

std::string_view SysFileProgramName(std::string_view path) {
    std::size_t cut = path.find_last_of("\\/:");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool SysFileInsertLine(SysFile& file, std::size_t line, std::string_view text) {
    // `line` may equal the line count, which appends. A line break in the text would become two
    // lines once written, and the maximum is the same one that loading allows.
    if (line > file.lines.size() || holdsBreak(text) || file.lines.size() >= kSysFileMaxLines) return false;
    // The flags are brought to full length before the insertion, so that the flags of the lines
    // behind it shift along with their lines.
    if (file.lineFlags.size() < file.lines.size()) file.lineFlags.resize(file.lines.size(), 0);
    file.lines.insert(file.lines.begin() + static_cast<std::ptrdiff_t>(line), std::string(text));
    file.lineFlags.insert(file.lineFlags.begin() + static_cast<std::ptrdiff_t>(line), 0);
    return true;
}

std::optional<SysProgram> SysFileFindProgram(const SysFile& file, std::string_view name) {
    auto wanted = file.kind == kSysFileConfigSys ? SysLineInfo::Kind::Driver : SysLineInfo::Kind::Program;
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
        SysLineInfo info = SysFileParseLine(file.kind, file.lines[i]);
        if (info.kind != wanted) continue;
        std::string_view line = file.lines[i];
        std::string_view path = line.substr(info.pathAt, info.pathLength);
        if (!sameProgram(SysFileProgramName(path), name)) continue;
        SysProgram found;
        found.line = i;
        // Taken from the stored line and not the rendered one, so for a line added by the editing
        // the path still begins with "@:".
        found.path = std::string(path);
        found.command = info.command;
        found.pathAt = info.pathAt;
        // In "LH C:\MOUSE.COM /Y" the path starts at 3 and is 12 long, so the blanks are skipped
        // from 15 and the arguments start at 16. With nothing after the path the result is empty.
        found.arguments = std::string(line.substr(skipBlanks(line, info.pathAt + info.pathLength)));
        return found;
    }
    return std::nullopt;
}

std::optional<std::size_t> SysFileFindLine(const SysFile& file, std::string_view word, bool last) {
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
        std::string_view line = file.lines[i];
        line.remove_prefix(skipBlanks(line, 0));
        // This is a prefix test, not a whole-word one: "PATH" also finds "PATHEXT=1", and an empty
        // word matches each line. "REM PATH=C:\DOS" does not match "PATH", as its text begins with
        // REM.
        if (line.size() < word.size() || !win::equalsNoCase(line.substr(0, word.size()), word)) continue;
        found = i;
        if (!last) break;
    }
    return found;
}

std::optional<std::string> SysFileGetText(const SysFile& file, std::size_t line) {
    if (line >= file.lines.size()) return std::nullopt;
    return rendered(file, line);
}

bool SysFileAddProgram(SysFile& file, std::string_view fileName, std::string_view arguments) {
    if (file.kind != kSysFileAutoexecBat || !isOneFileName(fileName) || holdsBreak(arguments)) return false;
    // The part from the last dot on: "RUN.BAT" gives ".BAT", a name without a dot gives nothing
    // and so gets no CALL.
    std::string_view ext = fileName.substr(stripExtension(fileName).size());
    std::string text = win::equalsNoCase(ext, ".BAT") ? "CALL @:\\" : "@:\\";
    text += fileName;
    if (!arguments.empty()) text += " " + std::string(arguments);
    return appendCommand(file, std::move(text));
}

bool SysFileInstallDriver(SysFile& file, std::string_view fileName, std::string_view arguments,
                          SysCommand command) {
    // SysCommand::Program is refused because CONFIG.SYS starts things through DEVICE or INSTALL
    // lines.
    if (file.kind != kSysFileConfigSys || !isOneFileName(fileName) || holdsBreak(arguments) ||
        command == SysCommand::Program)
        return false;
    std::string text = command == SysCommand::Install ? "INSTALL=@:\\" : "DEVICE=@:\\";
    text += fileName;
    if (!arguments.empty()) text += " " + std::string(arguments);
    return appendCommand(file, std::move(text));
}

int SysFileRemoveProgram(SysFile& file, std::string_view fileName) {
    if (file.kind != kSysFileAutoexecBat) return 0;
    return removeAll(file, fileName, SysLineInfo::Kind::Program);
}

int SysFileRemoveDriver(SysFile& file, std::string_view fileName) {
    if (file.kind != kSysFileConfigSys) return 0;
    return removeAll(file, fileName, SysLineInfo::Kind::Driver);
}

SysLineStatus SysFileGetStatus(const SysFile& file, std::size_t line) {
    if (line >= file.lines.size()) return SysLineStatus::Missing;
    // The flag is tested before the text, because a removed line also parses as a remark and would
    // otherwise lose its exact restoration.
    if (flagsOf(file, line) & kSysLineRemoved) return SysLineStatus::Removed;
    if (SysFileParseLine(file.kind, file.lines[line]).kind == SysLineInfo::Kind::Remark)
        return SysLineStatus::Remark;
    return SysLineStatus::Active;
}

bool SysFileUnRemarkLine(SysFile& file, std::size_t line) {
    SysLineStatus status = SysFileGetStatus(file, line);
    if (status == SysLineStatus::Missing) return false;
    std::string& text = file.lines[line];
    if (status == SysLineStatus::Removed) {
        text.erase(0, 4);  // the "REM " the removal put there
        // Clears just the removed bit; the drive-relative bit must survive for the restored line
        // to be rendered with its drive.
        setFlags(file, line, flagsOf(file, line) & ~kSysLineRemoved);
        return true;
    }
    if (status != SysLineStatus::Remark) return false;
    // Repeats the parser's steps to the keyword, so Remark status guarantees that REM stands at
    // `at`. For "@REM C:\X" `at` is 1 and `end` becomes 5, which leaves "@C:\X". Further blanks
    // after the first are kept.
    std::size_t at = skipBlanks(text, 0);
    if (file.kind == kSysFileAutoexecBat && at < text.size() && text[at] == '@')
        at = skipBlanks(text, at + 1);
    std::size_t end = at + 3;  // "REM"
    if (end < text.size() && isBlank(text[end])) ++end;
    text.erase(at, end - at);
    return true;
}

std::string SysFileText(const SysFile& file) {
    std::string text;
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
        text += rendered(file, i);
        // The last line gets its line end too, even when the loaded file had none there.
        text += "\r\n";
    }
    return text;
}

VolumeStatus SysFileWriteFile(const SysFile& file, Volume& volume, std::string_view name) {
    std::string text = SysFileText(file);
    // The span only points into `text`, which therefore has to stay alive until the call returns.
    return writeVolumeFile(
        volume, name,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace osv::q32
