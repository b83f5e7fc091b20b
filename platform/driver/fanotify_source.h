#pragma once
// The kernel's file watcher (fanotify) as a source of file events: programs'
// opens of the registered folders and of their files are held until the
// driver (and through it the agent) lets them through, closes are turned
// into "closed by everyone", and renames, moves and removals are reported
// after the fact.
//
// Two groups. The content group holds opens (FAN_OPEN_PERM on each folder,
// for the folder itself and its entries) and sees closes. One thread reads
// it and never waits: an event of osvskd itself or of the agent is answered
// there at once (the agent's own reads of the files it is decrypting raise
// events, and they must not queue behind the opens waiting for it), and so
// is every open the sink says never waits (another user's program: it must
// not queue behind the served user's opens either); every other open goes
// to a worker that asks the sink. The notification group
// (directory handles and names) reports renames, moves and removals in the
// folders and of the folders themselves on a thread of its own, which may
// wait for the agent.
//
// Closes merge in the kernel (three opens and closes of one program can give
// one close event), so they cannot be counted. Instead, after a close the
// kernel is asked whether anyone still holds the file: a write lease can be
// taken only on a file nobody else has open. A file still held (by another
// program, or by a mapping that outlives its descriptor) is asked again
// every few seconds. The answer is true only of the opens made before it was
// asked, so an open of that file waits until the driver has heard it: were
// the open counted first, "nobody holds it" would wipe out the count of a
// program that has the file open, and its own close would then find nothing
// to re-encrypt.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/driver/fanotify_events.h"
#include "platform/driver/file_events.h"
#include "platform/win/unique_fd.h"

namespace osv::driver {

using win::UniqueFd;

class FanotifySource : public EventSource {
  public:
    // Places and lifts the marks of one folder (an O_PATH descriptor of it)
    // in both groups. The real one calls fanotify_mark; tests record.
    class Marks {
      public:
        virtual ~Marks() = default;
        // False (errno set) when the kernel refused.
        virtual bool add(int contentGroup, int notifyGroup, int folder) = 0;
        virtual void remove(int contentGroup, int notifyGroup, int folder) = 0;
    };

    struct Options {
        std::size_t workers = 8;                  // opens asked of the sink at once
        std::chrono::milliseconds reprobe{3000};  // how often held files are asked again
        bool verbose = false;
    };

    // The two groups as the kernel makes them; nothing, with the reason,
    // when it cannot (without CAP_SYS_ADMIN, or a kernel without the
    // events used).
    static std::unique_ptr<FanotifySource> open(std::string& whyNot, Options options);
    static std::unique_ptr<FanotifySource> open(std::string& whyNot) { return open(whyNot, Options{}); }

    // Over given descriptors: the content group's (events read, answers
    // written) and the notification group's.
    FanotifySource(UniqueFd contentGroup, UniqueFd notifyGroup, std::unique_ptr<Marks> marks,
                   Options options);
    ~FanotifySource() override;
    FanotifySource(const FanotifySource&) = delete;
    FanotifySource& operator=(const FanotifySource&) = delete;

    void start(FileEventSink& sink) override;
    // Lets every held open through and ends the threads. The sink must have
    // stopped waiting first (it answers at once once stopped).
    void stop() override;
    std::string name() const override { return "fanotify"; }

    // The folders marked now, by path (for tests: marks follow the table).
    std::vector<std::string> markedFolders() const;
    // Files asked again every few seconds because something still held
    // them at their last close.
    std::vector<std::string> heldFiles() const;

  private:
    struct Folder {
        UniqueFd fd;  // O_PATH: pins the folder, opens nothing
        std::string path;
        FanotifyHandle handle;
    };
    using FileId = std::pair<dev_t, ino_t>;
    struct Held {
        UniqueFd fd;  // O_PATH, so it holds no open of the file's content
    };
    // While alive, the kernel is being asked whether anyone still holds the
    // file, or the driver is being told that nobody does.
    class Asking {
      public:
        Asking(FanotifySource& source, FileId file);
        ~Asking();
        Asking(const Asking&) = delete;
        Asking& operator=(const Asking&) = delete;

      private:
        FanotifySource& source_;
        FileId file_;
    };

    void readContent();
    void readNotifications();
    void work();
    void probe();

    void syncMarks();
    void respond(int eventFd, bool allow);
    // Who opens, as far as the sink needs to know: the program, its user,
    // and for a labelled file whether the open may write it.
    Opener describeOpen(int eventFd, pid_t pid) const;
    void answerOpen(int eventFd, const Opener& who);
    // Asks the kernel whether nobody else holds the file; reports it when
    // so, keeps it to be asked again when not.
    void probeFile(int fd);
    // Waits while the file an open event is about is being asked about.
    void awaitAnswerAbout(int eventFd);
    void handleNotification(const FanotifyEvent& e);
    std::optional<std::string> folderPath(const FanotifyHandle& handle) const;
    std::optional<std::string> entryPath(const FanotifyInfo* info) const;
    void log(const std::string& text) const;

    UniqueFd content_;
    UniqueFd notify_;
    std::unique_ptr<Marks> marks_;
    Options options_;
    FileEventSink* sink_ = nullptr;
    UniqueFd wake_;  // eventfd: stop
    // eventfd: the folder table changed; shared with the sink's listener,
    // which may outlive the source.
    std::shared_ptr<UniqueFd> foldersWake_;

    mutable std::mutex foldersMutex_;
    std::map<std::pair<dev_t, ino_t>, Folder> folders_;

    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::deque<std::pair<UniqueFd, Opener>> opens_;  // event descriptor, opener
    std::deque<UniqueFd> closes_;                    // event descriptors of closes
    std::map<FileId, Held> held_;
    // The files being asked about, and a wake-up once one is answered.
    std::map<FileId, int> asking_;
    std::condition_variable asked_;
    bool stopping_ = false;

    std::thread reader_;
    std::thread notifier_;
    std::thread prober_;
    std::vector<std::thread> workers_;
    const pid_t self_;
};

}  // namespace osv::driver
