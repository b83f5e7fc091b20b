#pragma once
#include <sys/types.h>

#include <string>

namespace osv::driver {

// The file name of the program a process runs ("" when it cannot be told).
std::string programName(pid_t pid);

}  // namespace osv::driver
