#pragma once
// The control center's command line: "/k <path>" opens the sheet on the Key
// Chain page, which imports the exported user in <path>.
#include <string>
#include <string_view>
#include <vector>

namespace osv::mirka {

struct CommandLine {
    bool keyChainImport = false;
    std::string importPath;
};

// The program's arguments joined by one blank, as the command line reads.
std::string joinArguments(const std::vector<std::string>& args);

// A slash and a k (either case) set import mode. The path follows a blank
// after "/k"; a path written right after "/k" is taken whole, so that its
// first character is not lost. Anything else is ignored.
CommandLine parseCommandLine(std::string_view line);

}  // namespace osv::mirka
