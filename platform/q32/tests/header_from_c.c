/* Compiled as C: the library's header must serve C callers, and the find
 * record must have the same layout in C as in C++. */
#include <stddef.h>

#include "platform/q32/q32krnld.h"

_Static_assert(offsetof(Q32FINDDATA, fileName) == 44, "name at byte 44");
_Static_assert(sizeof(Q32FINDDATA) == 320, "find record size");

/* Joins two names through the C interface; used by the C++ tests. */
int q32JoinFromC(char* path, const char* name) {
    return NameAppendFile(path, name);
}

size_t q32FileNameOffsetFromC(void) {
    return offsetof(Q32FINDDATA, fileName);
}
