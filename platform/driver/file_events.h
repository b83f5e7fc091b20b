#pragma once
// File events reach the driver from an event source: today the control
// interface (osvskd's command-line client and the test API), later the
// file-access watcher that holds programs opening files in protected folders.
// A source reports what a program is about to do (or, for a copy, what it
// did) and waits for the verdict. A source that learns of a change only
// after the fact (a rename or removal seen by the kernel's file watcher)
// reports it the same way; its verdict then cannot be enforced.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace osv::driver {

// No one user: a process whose user ids differ (a set-user-id program), or
// whose ids could not be read.
inline constexpr uid_t kNoUid = static_cast<uid_t>(-1);

struct Opener {
    pid_t pid = 0;
    std::string program;  // the program's file name, matched against the never-decrypt table
    uid_t uid = kNoUid;   // the user the process acts as, when it is one user throughout
    // For an open: whether it may write or truncate the file (true when that
    // cannot be told), and whether the file begins with a label.
    bool writes = false;
    bool labelled = false;
};

struct Verdict {
    bool allowed = true;
    bool requested = false;    // the agent was asked
    std::uint16_t result = 0;  // the agent's answer, when asked
    std::string reason;        // one word saying why, for people and tests
};

class FileEventSink {
  public:
    virtual ~FileEventSink() = default;
    // A program opens a file or folder.
    virtual Verdict open(const Opener& who, const std::string& path) = 0;
    // A program closed a file it had opened.
    virtual void close(const std::string& path) = 0;
    // Nobody holds the file open any more (a source that cannot count the
    // closes, because the kernel merges them, asks the kernel instead).
    virtual void closedByEveryone(const std::string& path) = 0;
    // The process whose file work is never a question (the agent), or 0:
    // a source answers its events without asking, so they never wait
    // behind the requests the agent itself is working on. Never blocks.
    virtual pid_t exemptProcess() const = 0;
    // Whether an open by this program may wait (for the agent). One that
    // may not is answered without waiting, so a source may ask it from a
    // thread that must never wait. Never blocks.
    virtual bool mayHold(const Opener& who) const {
        (void)who;
        return true;
    }
    // Called (from any thread, with the sink's state locked: do no more
    // than wake someone) whenever the registered folders change.
    virtual void onFoldersChanged(std::function<void()> listener) = 0;
    // The registered folders by their paths on disk: each by its first path,
    // and by its second when that is a path on disk too (an 8.3 alias is
    // not).
    virtual std::vector<std::string> watchedFolders() const = 0;
    // The folders a source that watches them in the kernel watches now,
    // told after every change: a folder registered is watched only a moment
    // later, and what happens in it before is seen by nobody.
    virtual void watchingFolders(std::vector<std::string> folders) { (void)folders; }
    // A program renames a file or folder.
    virtual Verdict rename(const Opener& who, const std::string& from, const std::string& to) = 0;
    // A program made a copy (reported once the copy exists).
    virtual Verdict copy(const Opener& who, const std::string& from, const std::string& to) = 0;
    // A program moved a file or folder into a folder from a place the
    // source cannot name (reported once it is there).
    virtual void arrived(const Opener& who, const std::string& path) = 0;
    // A program removes a file or folder.
    virtual Verdict remove(const Opener& who, const std::string& path) = 0;
};

class EventSource {
  public:
    virtual ~EventSource() = default;
    virtual void start(FileEventSink& sink) = 0;
    virtual void stop() = 0;
    // How `osvskd ctl status` names the source.
    virtual std::string name() const = 0;
};

}  // namespace osv::driver
