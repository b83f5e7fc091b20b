#include "security-library/protection/background_pass.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "platform/driver/rule_file_names.h"
#include "platform/q32/q32krnld.h"
#include "platform/win/find.h"
#include "platform/win/message_box.h"
#include "platform/win/path_join.h"
#include "platform/win/text.h"
#include "platform/win/unique_fd.h"
#include "security-library/core/library_strings.h"
#include "security-library/driver-client/sk_functions.h"
#include "security-library/protection/korvid.h"
#include "security-library/protection/secure_directory_list.h"
#include "security-library/protection/secure_file.h"
#include "security-library/protection/secure_file_override.h"

namespace osv::kvx {
namespace {

constexpr std::uint32_t kCaptionQuivaneError = 600;
constexpr std::uint32_t kCannotMakeThread = 603;
constexpr std::uint32_t kMemAllocFlags = 66;

// The background passes of the process.
struct Passes {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
    bool stopping = false;
};

Passes& passes() {
    static Passes* all = new Passes;  // outlives every pass thread
    return *all;
}

bool stopRequested() {
    Passes& all = passes();
    std::lock_guard lock(all.mutex);
    return all.stopping;
}

// A pass still running when the process ends (or the library is unloaded)
// finishes its current file first. Registered when the first pass starts, so
// that the wait comes before the library's objects made until then go.
void stopAtExit() {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit([] { stopFolderPasses(); }); });
}

PassFileOutcome passFile(const std::string& path) {
    if (KORVID_IsFileInUse(path.c_str())) return PassFileOutcome::Skipped;
    // The pass's own rewrite of the file is not taken for a program's write.
    FileOverrideGuard override(path);
    CKVXSecureFile file;
    tdKVXVALIDATE status{};
    if (file.IsFileSecure(path.c_str(), &status)) {
        // One pass from the old label to the rule's: a failure leaves the
        // file as it was, never in clear.
        status = {};
        if (file.ModifyLabel(path.c_str(), &status)) return PassFileOutcome::Done;
        // A file the current user may not open, or a self-decrypting
        // program, is not this user's to change.
        if (status.code == 5 || status.code == 13) return PassFileOutcome::Done;
        return PassFileOutcome::Failed;
    }
    status = {};
    if (file.Encrypt(path.c_str(), &status)) return PassFileOutcome::Done;
    // Nothing to encrypt (empty), never encrypted (self-decrypting program),
    // or not a regular file.
    if (status.code == 8 || status.code == 13 || status.code == 4) return PassFileOutcome::Done;
    // The driver encrypts it when it can.
    SKAddFileObject(path.c_str());
    return PassFileOutcome::Failed;
}

int passThread(KORVID_UPDATEREQUEST* request) {
    const int result = KORVID_UpdateFilesAfterRuleChange(request);
    Passes& all = passes();
    std::lock_guard lock(all.mutex);
    --all.running;
    all.ended.notify_all();
    return result;
}

KORVID_UPDATEREQUEST* newRequest(const char* folder, std::uint16_t type, std::int32_t release) {
    if (folder == nullptr || std::strlen(folder) >= sizeof(KORVID_UPDATEREQUEST::folder)) return nullptr;
    auto* request =
        static_cast<KORVID_UPDATEREQUEST*>(MemAlloc(kMemAllocFlags, sizeof(KORVID_UPDATEREQUEST)));
    if (request == nullptr) return nullptr;
    std::memset(request, 0, sizeof *request);
    std::memcpy(request->folder, folder, std::strlen(folder));
    request->type = static_cast<std::int16_t>(type);
    request->release = release;
    return request;
}

void complainNoThread() {
    try {
        const win::StringTable& strings = libraryStrings();
        win::messageBox(strings.load(kCannotMakeThread), strings.load(kCaptionQuivaneError), win::kMbOk);
    } catch (...) {
    }
}

}  // namespace

bool runFolderPass(const std::string& folder, std::uint16_t type) {
    if (type != 1 && type != 2) return false;
    // Passes over one folder, from any processes, take their turns.
    win::UniqueFd lock(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!lock) return true;  // no folder to pass over; its mark stays
    while (::flock(lock.get(), LOCK_EX) != 0)
        if (errno != EINTR) return true;

    bool everyFileDone = true;
    try {
        win::FileSearch search(win::joinPath(folder, "*.*"), win::kFindFilesOnly);
        win::FindData found;
        while (search.next(found)) {
            if (stopRequested()) {
                everyFileDone = false;
                break;
            }
            // The rule itself, by either of its names.
            if (win::equalsNoCase(found.name, driver::kRuleFileName) ||
                win::equalsNoCase(found.name, driver::kRuleFileShortName))
                continue;
            const std::string path = win::joinPath(folder, found.name);
            if (KORVID_FileOnNeverEncryptList(path.c_str())) continue;
            if (passFile(path) != PassFileOutcome::Done) everyFileDone = false;
        }
    } catch (...) {
        everyFileDone = false;
    }
    if (everyFileDone) {
        CKVXSecureDirectoryList list;
        tdKVXVALIDATE status{};
        list.DirInSync(folder.c_str(), &status);
    }
    return true;
}

bool startFolderPass(const std::string& folder, std::uint16_t type) {
    KORVID_UPDATEREQUEST* request = newRequest(folder.c_str(), type, 1);
    if (request == nullptr) return false;
    stopAtExit();
    Passes& all = passes();
    {
        std::lock_guard lock(all.mutex);
        if (all.stopping) {
            MemFree(request);
            return false;
        }
        ++all.running;
    }
    try {
        std::thread(passThread, request).detach();
        return true;
    } catch (...) {
        MemFree(request);
        std::lock_guard lock(all.mutex);
        --all.running;
        all.ended.notify_all();
        return false;
    }
}

void stopFolderPasses() {
    Passes& all = passes();
    std::unique_lock lock(all.mutex);
    all.stopping = true;
    all.ended.wait(lock, [&] { return all.running == 0; });
}

void waitForFolderPasses() {
    Passes& all = passes();
    std::unique_lock lock(all.mutex);
    all.ended.wait(lock, [&] { return all.running == 0; });
}

void allowFolderPasses() {
    Passes& all = passes();
    std::lock_guard lock(all.mutex);
    all.stopping = false;
}

}  // namespace osv::kvx

int KORVID_UpdateFilesAfterRuleChange(KORVID_UPDATEREQUEST* request) {
    if (request == nullptr) return 0;
    const std::uint16_t type = static_cast<std::uint16_t>(request->type);
    if (type != 1 && type != 2) return 0;
    const std::string folder(request->folder, strnlen(request->folder, sizeof request->folder));
    try {
        osv::kvx::runFolderPass(folder, type);
    } catch (...) {
    }
    if (request->release == 1) MemFree(request);
    return 1;
}

int KORVID_UpdateFilesInForeground(const char* folder, uint16_t type) {
    KORVID_UPDATEREQUEST* request = osv::kvx::newRequest(folder, type, 0);
    if (request == nullptr) return 0;
    KORVID_UpdateFilesAfterRuleChange(request);
    MemFree(request);
    return 1;
}

int KORVID_UpdateFilesInBackground(const char* folder, uint16_t type) {
    if (folder == nullptr || (type != 1 && type != 2)) return 0;
    CKVXSecureDirectoryList list;
    tdKVXVALIDATE status{};
    const int marked =
        type == 1 ? list.EncryptTypeChanged(folder, &status) : list.LabelChanged(folder, &status);
    if (!marked) return 0;
    if (!osv::kvx::startFolderPass(folder, type)) {
        osv::kvx::complainNoThread();
        return 0;
    }
    return 1;
}
