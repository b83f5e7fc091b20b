// A library that carries its own copy of the driver client, as the audit log
// library and the control center do; the test asks it where its instance is.
// It calls an SK function itself, as every such library does.
#include "security-library/driver-client/driver_client.h"

extern "C" __attribute__((visibility("default"))) const void* clientInstanceOfThisCopy() {
    return &osv::driver::processDriverClient();
}

extern "C" __attribute__((visibility("default"))) int closeThroughThisCopy() {
    return SKClose();
}
