#include "platform/driver/fanotify_source.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>

#include "platform/driver/labelled_file.h"
#include "platform/driver/process_info.h"
#include "platform/driver/service_owner.h"

namespace osv::driver {

namespace {

constexpr std::uint64_t kContentMask =
    FAN_OPEN_PERM | FAN_CLOSE_WRITE | FAN_CLOSE_NOWRITE | FAN_ONDIR | FAN_EVENT_ON_CHILD;
constexpr std::uint64_t kNotifyMask = FAN_RENAME | FAN_DELETE | FAN_DELETE_SELF | FAN_MOVE_SELF | FAN_ONDIR;

std::optional<std::string> pathOfFd(int fd) {
    std::array<char, 4200> buf;
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
    std::string path(buf.data(), static_cast<std::size_t>(n));
    if (path.empty() || path.front() != '/' || path.ends_with(" (deleted)")) return std::nullopt;
    return path;
}

std::uint64_t fsidOf(int fd) {
    struct statfs s {};
    if (::fstatfs(fd, &s) != 0) return 0;
    std::uint64_t id = 0;
    static_assert(sizeof s.f_fsid == sizeof id);
    std::memcpy(&id, &s.f_fsid, sizeof id);
    return id;
}

std::optional<FanotifyHandle> handleOf(int fd) {
    struct {
        file_handle head;
        unsigned char room[MAX_HANDLE_SZ];
    } h{};
    h.head.handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    if (::name_to_handle_at(fd, "", &h.head, &mountId, AT_EMPTY_PATH) != 0) return std::nullopt;
    FanotifyHandle out;
    out.fsid = fsidOf(fd);
    out.type = h.head.handle_type;
    out.bytes.assign(h.head.f_handle, h.head.f_handle + h.head.handle_bytes);
    return out;
}

std::pair<dev_t, ino_t> identity(const struct stat& st) {
    return {st.st_dev, st.st_ino};
}

// The folder is named through its O_PATH descriptor (fanotify_mark takes
// no O_PATH descriptor itself), so the mark lands on the folder held, even
// if its name has changed since.
class KernelMarks : public FanotifySource::Marks {
  public:
    bool add(int contentGroup, int notifyGroup, int folder) override {
        const std::string name = "/proc/self/fd/" + std::to_string(folder);
        if (::fanotify_mark(contentGroup, FAN_MARK_ADD, kContentMask, AT_FDCWD, name.c_str()) != 0)
            return false;
        if (::fanotify_mark(notifyGroup, FAN_MARK_ADD, kNotifyMask, AT_FDCWD, name.c_str()) != 0) {
            const int saved = errno;
            ::fanotify_mark(contentGroup, FAN_MARK_REMOVE, kContentMask, AT_FDCWD, name.c_str());
            errno = saved;
            return false;
        }
        return true;
    }
    void remove(int contentGroup, int notifyGroup, int folder) override {
        const std::string name = "/proc/self/fd/" + std::to_string(folder);
        ::fanotify_mark(contentGroup, FAN_MARK_REMOVE, kContentMask, AT_FDCWD, name.c_str());
        ::fanotify_mark(notifyGroup, FAN_MARK_REMOVE, kNotifyMask, AT_FDCWD, name.c_str());
    }
};

}  // namespace

std::unique_ptr<FanotifySource> FanotifySource::open(std::string& whyNot, Options options) {
    UniqueFd content(
        ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE | O_CLOEXEC));
    if (!content) {
        whyNot = errno == EPERM ? "fanotify needs CAP_SYS_ADMIN (run osvskd as root)"
                                : std::string("fanotify_init: ") + std::strerror(errno);
        return nullptr;
    }
    UniqueFd notify(
        ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME_TARGET,
                        O_RDONLY | O_LARGEFILE | O_CLOEXEC));
    if (!notify) {
        whyNot = std::string("fanotify_init (names): ") + std::strerror(errno) +
                 " (renames are reported from Linux 5.17 on)";
        return nullptr;
    }
    return std::make_unique<FanotifySource>(std::move(content), std::move(notify),
                                            std::make_unique<KernelMarks>(), options);
}

FanotifySource::FanotifySource(UniqueFd contentGroup, UniqueFd notifyGroup, std::unique_ptr<Marks> marks,
                               Options options)
    : content_(std::move(contentGroup)),
      notify_(std::move(notifyGroup)),
      marks_(std::move(marks)),
      options_(options),
      self_(::getpid()) {
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    foldersWake_ = std::make_shared<UniqueFd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_ || !*foldersWake_) throw std::runtime_error("eventfd failed");
    if (options_.workers == 0) options_.workers = 1;
}

