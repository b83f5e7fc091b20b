// The SK functions: each is the operation of this library's own driver client.
#include "security-library/driver-client/driver_client.h"
#include "security-library/driver-client/sk_functions.h"

using osv::driver::processDriverClient;

extern "C" {

int SKOpen(void) { return processDriverClient().open(); }
int SKClose(void) { return processDriverClient().close(); }
int SKGetVersion(uint32_t* version) { return processDriverClient().getVersion(version); }
int SKIsInitialized(uint32_t* flag) { return processDriverClient().isInitialized(flag); }
int SKInitialize(uint32_t window, uint32_t* answer) { return processDriverClient().initialize(window, answer); }
int SKShutdown(void) { return processDriverClient().shutdown(); }
int SKSetFileOverride(const char* path) { return processDriverClient().setFileOverride(path); }
int SKResetFileOverride(const char* path) { return processDriverClient().resetFileOverride(path); }
int SKDisableKernel(void) { return processDriverClient().disableKernel(); }
int SKEnableKernel(void) { return processDriverClient().enableKernel(); }
int SKInitializeQuivaneFolders(void) { return processDriverClient().initializeQuivaneFolders(); }
int SKAddQuivaneFolder(const void* folderRecord) { return processDriverClient().addQuivaneFolder(folderRecord); }
int SKRemoveQuivaneFolder(const char* path) { return processDriverClient().removeQuivaneFolder(path); }
int SKShutdownQuivaneFolders(void) { return processDriverClient().shutdownQuivaneFolders(); }
int SKDisableProtection(uint32_t value) { return processDriverClient().disableProtection(value); }
int SKEnableProtection(uint32_t value) { return processDriverClient().enableProtection(value); }
int SKGetFileStatus(const char* path, uint32_t* status) { return processDriverClient().getFileStatus(path, status); }
int SKDaemonCall(void) { return processDriverClient().daemonCall(); }
int SKDisableQuivane(void) { return processDriverClient().disableQuivane(); }
int SKEnableQuivane(void) { return processDriverClient().enableQuivane(); }
int SKQueryQuivane(uint32_t* flag) { return processDriverClient().queryQuivane(flag); }
int SKSetQuivaneDelay(uint32_t seconds) { return processDriverClient().setQuivaneDelay(seconds); }
int SKForceEncryptAll(void) { return processDriverClient().forceEncryptAll(); }
int SKStopDaemon(void) { return processDriverClient().stopDaemon(); }
int SKQueryDaemon(uint32_t* flag) { return processDriverClient().queryDaemon(flag); }
int SKQuerySubst(int drive, char* path) { return processDriverClient().querySubst(drive, path); }
int SKGetLFN(const char* path, char* longPath) { return processDriverClient().getLFN(path, longPath); }
int SKQueryActivity(uint32_t* activity) { return processDriverClient().queryActivity(activity); }
int SKGetBootLockLogon(void* credentials, uint32_t* count) { return processDriverClient().getBootLockLogon(credentials, count); }
int SKEnumQuivaneFolder(uint32_t index, char* firstPath, char* secondPath, uint32_t room) { return processDriverClient().enumQuivaneFolder(index, firstPath, secondPath, room); }
int SKSetNeverDecryptApps(const void* table) { return processDriverClient().setNeverDecryptApps(table); }
int SKSetNeverEncryptFiles(const void* table) { return processDriverClient().setNeverEncryptFiles(table); }
int SKQueryStatus(uint32_t* status) { return processDriverClient().queryStatus(status); }
int SKAddFileObject(const char* path) { return processDriverClient().addFileObject(path); }
int SKEnumFileObject(char* firstPath, char* secondPath, uint32_t index) { return processDriverClient().enumFileObject(firstPath, secondPath, index); }
int SKDisableEncrypt(void) { return processDriverClient().disableEncrypt(); }
int SKEnableEncrypt(void) { return processDriverClient().enableEncrypt(); }
int SKSetCurrentUser(const void* userId) { return processDriverClient().setCurrentUser(userId); }
int SKReadyToCallKVXSAFE(KVXSAFERequest* request, uint32_t room) { return processDriverClient().readyToCallKVXSAFE(request, room); }
int SKKVXSAFEComplete(const KVXSAFERequest* request, uint32_t size) { return processDriverClient().kvxsafeComplete(request, size); }
int SKDisableInput(void) { return processDriverClient().disableInput(); }
int SKEnableInput(void) { return processDriverClient().enableInput(); }
int SKSetConfig(uint32_t value) { return processDriverClient().setConfig(value); }
int SKQuivaneScan(uint32_t window, uint32_t command) { return processDriverClient().quivaneScan(window, command); }
int SKQuivaneScanComplete(void) { return processDriverClient().quivaneScanComplete(); }
int SKGetReloadFlag(uint32_t* flag) { return processDriverClient().getReloadFlag(flag); }
int SKSetReloadFlag(void) { return processDriverClient().setReloadFlag(); }
int SKEnableFileAutocrypt(const char* path, uint32_t* answer) { return processDriverClient().enableFileAutocrypt(path, answer); }
int SKDisableFileAutocrypt(const char* path, uint32_t* answer) { return processDriverClient().disableFileAutocrypt(path, answer); }
int SKGetFileAutocrypt(const char* path, uint32_t* flag) { return processDriverClient().getFileAutocrypt(path, flag); }
int SKOldDisableProtection(const char* path) { return processDriverClient().oldDisableProtection(path); }
int SKOldEnableProtection(const char* path) { return processDriverClient().oldEnableProtection(path); }
int SKReadyToEncrypt(void* request, uint32_t room) { return processDriverClient().readyToEncrypt(request, room); }
int SKReadyToDecrypt(void* request, uint32_t room) { return processDriverClient().readyToDecrypt(request, room); }
int SKReadyToACL(void* request, uint32_t room) { return processDriverClient().readyToACL(request, room); }
int SKReadyToSecureDir(void* request, uint32_t room) { return processDriverClient().readyToSecureDir(request, room); }
int SKEncryptComplete(const void* request, uint32_t size) { return processDriverClient().encryptComplete(request, size); }
int SKDecryptComplete(const void* request, uint32_t size) { return processDriverClient().decryptComplete(request, size); }
int SKACLComplete(const void* request, uint32_t size) { return processDriverClient().aclComplete(request, size); }
int SKDirComplete(const void* request, uint32_t size) { return processDriverClient().dirComplete(request, size); }
int SKSetProtectDatabase(const void* data, uint32_t size) { return processDriverClient().setProtectDatabase(data, size); }
int SKShutdownVantor(void) { return processDriverClient().shutdownVantor(); }
int SKDisableVantor(void) { return processDriverClient().disableVantor(); }
int SKEnableVantor(void) { return processDriverClient().enableVantor(); }
int SKReadyToCallVantor(void* buffer, uint32_t room) { return processDriverClient().readyToCallVantor(buffer, room); }
int SKVantorComplete(const void* buffer, uint32_t size) { return processDriverClient().vantorComplete(buffer, size); }
int SKReadyToProtect(void* buffer, uint32_t room) { return processDriverClient().readyToProtect(buffer, room); }
int SKProtectComplete(const void* buffer, uint32_t size) { return processDriverClient().protectComplete(buffer, size); }

}  // extern "C"
