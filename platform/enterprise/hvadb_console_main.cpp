#include <iostream>
#include <string>
#include <vector>

#include "platform/enterprise/console.h"
#include "platform/win/program_main.h"

static int programMain(int argc, char** argv) {
    return osv::enterprise::runConsole(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}

int main(int argc, char** argv) {
    return osv::win::runMain(argv[0], [&] { return programMain(argc, argv); });
}
