#pragma once
// The one kernel of the process, which every exported function of the
// library works on. The library makes it while it is being loaded, before any
// of its functions can be called, and deletes it when it is unloaded; its
// memory is wiped then, as it held the current user's unsealed keys. When it
// cannot be made, the library stays loaded without a kernel and its exported
// functions refuse their work (kernel_export.h). A test workstation puts its
// own kernel in place while it exists.
class CKVXKernel;

// The kernel in force: the one put in place, else the library's own; null
// when the library's own could not be made.
CKVXKernel* KVXKernelPointer();

// The kernel in force, for code that runs inside an exported function (which
// has checked that there is one): code 5 when there is none.
CKVXKernel& KVXKernel();

namespace osv::kvx {

// Puts `kernel` in place of the library's own (null: back to it). Returns
// the kernel that was in place before, null for the library's own.
CKVXKernel* replaceKernel(CKVXKernel* kernel);

// Makes the library act as one whose kernel could not be made at load, until
// called again with false (tests).
void hideKernel(bool hidden);

}  // namespace osv::kvx
