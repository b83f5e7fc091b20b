// Attributes of files and folders.
#include <string>

#include "platform/q32/guard.h"
#include "platform/q32/q32krnld.h"
#include "platform/win/attributes.h"

using osv::q32::guarded;
using osv::q32::readInput;

extern "C" {

int FileGetAttr(const char* path, uint32_t* attributes) {
    // Cleared before the path is looked at, so a refused call leaves 0 here and not an old value.
    if (attributes) *attributes = 0;
    return guarded(0, [&] {
        std::string_view p;
        if (!readInput(path, p) || !attributes) return 0;
        *attributes = osv::win::getFileAttributes(std::string(p));
        // The result, not the attributes, tells success, as 0 is also what a refused call stores.
        return 1;
    });
}

int FileSetAttr(const char* path, uint32_t attributes) {
    return guarded(0, [&] {
        std::string_view p;
        if (!readInput(path, p)) return 0;
        osv::win::setFileAttributes(std::string(p), attributes);
        return 1;
    });
}

}  // extern "C"
