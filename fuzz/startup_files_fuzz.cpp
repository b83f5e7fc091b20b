// Startup files from outside (the machine's AUTOEXEC.BAT and CONFIG.SYS).
// Whatever a line holds, the path found in it lies inside it and holds no
// blank; finding a program gives a line that starts it; removing a program
// and bringing its lines back gives exactly the text there was; and the text
// written has one CR LF per line.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/q32/sysd/startup_edit.h"

using namespace osv::q32;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::uint32_t kind = in.ConsumeBool() ? kSysFileConfigSys : kSysFileAutoexecBat;
    const std::string name = in.ConsumeRandomLengthString(16);
    SysFile file;
    file.kind = kind;
    file.drive = 'C';
    std::string text = in.ConsumeRemainingBytesAsString();
    std::size_t at = 0;
    while (at <= text.size() && file.lines.size() < 200) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        file.lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }

    for (const auto& line : file.lines) {
        SysLineInfo info = SysFileParseLine(kind, line);
        if (info.kind == SysLineInfo::Kind::Program || info.kind == SysLineInfo::Kind::Driver) {
            OSV_FUZZ_CHECK(info.pathLength > 0 && info.pathAt + info.pathLength <= line.size());
            std::string path = line.substr(info.pathAt, info.pathLength);
            OSV_FUZZ_CHECK(path.find_first_of(" \t") == std::string::npos);
            OSV_FUZZ_CHECK(SysFileProgramName(path).size() <= path.size());
        }
    }
    if (auto found = SysFileFindProgram(file, name)) {
        OSV_FUZZ_CHECK(found->line < file.lines.size());
        OSV_FUZZ_CHECK(SysFileGetStatus(file, found->line) == SysLineStatus::Active);
        OSV_FUZZ_CHECK(file.lines[found->line].compare(found->pathAt, found->path.size(), found->path) == 0);
    }

    const std::vector<std::string> original = file.lines;
    int removed =
        kind == kSysFileConfigSys ? SysFileRemoveDriver(file, name) : SysFileRemoveProgram(file, name);
    OSV_FUZZ_CHECK(removed >= 0 && static_cast<std::size_t>(removed) <= file.lines.size());
    OSV_FUZZ_CHECK(!SysFileFindProgram(file, name));
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
        if (SysFileGetStatus(file, i) == SysLineStatus::Removed) {
            OSV_FUZZ_CHECK(SysFileUnRemarkLine(file, i));
        }
    }
    OSV_FUZZ_CHECK(file.lines == original);

    std::string written = SysFileText(file);
    std::size_t breaks = 0;
    for (std::size_t i = 0; i + 1 < written.size(); ++i)
        if (written[i] == '\r' && written[i + 1] == '\n') ++breaks;
    OSV_FUZZ_CHECK(breaks >= file.lines.size());
    return 0;
}
