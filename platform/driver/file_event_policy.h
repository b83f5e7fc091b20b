#pragma once
// How the driver answers programs' file events, apart from the waiting:
// which events it lets through at once and why, which become a question to
// the agent (on which queue, with which record), and what the agent's answer
// makes of the event. The driver core asks it with its state locked, puts
// the questions to the agent, waits for the answers, and keeps the files'
// book (pending_files.h) as the policy says. Paths are in normal form
// (path_names.h).
//
// The agent's own file work is never a question, and neither is anything a
// program does on a path it overrides (it does its own protection). A
// registered folder's open, rename, copy and removal go to the agent, which
// keeps the folder list and the rule files; an open of a file directly in a
// folder asks for decryption, or only for an access check when automatic
// decryption is off or the program is on the never-decrypt table.
//
// Only the served user's programs (and the agent) are ever decrypted for.
// Another user's program reads a file as it lies on disk, never waits and
// never asks the agent; it is refused while the file lies decrypted. A
// program that writes a labelled file that nobody decrypts first (no agent
// is connected, or the program is another user's) would put plaintext into
// the ciphertext for good, so such an open is refused.
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/driver/control_calls.h"
#include "platform/driver/file_events.h"
#include "platform/driver/file_overrides.h"
#include "platform/driver/protected_files.h"
#include "platform/driver/protected_folders.h"
#include "platform/driver/request_queues.h"

namespace osv::driver {

struct AgentQuestion {
    Queue queue = Queue::kAccess;
    FileRequest record;
};

// One step of answering a file event.
struct EventStep {
    enum class Route {
        kAnswer,  // `verdict` is the answer
        kAsk,     // put `question` to the agent, then ask the policy about its answer
        kFile,    // a file in reach: its book decides (open), or is kept and `verdict` answers
    };
    Route route = Route::kAnswer;
    Verdict verdict;
    AgentQuestion question;
    bool overridden = false;  // kFile: the program overrides one of the paths
};

class FileEventPolicy {
  public:
    // An agent's answer to a question; nothing when the agent went away
    // before it answered.
    using Answer = std::optional<std::uint16_t>;

    FileEventPolicy(const ProtectedFolders& folders, const ProtectedFiles& protection,
                    const FileOverrides& overrides, const ControlCalls& settings);

    // The user whose programs may be decrypted for (the agent's).
    void serve(uid_t user) { served_ = user; }
    uid_t served() const { return served_; }
    bool servesUser(const Opener& who) const { return who.uid == served_; }

    // Opens. `agent` is the connected agent's process, if one is connected.
    EventStep open(const Opener& who, const std::string& path, std::optional<pid_t> agent) const;
    // The open of a file in a folder (kFile above) by another user's
    // program, answered at once. `exposed`: the file may lie decrypted (it
    // awaits re-encryption, a request for it is under way, or an agent
    // ended while it had it).
    static Verdict othersOpen(const Opener& who, bool exposed);
    // The open of a file in a folder (kFile above) by the served user's
    // program, once no request for it is under way. An allowed open counts
    // as the file being open. `othersHold`: another user's program may
    // still hold the file open as stored; it is not decrypted under it.
    EventStep openFile(const Opener& who, const std::string& path, bool plaintext, bool agentConnected,
                       bool othersHold = false) const;
    static Verdict folderOpened(Answer answer);
    struct FileOpened {
        Verdict verdict;  // allowed: the file is open
        bool plaintext;   // the file is plaintext now and awaits re-encryption
    };
    static FileOpened fileOpened(Queue asked, Answer answer);

    EventStep rename(const Opener& who, const std::string& from, const std::string& to,
                     std::optional<pid_t> agent) const;
    // Allowed: the files tracked below the folder follow it.
    static Verdict folderRenamed(Answer answer);
    struct FileRenamed {
        bool staysProtected;  // what is tracked stays awaiting re-encryption
        bool newPlaintext;    // a file untracked so far now awaits re-encryption
    };
    FileRenamed fileRenamed(const std::string& from, const std::string& to, bool overridden) const;

    EventStep copy(const Opener& who, const std::string& from, const std::string& to,
                   std::optional<pid_t> agent) const;
    static Verdict folderCopied(Answer answer);

    // Whatever the answer, the files tracked below the folder go.
    EventStep remove(const Opener& who, const std::string& path, std::optional<pid_t> agent) const;
    static Verdict folderRemoved(Answer answer);

    // Whether plaintext arriving at the path is tracked for re-encryption:
    // a file directly in a folder, not a rule file, with a path a request
    // can carry.
    bool tracks(const std::string& path) const;

  private:
    bool keptFrom(const Opener& who, const std::string& path) const;
    bool overrides(const Opener& who, const std::string& path) const;

    const ProtectedFolders& folders_;
    const ProtectedFiles& protection_;
    const FileOverrides& overrides_;
    const ControlCalls& settings_;
    uid_t served_ = ::geteuid();
};

}  // namespace osv::driver
