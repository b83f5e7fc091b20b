#pragma once
// The library's channel to the agent: the agent registers its window and the
// ids of four commands (in "KVX.SHARDAT", library_sections.h); the library
// posts or sends WM_COMMAND with an id (wParam, lParam 0) when the
// screen-lock settings, the protected-folder list, the audit switch or an
// uninstall request change. A window that is gone makes the post fail.
//
// Nothing goes to the window while the calling thread holds the library's
// lock (kernel_export.h): the agent's window thread may be waiting for it.
#include "security-library/kernel/library_sections.h"

namespace osv::kvx {

// Whether the calling process is the agent: the running copy that holds the
// agent's claim (its window class "KORVID") in this machine root.
bool isAgentProcess();

// Posts the command to the registered window: 1 when it was posted; 0 when
// no window or no id is registered or the post failed.
int postAgentCommand(AgentCommand command);

// Posts the command once the calling thread lets go of the library's lock.
void postAgentCommandAfterLock(AgentCommand command);

// Sends the protected-folder command once the calling thread lets go of the
// library's lock, and waits for the agent's answer: the agent has registered
// the folders again before the change that called this returns.
void sendSecureDirCommandAfterLock();

}  // namespace osv::kvx
