#pragma once
// Starting and stopping the library in a process: KVXIntlInit and KVXTerm
// over CKVXKernel::Init and CKVXKernel::Term (kernel.h), the boot-safe value
// and the entry of the installation.
//
// A start that fails half way keeps nothing of what it made: the shared
// block, the database objects, the encoder and the random generator are let
// go again, so the next start begins from nothing. The start-up logon (the
// user the shared block names, taken over in this process) runs only when
// the start left the database objects, the encoder and the random generator
// in place.

#include "security-library/kvx.h"

class CKVXKernel;

namespace osv::kvx {

// Called at the beginning of each of the start's steps 3 to 10 with its
// number; a hook that throws makes the start fail there (tests). Null: none.
using InitStepHook = void (*)(int step);
void setInitStepHook(InitStepHook hook);

// What KVXIntlInit runs as the start-up logon: the library's own (logon.h)
// unless a test puts another in place (null: back to the library's own).
using StartupLogonStep = int (*)(CKVXKernel& kernel, tdKVXVALIDATE* status);
void setStartupLogonStep(StartupLogonStep logon);

}  // namespace osv::kvx
