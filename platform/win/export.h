#pragma once
// Symbols of the platform layer that other modules use. Everything else in a
// shared library of this tree is hidden.
#define OSV_WIN_API __attribute__((visibility("default")))
