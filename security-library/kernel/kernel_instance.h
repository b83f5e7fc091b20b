#pragma once
// The one kernel of the process, which every exported function of the
// library works on. The library makes its own the first time it is asked
// for; a test workstation puts its kernel in its place while it exists.
class CKVXKernel;

// The kernel in force: the one put in place, else the library's own.
CKVXKernel& KVXKernel();

namespace osv::kvx {

// Puts `kernel` in place of the library's own (null: back to it). Returns
// the kernel that was in place before, null for the library's own.
CKVXKernel* replaceKernel(CKVXKernel* kernel);

}  // namespace osv::kvx
