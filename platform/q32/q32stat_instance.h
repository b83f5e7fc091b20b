#pragma once
// Q32STAT's single-copy services: a program claims its name once; a later
// copy learns it is not first and finds the first copy's window. The claim is
// the platform's SingleInstance and lasts until QuenStatFreeInstance or the
// end of the process. Also the core library's VxD start, which Linux does not
// need.
#include <cstdint>
#include <string_view>

#include "platform/q32/q32_export.h"

namespace osv::q32 {

// Claims the name for this process: nonzero when this is the first copy, 0
// when another copy holds it (or the claim could not be made).
OSV_Q32_API int QuenStatAllocInstance(std::string_view name);
// The first copy's recorded window when it is live, else 0.
OSV_Q32_API std::uint32_t QuenStatGetInstanceHwnd();
// Records this copy's window for later copies; only the first copy records.
OSV_Q32_API void QuenStatSetInstanceHwnd(std::uint32_t hwnd);
// Gives the claim up.
OSV_Q32_API void QuenStatFreeInstance();

// Nothing to start on Linux: always nonzero.
OSV_Q32_API int VxDServicesInit();

}  // namespace osv::q32
