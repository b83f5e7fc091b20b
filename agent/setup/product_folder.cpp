/*
 * Fills a folder with links to built files and tells which folder is in use. fillProductFolder
 * first closes the folder to other writers, then links the listed files one at a time. A failure
 * on the folder ends the work; a failure on one file becomes a sentence in the result and the next
 * file is still tried.
 */
#include "agent/setup/product_folder.h"

#include <unistd.h>

#include <fstream>

#include "platform/win/machine_root.h"
#include "platform/win/registry.h"
#include "platform/win/trusted_file.h"
#include "security-library/protection/product_directory.h"

namespace osv::setup {

namespace fs = std::filesystem;

std::vector<fs::path> readProductList(const fs::path& list) {
    std::vector<fs::path> files;
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) files.emplace_back(line);
    }
    return files;
}

namespace {

bool isLibrary(const fs::path& name) {
    return name.extension() == ".so";
}

// The link `name` in `folder` to `file`, put in place in one step: a program
// starting meanwhile finds the old link or the new one, never none.
std::string placeLink(const fs::path& folder, const fs::path& file) {
    const fs::path target = folder / file.filename();
    std::error_code ec;
    // A link that already names exactly this path is left alone, so a repeated run changes
    // nothing.
    if (fs::is_symlink(target, ec) && fs::read_symlink(target, ec) == file && !ec) return {};
    // The new link is made in the same folder because a rename is one step only within a file
    // system. The process id keeps two runs apart, as in .agent.new-4242.
    const fs::path fresh = folder / ("." + file.filename().string() + ".new-" + std::to_string(::getpid()));
    // create_symlink fails on a name that exists, so a leftover goes first.
    fs::remove(fresh, ec);
    fs::create_symlink(file, fresh, ec);
    if (!ec) fs::rename(fresh, target, ec);
    if (!ec) return {};
    // A second error code keeps the clean-up from overwriting the one the message reports.
    std::error_code ignored;
    fs::remove(fresh, ignored);
    return target.string() + " cannot be made: " + ec.message() + ".";
}

}  // namespace

std::vector<std::string> fillProductFolder(const fs::path& folder, const std::vector<fs::path>& files) {
    std::vector<std::string> problems;
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Done for an existing folder too: mode 0775 becomes 0755.
    if (!ec)
        fs::permissions(folder, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove,
                        ec);
    if (ec)
        return {"The product folder " + folder.string() + " cannot be made yours alone: " + ec.message() +
                "."};
    for (const fs::path& file : files) {
        if (!fs::exists(file, ec)) {
            problems.push_back(file.string() + " is not built.");
            continue;
        }
        if (std::string problem = placeLink(folder, file); !problem.empty()) {
            problems.push_back(std::move(problem));
            continue;
        }
        const fs::path placed = folder / file.filename();
        // Checked through the link, which stays in place even when the file is reported.
        if (isLibrary(placed) && !win::isTrustedLibraryFile(placed.string()))
            problems.push_back(file.string() +
                               " or its folder may be written by others than you and root: the password "
                               "plug-in will not load it from the product folder.");
    }
    return problems;
}

fs::path currentProductFolder() {
    if (const auto key = win::Registry::open(win::RegRoot::LocalMachine, osv::kvx::kProductKey)) {
        const std::optional<std::string> directory = key->readString(osv::kvx::kProductDirectoryValue);
        if (directory && !directory->empty()) return *directory;
    }
    return win::MachineRoot::current().productDir();
}

}  // namespace osv::setup
