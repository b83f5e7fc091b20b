#include "platform/win/testing/temp_root.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace osv::testing {

TempRoot::TempRoot() {
    std::string templ = (std::filesystem::temp_directory_path() / "osv-test-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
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
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

}  // namespace osv::testing
