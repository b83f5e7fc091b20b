#pragma once
// The pass that puts a folder's files under its rule (korvid.h), and the
// threads that run it in the background.
//
// Each file operation of a pass is crash-safe, so a pass killed or stopped
// half way loses nothing: the folder keeps its mark (1 or 2) in the
// protected-folder list and the agent's verify pass runs it again.
#include <cstdint>
#include <string>

namespace osv::kvx {

// What became of one file in a pass.
enum class PassFileOutcome {
    Done,     // under the rule now, or nothing to do (empty, self-decrypting, not ours to open)
    Skipped,  // left for now: in use
    Failed,   // the operation failed; a plain file was handed to the driver
};

// The pass over `folder` for a change of `type` (1 or 2): false for another
// type. Holds an exclusive lock on the folder for its length.
bool runFolderPass(const std::string& folder, std::uint16_t type);

// Starts the pass on a thread of its own; false when the thread cannot be
// made.
bool startFolderPass(const std::string& folder, std::uint16_t type);

// Asks running background passes to stop after their current file and waits
// for them; later starts are refused until allowFolderPasses(). The library
// calls it as it goes.
void stopFolderPasses();
void allowFolderPasses();
// Waits until no background pass runs.
void waitForFolderPasses();

}  // namespace osv::kvx
