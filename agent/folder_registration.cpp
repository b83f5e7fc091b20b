/*
 * Reads the protected-folder list and hands each entry to the driver, gathering text ids for
 * whatever fails. Start, restart and shutdown hold one mutex for their whole run, so the driver's
 * folder set is changed by one of them at a time. A restart clears the driver's folders, reads the
 * list, initializes the driver again and then registers. Callers pass the outcome to postErrors,
 * which sends the ids to the window stored by setErrorWindow.
 */
#include "agent/folder_registration.h"

#include <atomic>
#include <mutex>
#include <string>

#include "agent/agent_ids.h"
#include "agent/stale_temporaries.h"
#include "platform/driver/records.h"
#include "platform/win/window.h"
#include "security-library/driver-client/sk_functions.h"
#include "security-library/protection/secure_directory_list.h"

namespace osv::korvid {

namespace {

constexpr int kEndOfList = 101;

struct Folder {
    std::string longPath;
    std::string shortPath;
};

// Reads the whole list; false when it could not be read to its end.
bool readList(std::vector<Folder>& folders) {
    CKVXSecureDirectoryList list;
    tdKVXVALIDATE status{};
    if (!list.IsValid(&status)) return false;
    char longPath[261] = {};
    char shortPath[261] = {};
    for (int more = list.GetFirst(longPath, shortPath, nullptr, &status); more;
         more = list.GetNext(longPath, shortPath, nullptr, &status))
        folders.push_back({longPath, shortPath});
    // The loop stops the same way at the end of the list and on an error; only the status code
    // tells them apart. On false the vector may hold part of the list, so callers drop it.
    return status.code == kEndOfList;
}

void registerFolders(const std::vector<Folder>& folders, RegistrationOutcome& outcome) {
    for (const Folder& folder : folders) {
        driver::FolderRecord record;
        record.firstPath = folder.longPath;
        record.secondPath = folder.shortPath;
        const driver::Bytes bytes = record.encode();
        // A refused folder does not stop the others: with three folders and the second refused,
        // registered is 2 and errors holds one id.
        if (SKAddQuivaneFolder(bytes.data()) == 0)
            ++outcome.registered;
        else
            outcome.errors.push_back(text::kAddFailed);
    }
}

std::mutex& restartMutex() {
    static std::mutex mutex;
    return mutex;
}

// Atomic because worker threads read it while another thread may set it.
std::atomic<std::uint32_t> errorWindow{0};

}  // namespace

void setErrorWindow(std::uint32_t window) {
    errorWindow = window;
}

void postErrors(const RegistrationOutcome& outcome) {
    // Read once, so that the zero check and all the posts use the same window.
    const std::uint32_t window = errorWindow;
    if (window == 0) return;
    for (std::uint32_t id : outcome.errors) win::postMessage(window, kShowError, id, 0);
}

RegistrationOutcome startQuivaneFolders() {
    std::lock_guard lock(restartMutex());
    RegistrationOutcome outcome;
    std::vector<Folder> folders;
    if (!readList(folders)) {
        outcome.errors.push_back(text::kListUnreadable);
        return outcome;
    }
    // Done at start only, before any folder is registered; a restart leaves temporaries alone.
    for (const Folder& folder : folders) deleteStaleTemporaries(folder.longPath);
    registerFolders(folders, outcome);
    return outcome;
}

bool shutdownQuivaneFolders() {
    std::lock_guard lock(restartMutex());
    return SKShutdownQuivaneFolders() == 0;
}

RegistrationOutcome restartQuivaneFolders() {
    std::lock_guard lock(restartMutex());
    RegistrationOutcome outcome;
    if (SKShutdownQuivaneFolders() != 0) {
        outcome.errors.push_back(text::kDriverCallFailed);
        return outcome;
    }
    std::vector<Folder> folders;
    if (!readList(folders)) {
        outcome.errors.push_back(text::kListUnreadable);
        return outcome;
    }
    if (SKInitializeQuivaneFolders() != 0) {
        outcome.errors.push_back(text::kDriverCallFailed);
        return outcome;
    }
    registerFolders(folders, outcome);
    return outcome;
}

}  // namespace osv::korvid
