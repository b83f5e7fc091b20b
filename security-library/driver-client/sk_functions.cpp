// The SK functions: each is the operation of this library's own driver client.
#include "security-library/driver-client/sk_functions.h"
#include "security-library/driver-client/driver_client.h"

using osv::driver::DriverClient;

namespace {

// Nothing thrown inside the client (memory running out, above all) may reach
// a C caller: the call fails instead.
template <class... Params, class... Args>
int guarded(int (DriverClient::*operation)(Params...), Args... args) noexcept {
    // The lookup of the instance sits inside the try as well, so an exception while it is first
    // built is caught just like one from the operation. Being noexcept, the wrapper can only
    // return a result or end the process; it never unwinds into C frames.
    try {
        // The arguments are copied, but a copied pointer still names the caller's memory, so out
        // parameters are filled in place. Nothing is checked here: null pointers and sizes reach
        // the member function as the caller gave them.
        return (osv::driver::processDriverClient().*operation)(args...);
    } catch (...) {
        // An exception gives 1, the same result as a failed control call, so a caller cannot tell
        // the two apart.
        return osv::driver::kSkFailed;
    }
}

}  // namespace

extern "C" {

// Calling this first is optional, since the other operations open the driver when needed. Export
// or hiding is decided by the declaration in sk_functions.h, so a new function must be declared
// there too.
int SKOpen(void) {
    return guarded(&DriverClient::open);
}
// This is not a final shutdown: a later operation opens the driver again. Only the handle of the
// library copy that contains this function is forgotten.
int SKClose(void) {
    return guarded(&DriverClient::close);
}
int SKGetVersion(uint32_t* version) {
    return guarded(&DriverClient::getVersion, version);
}
// A return of 0 means that the question was answered, not that the answer is yes; the state itself
// arrives through flag. The other query functions split result and answer in the same way.
int SKIsInitialized(uint32_t* flag) {
    return guarded(&DriverClient::isInitialized, flag);
}
// The driver's answer is kept apart from the return value, so look at answer only after a return
// of 0.
int SKInitialize(uint32_t window, uint32_t* answer) {
    return guarded(&DriverClient::initialize, window, answer);
}
int SKShutdown(void) {
    return guarded(&DriverClient::shutdown);
}
int SKSetFileOverride(const char* path) {
    return guarded(&DriverClient::setFileOverride, path);
}
int SKResetFileOverride(const char* path) {
    return guarded(&DriverClient::resetFileOverride, path);
}
int SKDisableKernel(void) {
    return guarded(&DriverClient::disableKernel);
}
int SKEnableKernel(void) {
    return guarded(&DriverClient::enableKernel);
}
int SKInitializeQuivaneFolders(void) {
    return guarded(&DriverClient::initializeQuivaneFolders);
}
// No length is passed, so folderRecord must point to a full 528-byte record even if part of it is
// unused.
int SKAddQuivaneFolder(const void* folderRecord) {
    return guarded(&DriverClient::addQuivaneFolder, folderRecord);
}
int SKRemoveQuivaneFolder(const char* path) {
    return guarded(&DriverClient::removeQuivaneFolder, path);
}
int SKShutdownQuivaneFolders(void) {
    return guarded(&DriverClient::shutdownQuivaneFolders);
}
int SKDisableProtection(uint32_t value) {
    return guarded(&DriverClient::disableProtection, value);
}
int SKEnableProtection(uint32_t value) {
    return guarded(&DriverClient::enableProtection, value);
}
int SKGetFileStatus(const char* path, uint32_t* status) {
    return guarded(&DriverClient::getFileStatus, path, status);
}
int SKDaemonCall(void) {
    return guarded(&DriverClient::daemonCall);
}
int SKDisableQuivane(void) {
    return guarded(&DriverClient::disableQuivane);
}
int SKEnableQuivane(void) {
    return guarded(&DriverClient::enableQuivane);
}
int SKQueryQuivane(uint32_t* flag) {
    return guarded(&DriverClient::queryQuivane, flag);
}
int SKSetQuivaneDelay(uint32_t seconds) {
    return guarded(&DriverClient::setQuivaneDelay, seconds);
}
int SKForceEncryptAll(void) {
    return guarded(&DriverClient::forceEncryptAll);
}
int SKStopDaemon(void) {
    return guarded(&DriverClient::stopDaemon);
}
int SKQueryDaemon(uint32_t* flag) {
    return guarded(&DriverClient::queryDaemon, flag);
}
// There is no room parameter: path must have its full 260 bytes whatever the length of the
// expected text.
int SKQuerySubst(int drive, char* path) {
    return guarded(&DriverClient::querySubst, drive, path);
}
// Both buffers need 260 bytes, the input included, because a caller may pass the same one twice
// and have the short name replaced by the long one.
int SKGetLFN(const char* path, char* longPath) {
    return guarded(&DriverClient::getLFN, path, longPath);
}
int SKQueryActivity(uint32_t* activity) {
    return guarded(&DriverClient::queryActivity, activity);
}
int SKGetBootLockLogon(void* credentials, uint32_t* count) {
    return guarded(&DriverClient::getBootLockLogon, credentials, count);
}
// The index comes first here but last in SKEnumFileObject, so take care when turning a loop over
// one into a loop over the other.
int SKEnumQuivaneFolder(uint32_t index, char* firstPath, char* secondPath, uint32_t room) {
    return guarded(&DriverClient::enumQuivaneFolder, index, firstPath, secondPath, room);
}
int SKSetNeverDecryptApps(const void* table) {
    return guarded(&DriverClient::setNeverDecryptApps, table);
}
int SKSetNeverEncryptFiles(const void* table) {
    return guarded(&DriverClient::setNeverEncryptFiles, table);
}
int SKQueryStatus(uint32_t* status) {
    return guarded(&DriverClient::queryStatus, status);
}
int SKAddFileObject(const char* path) {
    return guarded(&DriverClient::addFileObject, path);
}
// Both outputs have the same type, so swapping them here would compile and hand each path to the
// wrong buffer.
int SKEnumFileObject(char* firstPath, char* secondPath, uint32_t index) {
    return guarded(&DriverClient::enumFileObject, firstPath, secondPath, index);
}
int SKDisableEncrypt(void) {
    return guarded(&DriverClient::disableEncrypt);
}
int SKEnableEncrypt(void) {
    return guarded(&DriverClient::enableEncrypt);
}
// The id is 20 raw bytes with no length beside it; a shorter text string would not satisfy this.
int SKSetCurrentUser(const void* userId) {
    return guarded(&DriverClient::setCurrentUser, userId);
}
// Finish with a request before asking for another on the same thread: the next call here ends the
// life of the buffers that its label, data and output pointers name.
int SKReadyToCallKVXSAFE(KVXSAFERequest* request, uint32_t room) {
    return guarded(&DriverClient::readyToCallKVXSAFE, request, room);
}
int SKKVXSAFEComplete(const KVXSAFERequest* request, uint32_t size) {
    return guarded(&DriverClient::kvxsafeComplete, request, size);
}
int SKDisableInput(void) {
    return guarded(&DriverClient::disableInput);
}
int SKEnableInput(void) {
    return guarded(&DriverClient::enableInput);
}
int SKSetConfig(uint32_t value) {
    return guarded(&DriverClient::setConfig, value);
}
// Two words of one type follow each other, so the compiler cannot notice a changed order; keep it
// equal to that of quivaneScan.
int SKQuivaneScan(uint32_t window, uint32_t command) {
    return guarded(&DriverClient::quivaneScan, window, command);
}
int SKQuivaneScanComplete(void) {
    return guarded(&DriverClient::quivaneScanComplete);
}
int SKGetReloadFlag(uint32_t* flag) {
    return guarded(&DriverClient::getReloadFlag, flag);
}
// Unlike SKGetReloadFlag this takes no argument, so a caller cannot choose the value that is set.
int SKSetReloadFlag(void) {
    return guarded(&DriverClient::setReloadFlag);
}
int SKEnableFileAutocrypt(const char* path, uint32_t* answer) {
    return guarded(&DriverClient::enableFileAutocrypt, path, answer);
}
int SKDisableFileAutocrypt(const char* path, uint32_t* answer) {
    return guarded(&DriverClient::disableFileAutocrypt, path, answer);
}
int SKGetFileAutocrypt(const char* path, uint32_t* flag) {
    return guarded(&DriverClient::getFileAutocrypt, path, flag);
}
// The old pair names its target by path, whereas SKDisableProtection and SKEnableProtection take a
// word; the two pairs are not interchangeable.
int SKOldDisableProtection(const char* path) {
    return guarded(&DriverClient::oldDisableProtection, path);
}
int SKOldEnableProtection(const char* path) {
    return guarded(&DriverClient::oldEnableProtection, path);
}
// A ready call may block until the driver has a request, so a thread that serves one should not be
// needed for other work. The request buffer is for an 815-byte record, and room tells the client
// how much space it has.
int SKReadyToEncrypt(void* request, uint32_t room) {
    return guarded(&DriverClient::readyToEncrypt, request, room);
}
int SKReadyToDecrypt(void* request, uint32_t room) {
    return guarded(&DriverClient::readyToDecrypt, request, room);
}
int SKReadyToACL(void* request, uint32_t room) {
    return guarded(&DriverClient::readyToACL, request, room);
}
int SKReadyToSecureDir(void* request, uint32_t room) {
    return guarded(&DriverClient::readyToSecureDir, request, room);
}
// The counterpart of SKReadyToEncrypt: it sends a request record back to the driver and, taking it
// as const, leaves the caller's copy unchanged.
int SKEncryptComplete(const void* request, uint32_t size) {
    return guarded(&DriverClient::encryptComplete, request, size);
}
int SKDecryptComplete(const void* request, uint32_t size) {
    return guarded(&DriverClient::decryptComplete, request, size);
}
int SKACLComplete(const void* request, uint32_t size) {
    return guarded(&DriverClient::aclComplete, request, size);
}
int SKDirComplete(const void* request, uint32_t size) {
    return guarded(&DriverClient::dirComplete, request, size);
}
// Here the length travels with the data, unlike the fixed-size tables of SKSetNeverDecryptApps, so
// size must match what data really holds.
int SKSetProtectDatabase(const void* data, uint32_t size) {
    return guarded(&DriverClient::setProtectDatabase, data, size);
}
int SKShutdownVantor(void) {
    return guarded(&DriverClient::shutdownVantor);
}
int SKDisableVantor(void) {
    return guarded(&DriverClient::disableVantor);
}
int SKEnableVantor(void) {
    return guarded(&DriverClient::enableVantor);
}
int SKReadyToCallVantor(void* buffer, uint32_t room) {
    return guarded(&DriverClient::readyToCallVantor, buffer, room);
}
int SKVantorComplete(const void* buffer, uint32_t size) {
    return guarded(&DriverClient::vantorComplete, buffer, size);
}
// Forms a pair with SKProtectComplete, as SKReadyToCallVantor does with SKVantorComplete: one
// receives into a writable buffer, the other sends from a const one.
int SKReadyToProtect(void* buffer, uint32_t room) {
    return guarded(&DriverClient::readyToProtect, buffer, room);
}
int SKProtectComplete(const void* buffer, uint32_t size) {
    return guarded(&DriverClient::protectComplete, buffer, size);
}

}  // extern "C"
