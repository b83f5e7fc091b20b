#pragma once
// The enterprise console, `hvadb-console`: the enterprise side's tool to make
// the user database and say which users the workstations get.
//
//   create <db>                      make the database (every table)
//   add-user <db> <file.DEU>         offer an exported user (with keys)
//   add-public <db> <name>           offer a user without keys (new identifier)
//   refuse <db> <name>               refuse the user to every workstation
//   delete-user <db> <name>          list the user as deleted; the entry and report go
//   list <db>                        every entry, report and deleted user
//   reported <db> <name> <out.DEU>   write a workstation's report of its primary user
//   audit <db>                       the collected audit records, one a line: sequence,
//                                    date and time, user, code, success, both lines
//   thv-cfg <folder> [--collect on|off] [--programs on|off]
//                                    set audit collection in the folder's THV.CFG
//
// Results go to `out`, messages to `err`. Exit status 0 on success, 1 when
// the command failed (nothing changed), 2 for a command line it does not
// understand.
#include <iosfwd>
#include <string>
#include <vector>

namespace osv::enterprise {

int runConsole(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace osv::enterprise
