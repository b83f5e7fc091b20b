#pragma once
// The last guard of every program's main: an exception that nothing inside
// caught (a machine root that cannot be opened, a file system that refuses)
// ends the program with what went wrong on standard error and a non-zero
// status, never through std::terminate (an abort and a core dump).
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

namespace osv::win {

// The status of a program ended by an exception nothing caught (sysexits'
// "internal software error").
inline constexpr int kExitUncaught = 70;

// Runs `body` (returning the program's status) and returns its status. The
// message names `program` (its argv[0], shortened to the file name).
template <typename Body>
int runMain(const char* program, Body&& body) noexcept {
    const char* name = program ? program : "";
    if (const char* slash = std::strrchr(name, '/')) name = slash + 1;
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: an unexpected error ended the program\n", name);
    }
    return kExitUncaught;
}

}  // namespace osv::win
