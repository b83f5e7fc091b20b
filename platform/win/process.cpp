/*
 * Finds programs by Windows-style names, starts them without a shell and reports failures as
 * Windows error numbers. A start has two steps: the name is resolved to an executable file, then
 * posix_spawn runs it with the show mode in its environment, where the child can read it back. The
 * resulting object carries the duty to reap the child, and an id of -1 means that duty is done or
 * has moved to another object. Documents and folders go to xdg-open through the same spawn step.
 */
#include "platform/win/process.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/win/machine_root.h"

extern char** environ;

namespace osv::win {
namespace fs = std::filesystem;

namespace {

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of UTF-8
// names pass through untouched.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Asks for more than four characters, so a bare ".exe", which would leave an empty stem, does not
// count.
bool endsWithExe(const std::string& name) {
    return name.size() > 4 && lower(name.substr(name.size() - 4)) == ".exe";
}

// The regular-file test is needed because access() with X_OK also succeeds on folders that may be
// entered.
bool isExecutableFile(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

bool isRegularFile(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The entry of `dir` that `name` stands for: the name itself, or the name
// without ".EXE", compared ignoring case. Exact spellings win.
std::optional<fs::path> findInFolder(const fs::path& dir, const std::string& name) {
    // "MIRKA.EXE" gives the candidates "MIRKA.EXE", "MIRKA" and "mirka", tried in this order
    // before the folder is scanned.
    std::vector<std::string> wanted{name};
    if (endsWithExe(name)) {
        std::string stem = name.substr(0, name.size() - 4);
        wanted.push_back(stem);
        wanted.push_back(lower(stem));
    }
    for (const auto& w : wanted)
        if (isRegularFile(dir / w)) return dir / w;
    // Reached only when no candidate exists as spelled. If several entries differ only in case,
    // the first one readdir delivers wins, and that order is not specified.
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::nullopt;
    std::optional<fs::path> found;
    while (dirent* e = ::readdir(d)) {
        std::string entry = lower(e->d_name);
        for (const auto& w : wanted)
            if (entry == lower(w) && isRegularFile(dir / e->d_name)) {
                found = dir / e->d_name;
                break;
            }
        if (found) break;
    }
    ::closedir(d);
    return found;
}

// Skips empty PATH elements instead of reading them as the current folder, and goes on to the next
// folder when a match is not executable.
std::optional<fs::path> findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string all = path;
    std::size_t start = 0;
    while (start <= all.size()) {
        std::size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        std::string dir = all.substr(start, end - start);
        if (!dir.empty()) {
            if (auto p = findInFolder(dir, name); p && isExecutableFile(*p)) return p;
        }
        // After the last element `end` is the length of the string, so `start` becomes one more
        // than that and ends the loop.
        start = end + 1;
    }
    return std::nullopt;
}

// Whether a file is a program to run (a binary or a script with its
// interpreter line) rather than a document that merely has an executable bit.
bool looksLikeProgram(const fs::path& p) {
    char head[4] = {};
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return false;
    std::size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    // The literal is split because the hex escape would otherwise take the 'E' as a further digit.
    // Checking `n` keeps files shorter than the marker from matching.
    return (n == 4 && std::memcmp(head,
                                  "\x7f"
                                  "ELF",
                                  4) == 0) ||
           (n >= 2 && head[0] == '#' && head[1] == '!');
}

int windowsError(int err) {
    switch (err) {
        case ENOENT:
            return kErrorFileNotFound;
        case ENOTDIR:
            return kErrorPathNotFound;
        case EACCES:
        case EPERM:
            return kErrorAccessDenied;
        case ENOMEM:
        case EAGAIN:
            return kErrorNotEnoughMemory;
        case ENOEXEC:
            return kErrorBadFormat;
        default:
            return kErrorAccessDenied;
    }
}

// Drops an inherited OSV_SHOW_MODE before adding the new one, so the child does not find two
// entries and read the stale one. The 14 is the length of the name with its '='.
std::vector<std::string> environmentWith(ShowMode show) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "OSV_SHOW_MODE=", 14) != 0) env.emplace_back(*e);
    env.push_back("OSV_SHOW_MODE=" + std::to_string(static_cast<int>(show)));
    return env;
}

