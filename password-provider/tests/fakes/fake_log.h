#pragma once
// Appends one line to the file $OSV_FAKE_CALL_LOG (nothing without it).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

inline void fakeLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void fakeLog(const char* format, ...) {
    const char* file = std::getenv("OSV_FAKE_CALL_LOG");
    if (!file) return;
    FILE* out = std::fopen(file, "a");
    if (!out) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
    std::fputc('\n', out);
    std::fclose(out);
}
