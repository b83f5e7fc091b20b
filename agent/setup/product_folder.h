#pragma once
// The product folder ("Directory") of an installed workstation: the programs
// and libraries the system starts from it (the agent, the control center,
// the audit viewer, the unlock-disk builder and its script, the helper
// agents, the launcher, the Passwords panel, the password plug-in and the
// libraries loaded by full path). They are links to the build's files, so a
// new build is what the next start runs; the build lists them in a file of
// its own, one full path a line.
#include <filesystem>
#include <string>
#include <vector>

namespace osv::setup {

// The files the build lists for the product folder; empty when the list
// cannot be read.
std::vector<std::filesystem::path> readProductList(const std::filesystem::path& list);

// Makes each file a link of the same name in `folder` (made when missing),
// replacing whatever link or file had the name, and closes the folder to
// other writers. Returns what is wrong, one sentence each: a file not built,
// a link that cannot be made, a file that the password plug-in would refuse
// to load (it or its folder writable by others). Empty when all is in place.
std::vector<std::string> fillProductFolder(const std::filesystem::path& folder,
                                           const std::vector<std::filesystem::path>& files);

// The product folder of the machine root: the folder "Directory" names, or
// the root's own product folder when it names none.
std::filesystem::path currentProductFolder();

}  // namespace osv::setup
