#pragma once
#include <string>

#include "platform/win/testing/child_process.h"

namespace osv::testing {

// The helper program of the cross-process tests, built beside them.
inline std::string ipcHelper() {
    return OSV_IPC_HELPER;
}

}  // namespace osv::testing
