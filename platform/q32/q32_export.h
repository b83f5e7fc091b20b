#pragma once
// Symbols of the maker's libraries (q32krnld's disk part, q32sysd, q32fmtd)
// that other modules use, for their C++ interfaces. Everything else is hidden.
#define OSV_Q32_API __attribute__((visibility("default")))
