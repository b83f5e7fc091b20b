// Fuzz target: the script reader (sections, values, lines, fields, switches)
// and the builder's field trimming, on any bytes as TOBRINEL.INI.
// Links with tobrinel_core (and q32sysd, q32krnld, osvwin).
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "platform/q32/sysd/sysfile.h"
#include "unlock-disk-builder/script_loader.h"

namespace {

// The directory is made on the first call only, so each later input in the same process overwrites
// the same file.
const std::string& scriptPath() {
    static const std::string path = [] {
        // This must be a writable array, because mkdtemp replaces the six X characters in place.
        char dir[] = "/tmp/fuzz-script-XXXXXX";
        if (!::mkdtemp(dir)) ::abort();
        return std::string(dir) + "/TOBRINEL.INI";
    }();
    return path;
}

void walkSection(osv::q32::SysFile& file, const char* section) {
    int lines = osv::q32::SysFileGetLinesInSection(file, section);
    std::string line;
    int seen = 0;
    // Only the first call names the section; the empty name asks for the line after the one just
    // returned.
    for (bool more = osv::q32::SysFileGetNextLine(file, section, line); more;
         more = osv::q32::SysFileGetNextLine(file, "", line)) {
        ++seen;
        // The view points into line, so its fields must be read before the next SysFileGetNextLine
        // refills that string.
        std::optional<std::string_view> at = std::string_view(line);
        for (int field = 0; at && field < 8; ++field) {
            std::string text = osv::tobrinel::trimField(osv::q32::SysFileGetField(*at));
            (void)osv::q32::SysFileEvaluateBool(text);
            at = osv::q32::SysFileGetNextField(*at);
        }
    }
    if (seen != lines) ::abort();  // the count and the walk must agree
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        // The inner block ends the stream's life, which flushes the bytes to the file before the
        // reader is given its path.
        std::ofstream out(scriptPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    osv::q32::SysFile file;
    if (!osv::q32::SysFileInit(file, osv::q32::kSysFileScript, scriptPath())) return 0;
    if (!osv::q32::SysFileLoad(file)) return 0;
    (void)osv::q32::SysFileGetValue(file, "VERSION", "VER");
    // A section the input lacks is walked too, and its count must then be 0 if the walk yields no
    // line.
    for (const char* section : {"SETUP", "INCLUDE", "AUTOEXEC", "CONFIG", "VERSION"})
        walkSection(file, section);
    osv::q32::SysFileFree(file);
    return 0;
}
