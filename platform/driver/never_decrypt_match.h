#pragma once
// Which programs the never-decrypt table names. Entries name programs by
// file name, as they were on a system whose programs ended in ".EXE": an
// entry names a program by its name or by its name and ".EXE", ignoring
// case. An empty entry or program name names nothing.
#include <string_view>

#include "platform/driver/records.h"

namespace osv::driver {

bool namesProgram(std::string_view entry, std::string_view program);

// Whether any entry of the table names the program.
bool neverDecrypts(const NeverDecryptTable& table, std::string_view program);

}  // namespace osv::driver
