#pragma once
// Symbols of the class-library layer that the programs use. Everything else
// in its shared libraries is hidden.
#define OSV_UI_API __attribute__((visibility("default")))
