// Stands in for the start-up logon until the logon is part of the library:
// nobody is taken over. The logon's own definition replaces this one.
#include "security-library/kernel/kernel.h"

__attribute__((weak)) int StartupLogon(CKVXKernel&) {
    return 0;
}