FanotifySource::~FanotifySource() {
    stop();
}

void FanotifySource::start(FileEventSink& sink) {
    sink_ = &sink;
    // The lease taken to ask whether a file is still open is dropped at
    // once; should an open break it first, the kernel tells the lease holder
    // with SIGIO, whose default would end the service.
    ::signal(SIGIO, SIG_IGN);
    sink.onFoldersChanged([wake = foldersWake_] {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake->get(), &one, sizeof one);
    });
    syncMarks();
    reader_ = std::thread([this] { readContent(); });
    notifier_ = std::thread([this] { readNotifications(); });
    prober_ = std::thread([this] { probe(); });
    for (std::size_t i = 0; i < options_.workers; ++i) workers_.emplace_back([this] { work(); });
}

void FanotifySource::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
    work_.notify_all();
    asked_.notify_all();
    if (reader_.joinable()) reader_.join();
    if (notifier_.joinable()) notifier_.join();
    if (prober_.joinable()) prober_.join();
    for (auto& w : workers_)
        if (w.joinable()) w.join();
    // Whatever was still queued goes through: the driver no longer decides.
    std::lock_guard lock(mutex_);
    for (const auto& [fd, who] : opens_) respond(fd.get(), true);
    opens_.clear();
    closes_.clear();
    held_.clear();
}

std::vector<std::string> FanotifySource::markedFolders() const {
    std::lock_guard lock(foldersMutex_);
    std::vector<std::string> out;
    for (const auto& [id, f] : folders_) out.push_back(f.path);
    return out;
}

std::vector<std::string> FanotifySource::heldFiles() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [id, h] : held_)
        if (auto p = pathOfFd(h.fd.get())) out.push_back(*p);
    return out;
}

void FanotifySource::log(const std::string& text) const {
    if (options_.verbose) std::fprintf(stderr, "osvskd: fanotify: %s\n", text.c_str());
}

// --- marks ------------------------------------------------------------------------

// The marks sit on the folders' inodes, so a folder renamed keeps its
// marks; the table is matched by inode, and a folder's path is refreshed.
void FanotifySource::syncMarks() {
    std::map<std::pair<dev_t, ino_t>, std::pair<UniqueFd, std::string>> wanted;
    const uid_t user = servedUser();
    for (const std::string& path : sink_->watchedFolders()) {
        // Checked again on what is marked: a folder of the user's may have
        // become a link to someone else's since it was registered.
        std::string whyNot;
        UniqueFd fd = openUsersFolder(path, user, whyNot);
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0) {
            log("cannot watch " + (whyNot.empty() ? path + ": " + std::strerror(errno) : whyNot));
            continue;
        }
        wanted.try_emplace(identity(st), std::move(fd), path);
    }
    std::vector<std::string> watching;
    {
        std::lock_guard lock(foldersMutex_);
        for (auto it = folders_.begin(); it != folders_.end();) {
            if (wanted.count(it->first)) {
                ++it;
                continue;
            }
            marks_->remove(content_.get(), notify_.get(), it->second.fd.get());
            log("unwatched " + it->second.path);
            it = folders_.erase(it);
        }
        for (auto& [id, want] : wanted) {
            auto& [fd, path] = want;
            auto it = folders_.find(id);
            if (it != folders_.end()) {
                it->second.path = path;
                continue;
            }
            if (!marks_->add(content_.get(), notify_.get(), fd.get())) {
                log("cannot mark " + path + ": " + std::strerror(errno));
                continue;
            }
            Folder f;
            f.handle = handleOf(fd.get()).value_or(FanotifyHandle{});
            f.fd = std::move(fd);
            f.path = path;
            log("watching " + path);
            folders_.emplace(id, std::move(f));
        }
        for (const auto& [id, f] : folders_) watching.push_back(f.path);
    }
    sink_->watchingFolders(std::move(watching));
}

// --- the content group ----------------------------------------------------------------

void FanotifySource::respond(int eventFd, bool allow) {
    fanotify_response r{};
    r.fd = eventFd;
    r.response = allow ? FAN_ALLOW : FAN_DENY;
    for (;;) {
        if (::write(content_.get(), &r, sizeof r) == static_cast<ssize_t>(sizeof r)) return;
        if (errno != EINTR) {
            log(std::string("cannot answer an open: ") + std::strerror(errno));
            return;
        }
    }
}

