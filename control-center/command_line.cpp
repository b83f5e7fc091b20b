#include "control-center/command_line.h"

namespace osv::mirka {

std::string joinArguments(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) {
        if (!line.empty()) line += ' ';
        line += a;
    }
    return line;
}

CommandLine parseCommandLine(std::string_view line) {
    CommandLine out;
    if (line.size() < 2 || line[0] != '/' || (line[1] != 'k' && line[1] != 'K')) return out;
    out.keyChainImport = true;
    if (line.size() < 3) return out;
    // "/k path": the blank separates; "/kpath": the path starts at once.
    const std::size_t start = line[2] == ' ' ? 3 : 2;
    out.importPath.assign(line.substr(start));
    return out;
}

}  // namespace osv::mirka