std::optional<Process> spawn(const fs::path& program, const std::vector<std::string>& args,
                             const fs::path& workingDir, ShowMode show, int* error) {
    auto fail = [&](int code) -> std::optional<Process> {
        if (error) *error = code;
        return std::nullopt;
    };
    // Checked ahead of the spawn because a failed change of folder in the child would come back as
    // ENOENT or the like, which reads as a missing program.
    if (!workingDir.empty()) {
        struct stat st {};
        if (::stat(workingDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(kErrorDirectory);
    }
    // The pointer arrays below borrow from the string vectors. Each vector must be complete before
    // its pointers are taken, since growth could move the strings, and must live until posix_spawn
    // returns.
    std::vector<std::string> argvStore{program.string()};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = environmentWith(show);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling and nothing blocked,
    // whatever this process has set up for itself.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // The mask and the default set count only with their flags given. SETSID puts the child in a
    // session of its own, detached from this process's controlling terminal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    // posix_spawn returns the error number itself rather than setting errno, and takes the path as
    // it stands without searching PATH.
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(windowsError(rc));
    if (error) *error = 0;
    return Process(pid);
}

}  // namespace

std::optional<fs::path> resolveProgram(std::string_view name, int* error) {
    auto fail = [&](int code) -> std::optional<fs::path> {
        if (error) *error = code;
        return std::nullopt;
    };
    std::string n(name);
    for (char& c : n)
        if (c == '\\') c = '/';
    // An empty name or one ending in a separator names no file.
    if (n.empty() || n.back() == '/') return fail(kErrorFileNotFound);
    std::optional<fs::path> found;
    std::size_t slash = n.rfind('/');
    if (slash != std::string::npos) {
        // For "/x" the part before the slash is empty, so the root folder has to be put in by
        // hand.
        fs::path dir = slash == 0 ? fs::path("/") : fs::path(n.substr(0, slash));
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(kErrorPathNotFound);
        found = findInFolder(dir, n.substr(slash + 1));
    } else {
        found = findInFolder(MachineRoot::current().productDir(), n);
        // On PATH only the name without its extension is looked for: "MIRKA.EXE" becomes "mirka",
        // so a "mirka.exe" there is not found.
        if (!found) found = findOnPath(endsWithExe(n) ? lower(n.substr(0, n.size() - 4)) : n);
    }
    if (!found) return fail(kErrorFileNotFound);
    // A file found in the product folder without execute permission ends in an error here; PATH is
    // not tried after it.
    if (!isExecutableFile(*found)) return fail(kErrorAccessDenied);
    if (error) *error = 0;
    return found;
}

Process::~Process() {
    if (pid_ <= 0) return;
    int status;
    if (::waitpid(pid_, &status, WNOHANG) != 0) return;  // ended (or not our child)
    // Still running: reap it when it ends, so that it leaves no zombie.
    pid_t pid = pid_;
    // The thread takes the id by value because the object is gone by the time the child ends. Each
    // child dropped while running holds one such thread until then.
    std::thread([pid] {
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// Leaves -1 behind, so the destructor of the moved-from object does not wait for a child it no
// longer owns.
Process::Process(Process&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        this->~Process();
        pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
}

// A negative timeout blocks in waitpid, zero polls once, and a positive one polls about every 5
// ms, so the end may be noticed slightly late. A child killed by signal 9 gives 128 + 9 = 137.
// nullopt also comes back when the child was already waited for.
std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, timeout.count() < 0 ? 0 : WNOHANG);
        if (r == pid_) {
            // Once reaped, the id may be given to another process, so it must not be waited on
            // again, here or in the destructor.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (r < 0 && errno != EINTR) {
            pid_ = -1;
            return std::nullopt;
        }
        if (timeout.count() >= 0) {
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

// Either step can fail, and each sets `error` itself, so the number is passed on unchanged.
std::optional<Process> startProgram(std::string_view program, const std::vector<std::string>& args,
                                    const fs::path& workingDir, ShowMode show, int* error) {
    auto path = resolveProgram(program, error);
    if (!path) return std::nullopt;
    return spawn(*path, args, workingDir, show, error);
}

std::vector<std::string> splitCommandLine(std::string_view line) {
    std::vector<std::string> out;
    std::string cur;
    // `any` tells an empty quoted argument from no argument: in `a "" b` the quotes set it while
    // `cur` stays empty, giving three arguments, whereas repeated blanks add none. An unclosed
    // quote runs to the end of the line.
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any) out.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur += c;
            any = true;
        }
    }
    if (any) out.push_back(cur);
    return out;
}

std::intptr_t shellExecute(std::string_view verb, std::string_view file, std::string_view parameters,
                           const fs::path& directory, ShowMode show) {
    constexpr std::intptr_t kStarted = 42;
    std::string v = lower(std::string(verb));
    if (!v.empty() && v != "open" && v != "explore") return kShellNoAssociation;
    int error = 0;
    // "explore" skips the program test, so even a program file goes to the desktop's handler. A
    // file that does not resolve to a program is no error yet; it may still be a document.
    if (v != "explore") {
        if (auto program = resolveProgram(file, &error); program && looksLikeProgram(*program)) {
            auto p = spawn(*program, splitCommandLine(parameters), directory, show, &error);
            // kErrorDirectory is 267, which a caller would read as success because it is above 32,
            // so it is turned into 3.
            return p ? kStarted
                     : static_cast<std::intptr_t>(error == kErrorDirectory ? kErrorPathNotFound : error);
        }
    }
    // A document or folder: the desktop's handler opens it.
    std::string target(file);
    for (char& c : target)
        if (c == '\\') c = '/';
    fs::path path = target;
    if (path.is_relative() && !directory.empty()) path = directory / path;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        struct stat parent {};
        // A bare name such as "x.txt" has an empty parent path, which stat would reject, so "."
        // stands in and the answer is 2 rather than 3.
        bool dirMissing = ::stat(path.parent_path().empty() ? "." : path.parent_path().c_str(), &parent) != 0;
        return dirMissing ? kErrorPathNotFound : kErrorFileNotFound;
    }
    // Anything that is not a program by the rules above is opened, never run:
    // an executable bit on a document does not make it a program here.
    auto opener = findOnPath("xdg-open");
    if (!opener) return kShellNoAssociation;
    auto p = spawn(*opener, {path.string()}, directory, show, &error);
    return p ? kStarted : static_cast<std::intptr_t>(error == kErrorDirectory ? kErrorPathNotFound : error);
}

std::uint32_t winExec(std::string_view commandLine, ShowMode show) {
    std::vector<std::string> parts = splitCommandLine(commandLine);
    if (parts.empty()) return kErrorFileNotFound;
    int error = 0;
    std::vector<std::string> args(parts.begin() + 1, parts.end());
    // The empty working folder skips the folder check in spawn, so kErrorDirectory cannot come
    // back and pass for success.
    auto p = startProgram(parts[0], args, {}, show, &error);
    return p ? 33u : static_cast<std::uint32_t>(error);
}

ShowMode startupShowMode() {
    const char* v = std::getenv("OSV_SHOW_MODE");
    if (!v || !*v) return ShowMode::Default;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    // Trailing text or a number outside 0 to 10 gives Default, so "7x" and "11" do too, and the
    // cast below yields only values that ShowMode names.
    if (*end != '\0' || n < 0 || n > 10) return ShowMode::Default;
    return static_cast<ShowMode>(n);
}

}  // namespace osv::win