// Never waits on anyone: the events of osvskd and of the agent are answered
// here, everything else is queued.
void FanotifySource::readContent() {
    alignas(fanotify_event_metadata) std::array<std::uint8_t, 64 * 1024> buf;
    for (;;) {
        pollfd fds[3] = {
            {wake_.get(), POLLIN, 0}, {foldersWake_->get(), POLLIN, 0}, {content_.get(), POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            log(std::string("poll: ") + std::strerror(errno));
            return;
        }
        if (fds[0].revents) return;
        if (fds[1].revents) {
            std::uint64_t count;
            [[maybe_unused]] auto r = ::read(foldersWake_->get(), &count, sizeof count);
            syncMarks();
        }
        if (!fds[2].revents) continue;
        const ssize_t n = ::read(content_.get(), buf.data(), buf.size());
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            log(std::string("read: ") + std::strerror(errno));
            return;
        }
        const pid_t exempt = sink_->exemptProcess();
        for (const FanotifyEvent& e : parseFanotifyEvents(buf.data(), static_cast<std::size_t>(n))) {
            if (e.fd < 0) continue;  // an overflow: permission events are never dropped
            // Closed once the event is dealt with, here or by whoever it is queued for.
            UniqueFd eventFd(e.fd);
            const bool own = e.pid == self_ || (exempt != 0 && e.pid == exempt);
            if (e.mask & FAN_OPEN_PERM) {
                if (own) {
                    respond(eventFd.get(), true);
                    continue;
                }
                Opener who = describeOpen(eventFd.get(), e.pid);
                if (!sink_->mayHold(who)) {
                    answerOpen(eventFd.get(), who);
                    continue;
                }
                std::lock_guard lock(mutex_);
                opens_.emplace_back(std::move(eventFd), std::move(who));
                work_.notify_all();
            } else if ((e.mask & (FAN_CLOSE_WRITE | FAN_CLOSE_NOWRITE)) && !own) {
                if (options_.verbose)
                    log("close by pid " + std::to_string(e.pid) + ": " +
                        pathOfFd(eventFd.get()).value_or("?"));
                std::lock_guard lock(mutex_);
                closes_.push_back(std::move(eventFd));
                work_.notify_all();
            }
        }
    }
}

void FanotifySource::work() {
    for (;;) {
        std::pair<UniqueFd, Opener> next;
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [&] { return stopping_ || !opens_.empty(); });
            if (opens_.empty()) return;
            next = std::move(opens_.front());
            opens_.pop_front();
        }
        answerOpen(next.first.get(), next.second);
    }
}

// The opener is held in its open, so its pid names it still (a process
// killed meanwhile could hand its pid on, but its open then never completes).
// Its ids are those of its main thread, which the user's own programs never
// change.
Opener FanotifySource::describeOpen(int eventFd, pid_t pid) const {
    Opener who{pid, programName(pid), processUser(pid)};
    who.labelled = beginsWithLabel(eventFd);
    if (who.labelled) who.writes = opensForWriting(pid);
    return who;
}

void FanotifySource::answerOpen(int eventFd, const Opener& who) {
    const pid_t pid = who.pid;
    // A close of this file being asked about must reach the driver first:
    // this open started after the kernel's answer (its descriptor would
    // have kept the lease from being granted), so it is no part of it.
    awaitAnswerAbout(eventFd);
    const auto path = pathOfFd(eventFd);
    if (!path) {
        respond(eventFd, true);  // gone already: nothing of a folder's to hold
        return;
    }
    Verdict v;
    try {
        v = sink_->open(who, *path);
    } catch (const std::exception& e) {
        log(std::string("open of ") + *path + ": " + e.what());
        v = Verdict{false, false, 0, "error"};
    }
    struct stat held {};
    struct stat named {};
    if (v.allowed && v.requested && ::fstat(eventFd, &held) == 0 && S_ISREG(held.st_mode)) {
        // The program gets the file it opened, not the name: should what the
        // agent did have put another file in its place, the program would
        // read the old content. Refused instead; the program opens again.
        if (::lstat(path->c_str(), &named) != 0 || identity(named) != identity(held)) {
            log("refused " + *path + ": replaced while the open was held");
            sink_->close(*path);
            v = Verdict{false, true, v.result, "replaced"};
        }
    }
    log(std::string(v.allowed ? "allowed " : "refused ") + *path + " to pid " + std::to_string(pid) + ": " +
        v.reason);
    respond(eventFd, v.allowed);
}

