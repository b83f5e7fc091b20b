// The SK functions: each is the operation of this library's own driver client.
#include "security-library/driver-client/driver_client.h"
#include "security-library/driver-client/sk_functions.h"

using osv::driver::processDriverClient;

namespace {

// Nothing thrown inside the client (memory running out, above all) may reach
// a C caller: the call fails instead.
template <class Call>
int guarded(Call call) noexcept {
    try {
        return call();
    } catch (...) {
        return osv::driver::kSkFailed;
    }
}

}  // namespace

extern "C" {

int SKOpen(void) { return guarded([&] { return processDriverClient().open(); }); }
int SKClose(void) { return guarded([&] { return processDriverClient().close(); }); }
int SKGetVersion(uint32_t* version) { return guarded([&] { return processDriverClient().getVersion(version); }); }
int SKIsInitialized(uint32_t* flag) { return guarded([&] { return processDriverClient().isInitialized(flag); }); }
int SKInitialize(uint32_t window, uint32_t* answer) { return guarded([&] { return processDriverClient().initialize(window, answer); }); }
int SKShutdown(void) { return guarded([&] { return processDriverClient().shutdown(); }); }
int SKSetFileOverride(const char* path) { return guarded([&] { return processDriverClient().setFileOverride(path); }); }
int SKResetFileOverride(const char* path) { return guarded([&] { return processDriverClient().resetFileOverride(path); }); }
int SKDisableKernel(void) { return guarded([&] { return processDriverClient().disableKernel(); }); }
int SKEnableKernel(void) { return guarded([&] { return processDriverClient().enableKernel(); }); }
int SKInitializeQuivaneFolders(void) { return guarded([&] { return processDriverClient().initializeQuivaneFolders(); }); }
int SKAddQuivaneFolder(const void* folderRecord) { return guarded([&] { return processDriverClient().addQuivaneFolder(folderRecord); }); }
int SKRemoveQuivaneFolder(const char* path) { return guarded([&] { return processDriverClient().removeQuivaneFolder(path); }); }
int SKShutdownQuivaneFolders(void) { return guarded([&] { return processDriverClient().shutdownQuivaneFolders(); }); }
int SKDisableProtection(uint32_t value) { return guarded([&] { return processDriverClient().disableProtection(value); }); }
int SKEnableProtection(uint32_t value) { return guarded([&] { return processDriverClient().enableProtection(value); }); }
int SKGetFileStatus(const char* path, uint32_t* status) { return guarded([&] { return processDriverClient().getFileStatus(path, status); }); }
int SKDaemonCall(void) { return guarded([&] { return processDriverClient().daemonCall(); }); }
int SKDisableQuivane(void) { return guarded([&] { return processDriverClient().disableQuivane(); }); }
int SKEnableQuivane(void) { return guarded([&] { return processDriverClient().enableQuivane(); }); }
int SKQueryQuivane(uint32_t* flag) { return guarded([&] { return processDriverClient().queryQuivane(flag); }); }
int SKSetQuivaneDelay(uint32_t seconds) { return guarded([&] { return processDriverClient().setQuivaneDelay(seconds); }); }
int SKForceEncryptAll(void) { return guarded([&] { return processDriverClient().forceEncryptAll(); }); }
int SKStopDaemon(void) { return guarded([&] { return processDriverClient().stopDaemon(); }); }
int SKQueryDaemon(uint32_t* flag) { return guarded([&] { return processDriverClient().queryDaemon(flag); }); }
int SKQuerySubst(int drive, char* path) { return guarded([&] { return processDriverClient().querySubst(drive, path); }); }
int SKGetLFN(const char* path, char* longPath) { return guarded([&] { return processDriverClient().getLFN(path, longPath); }); }
int SKQueryActivity(uint32_t* activity) { return guarded([&] { return processDriverClient().queryActivity(activity); }); }
int SKGetBootLockLogon(void* credentials, uint32_t* count) { return guarded([&] { return processDriverClient().getBootLockLogon(credentials, count); }); }
int SKEnumQuivaneFolder(uint32_t index, char* firstPath, char* secondPath, uint32_t room) { return guarded([&] { return processDriverClient().enumQuivaneFolder(index, firstPath, secondPath, room); }); }
int SKSetNeverDecryptApps(const void* table) { return guarded([&] { return processDriverClient().setNeverDecryptApps(table); }); }
int SKSetNeverEncryptFiles(const void* table) { return guarded([&] { return processDriverClient().setNeverEncryptFiles(table); }); }
int SKQueryStatus(uint32_t* status) { return guarded([&] { return processDriverClient().queryStatus(status); }); }
int SKAddFileObject(const char* path) { return guarded([&] { return processDriverClient().addFileObject(path); }); }
int SKEnumFileObject(char* firstPath, char* secondPath, uint32_t index) { return guarded([&] { return processDriverClient().enumFileObject(firstPath, secondPath, index); }); }
int SKDisableEncrypt(void) { return guarded([&] { return processDriverClient().disableEncrypt(); }); }
int SKEnableEncrypt(void) { return guarded([&] { return processDriverClient().enableEncrypt(); }); }
int SKSetCurrentUser(const void* userId) { return guarded([&] { return processDriverClient().setCurrentUser(userId); }); }
int SKReadyToCallKVXSAFE(KVXSAFERequest* request, uint32_t room) { return guarded([&] { return processDriverClient().readyToCallKVXSAFE(request, room); }); }
int SKKVXSAFEComplete(const KVXSAFERequest* request, uint32_t size) { return guarded([&] { return processDriverClient().kvxsafeComplete(request, size); }); }
int SKDisableInput(void) { return guarded([&] { return processDriverClient().disableInput(); }); }
int SKEnableInput(void) { return guarded([&] { return processDriverClient().enableInput(); }); }
int SKSetConfig(uint32_t value) { return guarded([&] { return processDriverClient().setConfig(value); }); }
int SKQuivaneScan(uint32_t window, uint32_t command) { return guarded([&] { return processDriverClient().quivaneScan(window, command); }); }
int SKQuivaneScanComplete(void) { return guarded([&] { return processDriverClient().quivaneScanComplete(); }); }
int SKGetReloadFlag(uint32_t* flag) { return guarded([&] { return processDriverClient().getReloadFlag(flag); }); }
int SKSetReloadFlag(void) { return guarded([&] { return processDriverClient().setReloadFlag(); }); }
int SKEnableFileAutocrypt(const char* path, uint32_t* answer) { return guarded([&] { return processDriverClient().enableFileAutocrypt(path, answer); }); }
int SKDisableFileAutocrypt(const char* path, uint32_t* answer) { return guarded([&] { return processDriverClient().disableFileAutocrypt(path, answer); }); }
int SKGetFileAutocrypt(const char* path, uint32_t* flag) { return guarded([&] { return processDriverClient().getFileAutocrypt(path, flag); }); }
int SKOldDisableProtection(const char* path) { return guarded([&] { return processDriverClient().oldDisableProtection(path); }); }
int SKOldEnableProtection(const char* path) { return guarded([&] { return processDriverClient().oldEnableProtection(path); }); }
int SKReadyToEncrypt(void* request, uint32_t room) { return guarded([&] { return processDriverClient().readyToEncrypt(request, room); }); }
int SKReadyToDecrypt(void* request, uint32_t room) { return guarded([&] { return processDriverClient().readyToDecrypt(request, room); }); }
int SKReadyToACL(void* request, uint32_t room) { return guarded([&] { return processDriverClient().readyToACL(request, room); }); }
int SKReadyToSecureDir(void* request, uint32_t room) { return guarded([&] { return processDriverClient().readyToSecureDir(request, room); }); }
int SKEncryptComplete(const void* request, uint32_t size) { return guarded([&] { return processDriverClient().encryptComplete(request, size); }); }
int SKDecryptComplete(const void* request, uint32_t size) { return guarded([&] { return processDriverClient().decryptComplete(request, size); }); }
int SKACLComplete(const void* request, uint32_t size) { return guarded([&] { return processDriverClient().aclComplete(request, size); }); }
int SKDirComplete(const void* request, uint32_t size) { return guarded([&] { return processDriverClient().dirComplete(request, size); }); }
int SKSetProtectDatabase(const void* data, uint32_t size) { return guarded([&] { return processDriverClient().setProtectDatabase(data, size); }); }
int SKShutdownVantor(void) { return guarded([&] { return processDriverClient().shutdownVantor(); }); }
int SKDisableVantor(void) { return guarded([&] { return processDriverClient().disableVantor(); }); }
int SKEnableVantor(void) { return guarded([&] { return processDriverClient().enableVantor(); }); }
int SKReadyToCallVantor(void* buffer, uint32_t room) { return guarded([&] { return processDriverClient().readyToCallVantor(buffer, room); }); }
int SKVantorComplete(const void* buffer, uint32_t size) { return guarded([&] { return processDriverClient().vantorComplete(buffer, size); }); }
int SKReadyToProtect(void* buffer, uint32_t room) { return guarded([&] { return processDriverClient().readyToProtect(buffer, room); }); }
int SKProtectComplete(const void* buffer, uint32_t size) { return guarded([&] { return processDriverClient().protectComplete(buffer, size); }); }

}  // extern "C"
