/*
 * Makes a private folder with mkdtemp, points the environment variable at it, and undoes both in
 * the destructor, restoring or unsetting the variable.
 */
#include "platform/win/testing/temp_root.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace osv::testing {

TempRoot::TempRoot(std::size_t minLength) {
    std::string templ = (std::filesystem::temp_directory_path() / "osv-test-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    top_ = dir_ = templ;
    // Each pass adds a slash and at most 64 characters, so no name gets too long for the file
    // system: 30 characters with a minimum of 160 grow to 95, then 160.
    for (char c = 'a'; dir_.native().size() < minLength; ++c)
        dir_ /= std::string(std::min<std::size_t>(64, minLength - dir_.native().size()), c);
    if (dir_ != top_) {
        std::filesystem::create_directories(dir_);
        ::chmod(dir_.c_str(), 0700);  // as private as the folder mkdtemp makes
    }
    if (const char* prev = std::getenv("OSTRIVAL_ROOT")) {
        previous_ = prev;
        hadPrevious_ = true;
    }
    ::setenv("OSTRIVAL_ROOT", dir_.c_str(), 1);
}

TempRoot::~TempRoot() {
    if (hadPrevious_)
        ::setenv("OSTRIVAL_ROOT", previous_.c_str(), 1);
    else
        ::unsetenv("OSTRIVAL_ROOT");
    // With an error code a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(top_, ec);
}

}  // namespace osv::testing