// --- closes -----------------------------------------------------------------------------

void FanotifySource::probe() {
    auto nextRound = std::chrono::steady_clock::now() + options_.reprobe;
    for (;;) {
        std::deque<UniqueFd> closes;
        std::vector<UniqueFd> again;
        {
            std::unique_lock lock(mutex_);
            work_.wait_until(lock, nextRound, [&] { return stopping_ || !closes_.empty(); });
            if (stopping_) return;
            closes.swap(closes_);
            if (std::chrono::steady_clock::now() >= nextRound) {
                nextRound = std::chrono::steady_clock::now() + options_.reprobe;
                for (auto& [id, h] : held_) again.emplace_back(::dup(h.fd.get()));
            }
        }
        // Each descriptor goes as soon as its file is asked about: one kept
        // open would count as another holder when its file is asked about
        // again.
        for (UniqueFd& fd : closes) {
            probeFile(fd.get());
            fd.reset();
        }
        for (UniqueFd& pathFd : again) {
            if (!pathFd) continue;
            // Opened again through the held descriptor: the same file under
            // whatever name it has now. This open is osvskd's own, so the
            // reading thread lets it through at once.
            const std::string link = "/proc/self/fd/" + std::to_string(pathFd.get());
            UniqueFd fd(::open(link.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
            struct stat st {};
            if (fd) {
                probeFile(fd.get());
            } else if (::fstat(pathFd.get(), &st) == 0) {
                std::lock_guard lock(mutex_);
                held_.erase(identity(st));  // cannot be opened any more: nothing to wait for
            }
            pathFd.reset();
        }
    }
}

void FanotifySource::probeFile(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    const auto path = pathOfFd(fd);
    if (!path || st.st_nlink == 0) {
        std::lock_guard lock(mutex_);
        held_.erase(identity(st));
        return;
    }
    // From before the question until the driver has heard the answer, no
    // new open of the file reaches the driver: the answer holds only for
    // the opens counted before it was asked.
    const Asking asking(*this, identity(st));
    // A write lease is granted only while no one else has the file open
    // (our own descriptor aside); mappings keep their file open too.
    const bool alone = ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
    const int leaseError = alone ? 0 : errno;
    if (alone) ::fcntl(fd, F_SETLEASE, F_UNLCK);
    {
        std::lock_guard lock(mutex_);
        if (alone) {
            held_.erase(identity(st));
        } else if (!held_.count(identity(st))) {
            const std::string link = "/proc/self/fd/" + std::to_string(fd);
            UniqueFd pathFd(::open(link.c_str(), O_PATH | O_CLOEXEC));
            if (pathFd) held_.emplace(identity(st), Held{std::move(pathFd)});
        }
    }
    if (alone) {
        log("closed by everyone: " + *path);
        sink_->closedByEveryone(*path);
    } else if (leaseError == EAGAIN || leaseError == EBUSY) {
        log("still open: " + *path);
    } else {
        log("cannot ask whether " + *path + " is open: " + std::strerror(leaseError));
    }
}

FanotifySource::Asking::Asking(FanotifySource& source, FileId file) : source_(source), file_(file) {
    std::lock_guard lock(source_.mutex_);
    ++source_.asking_[file_];
}

FanotifySource::Asking::~Asking() {
    {
        std::lock_guard lock(source_.mutex_);
        if (--source_.asking_[file_] == 0) source_.asking_.erase(file_);
    }
    source_.asked_.notify_all();
}

void FanotifySource::awaitAnswerAbout(int eventFd) {
    struct stat st {};
    if (::fstat(eventFd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    std::unique_lock lock(mutex_);
    asked_.wait(lock, [&] { return stopping_ || !asking_.count(identity(st)); });
}

// --- the notification group -----------------------------------------------------------

void FanotifySource::readNotifications() {
    alignas(fanotify_event_metadata) std::array<std::uint8_t, 64 * 1024> buf;
    for (;;) {
        pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {notify_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        const ssize_t n = ::read(notify_.get(), buf.data(), buf.size());
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            log(std::string("read (names): ") + std::strerror(errno));
            return;
        }
        for (const FanotifyEvent& e : parseFanotifyEvents(buf.data(), static_cast<std::size_t>(n))) {
            UniqueFd(e.fd).reset();  // a name event needs no descriptor of the file
            if (e.mask & FAN_Q_OVERFLOW) {
                log("renames and removals were lost: the kernel's queue overflowed");
                continue;
            }
            if (e.pid == self_) continue;
            try {
                handleNotification(e);
            } catch (const std::exception& ex) {
                log(std::string("event: ") + ex.what());
            }
        }
    }
}

std::optional<std::string> FanotifySource::folderPath(const FanotifyHandle& handle) const {
    std::lock_guard lock(foldersMutex_);
    for (const auto& [id, f] : folders_)
        if (f.handle.type == handle.type && f.handle.bytes == handle.bytes &&
            (f.handle.fsid == handle.fsid || handle.fsid == 0))
            return pathOfFd(f.fd.get()).value_or(f.path);
    // A directory outside the folders (where a file came from or went to):
    // found by its handle, which needs CAP_DAC_READ_SEARCH.
    for (const auto& [id, f] : folders_) {
        if (f.handle.fsid != handle.fsid) continue;
        struct {
            file_handle head;
            unsigned char room[MAX_HANDLE_SZ];
        } h{};
        if (handle.bytes.size() > MAX_HANDLE_SZ) return std::nullopt;
        h.head.handle_bytes = static_cast<unsigned>(handle.bytes.size());
        h.head.handle_type = handle.type;
        std::memcpy(h.head.f_handle, handle.bytes.data(), handle.bytes.size());
        UniqueFd dir(::open_by_handle_at(f.fd.get(), &h.head, O_PATH | O_CLOEXEC));
        if (dir) return pathOfFd(dir.get());
        log(std::string("cannot find a folder by its handle: ") + std::strerror(errno));
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> FanotifySource::entryPath(const FanotifyInfo* info) const {
    if (!info || info->name.empty() || info->name == "." || info->name.find('/') != std::string::npos)
        return std::nullopt;
    auto dir = folderPath(info->handle);
    if (!dir) return std::nullopt;
    return (*dir == "/" ? std::string() : *dir) + "/" + info->name;
}

// Reported after the fact: the verdict cannot be enforced, but the driver
// follows the file (a save that writes a new file and renames it over the
// old one leaves plaintext to re-encrypt) and the agent its folder list.
void FanotifySource::handleNotification(const FanotifyEvent& e) {
    using Kind = FanotifyInfo::Kind;
    const Opener who{e.pid, programName(e.pid)};
    if (e.mask & FAN_RENAME) {
        const auto from = entryPath(e.info(Kind::kOldEntry));
        const auto to = entryPath(e.info(Kind::kNewEntry));
        if (from && to) {
            log("renamed " + *from + " to " + *to);
            sink_->rename(who, *from, *to);
        } else if (from) {
            log("moved away: " + *from);
            sink_->remove(who, *from);
        } else if (to) {
            // The kernel names only the watched side of a move: this came
            // from a folder nobody watches.
            log("moved in: " + *to);
            sink_->arrived(who, *to);
        }
    }
    if (e.mask & FAN_DELETE) {
        if (const auto path = entryPath(e.info(Kind::kEntry))) {
            log("removed " + *path);
            sink_->remove(who, *path);
        }
    }
    if (e.mask & (FAN_MOVE_SELF | FAN_DELETE_SELF)) {
        // A directory's own event names the directory itself, as its entry ".".
        const FanotifyInfo* self = e.info(Kind::kObject);
        if (!self) self = e.info(Kind::kEntry);
        if (!self) return;
        std::string oldPath;
        std::optional<std::string> newPath;
        {
            std::lock_guard lock(foldersMutex_);
            for (const auto& [id, f] : folders_) {
                if (f.handle.type != self->handle.type || f.handle.bytes != self->handle.bytes) continue;
                oldPath = f.path;
                newPath = pathOfFd(f.fd.get());
            }
        }
        if (oldPath.empty()) return;
        if ((e.mask & FAN_MOVE_SELF) && newPath && *newPath != oldPath) {
            log("folder renamed: " + oldPath + " to " + *newPath);
            sink_->rename(who, oldPath, *newPath);
        } else if (e.mask & FAN_DELETE_SELF) {
            log("folder removed: " + oldPath);
            sink_->remove(who, oldPath);
        }
    }
}

}  // namespace osv::driver
