#include <iostream>
#include <string>
#include <vector>

#include "platform/enterprise/console.h"

int main(int argc, char** argv) {
    return osv::enterprise::runConsole(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
