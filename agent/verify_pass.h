#pragma once
// The verify pass, run by the verify thread at start after a clean session
// and whenever a verify is asked for: every folder of the protected-folder
// list whose rule lists the current user is walked, and each file there that
// is neither protected, nor on the never-encrypt list, nor in the driver's
// hands is queued for encryption. A folder whose rule changed is put under
// its new rule instead.
//
// The pass never overlaps the daemon thread's driver call: it raises the
// busy count (so the daemon thread makes no new call) and then waits until a
// call under way has ended. A stop request (shutdown, uninstall) ends it
// within one file, with the scan-aborted flag set.
#include <string>

#include "agent/verify_pass_checks.h"

namespace osv::korvid {

// 1 on success (also when a pass was already running), 2 when the folder
// list could not be read.
int RunVerifyPass(const FileChecks& checks = realFileChecks());

// One folder: queues what the pass queues there. Always 1: a folder that
// cannot be searched has nothing to queue.
int scanQuivaneFolder(const std::string& folder, const FileChecks& checks);

}  // namespace osv::korvid
