#pragma once
// The driver client: SKOpen, SKClose and one function per driver operation.
//
// Every function returns 0 on success, 1 when the control call failed or its
// answer was wrong, and 2 when the driver cannot be opened; SKClose always
// returns 0. The driver is opened on the first call and kept until SKClose.
//
// The client is built into each library that needs the driver (the security
// library, the audit log library, the control center), each copy with its
// own handle. Only the security library exports the functions: it defines
// OSV_DRIVER_CLIENT_EXPORT when it builds its copy.
#include <stddef.h>
#include <stdint.h>

#if defined(OSV_DRIVER_CLIENT_EXPORT)
#define OSV_DRIVER_CLIENT_API __attribute__((visibility("default")))
#else
#define OSV_DRIVER_CLIENT_API __attribute__((visibility("hidden")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Stream-decryption request as the agent's stream thread sees it. The driver
// sends a 34-byte record whose address words are offsets; the client turns
// them into pointers to buffers it owns for the calling thread, valid until
// that thread's next SKReadyToCallKVXSAFE. The fields keep the record's
// order. The label bytes have room for at least the 662-byte header image
// that a start writes back, even when labelLength is smaller.
typedef struct KVXSAFERequest {
    uint32_t code;  // 1000 start, 1001 validate, 1002 piece, 1003 finish, 1004 quit
    uint32_t reserved1;
    uint8_t* label;         // label bytes (1000, 1001)
    uint32_t labelLength;   // how many label bytes the driver passed
    uint8_t* data;          // path text (1000, 1001; zero-terminated) or encrypted piece (1002, 1003)
    uint32_t inputLength;   // input bytes at data
    uint8_t* output;        // output buffer
    uint32_t outputLength;  // room on delivery; bytes produced in the answer
    uint16_t result;        // the stream function's result code
} KVXSAFERequest;

OSV_DRIVER_CLIENT_API int SKOpen(void);
OSV_DRIVER_CLIENT_API int SKClose(void);

OSV_DRIVER_CLIENT_API int SKGetVersion(uint32_t* version);
OSV_DRIVER_CLIENT_API int SKIsInitialized(uint32_t* flag);
OSV_DRIVER_CLIENT_API int SKInitialize(uint32_t window, uint32_t* answer);
OSV_DRIVER_CLIENT_API int SKShutdown(void);
OSV_DRIVER_CLIENT_API int SKSetFileOverride(const char* path);
OSV_DRIVER_CLIENT_API int SKResetFileOverride(const char* path);
OSV_DRIVER_CLIENT_API int SKDisableKernel(void);
OSV_DRIVER_CLIENT_API int SKEnableKernel(void);
OSV_DRIVER_CLIENT_API int SKInitializeQuivaneFolders(void);
OSV_DRIVER_CLIENT_API int SKAddQuivaneFolder(const void* folderRecord);  // 528 bytes
OSV_DRIVER_CLIENT_API int SKRemoveQuivaneFolder(const char* path);
OSV_DRIVER_CLIENT_API int SKShutdownQuivaneFolders(void);
OSV_DRIVER_CLIENT_API int SKDisableProtection(uint32_t value);
OSV_DRIVER_CLIENT_API int SKEnableProtection(uint32_t value);
OSV_DRIVER_CLIENT_API int SKGetFileStatus(const char* path, uint32_t* status);
OSV_DRIVER_CLIENT_API int SKDaemonCall(void);
OSV_DRIVER_CLIENT_API int SKDisableQuivane(void);
OSV_DRIVER_CLIENT_API int SKEnableQuivane(void);
OSV_DRIVER_CLIENT_API int SKQueryQuivane(uint32_t* flag);
OSV_DRIVER_CLIENT_API int SKSetQuivaneDelay(uint32_t seconds);
OSV_DRIVER_CLIENT_API int SKForceEncryptAll(void);
OSV_DRIVER_CLIENT_API int SKStopDaemon(void);
OSV_DRIVER_CLIENT_API int SKQueryDaemon(uint32_t* flag);
OSV_DRIVER_CLIENT_API int SKQuerySubst(int drive, char* path);         // path: 260 bytes
OSV_DRIVER_CLIENT_API int SKGetLFN(const char* path, char* longPath);  // 260 bytes each; may be one buffer
OSV_DRIVER_CLIENT_API int SKQueryActivity(uint32_t* activity);
OSV_DRIVER_CLIENT_API int SKGetBootLockLogon(void* credentials, uint32_t* count);  // 260 bytes
OSV_DRIVER_CLIENT_API int SKEnumQuivaneFolder(uint32_t index, char* firstPath, char* secondPath,
                                              uint32_t room);        // firstPath: 261 bytes
OSV_DRIVER_CLIENT_API int SKSetNeverDecryptApps(const void* table);  // 2610 bytes
OSV_DRIVER_CLIENT_API int SKSetNeverEncryptFiles(const void* table);
OSV_DRIVER_CLIENT_API int SKQueryStatus(uint32_t* status);
OSV_DRIVER_CLIENT_API int SKAddFileObject(const char* path);
OSV_DRIVER_CLIENT_API int SKEnumFileObject(char* firstPath, char* secondPath,
                                           uint32_t index);  // 260 bytes each
OSV_DRIVER_CLIENT_API int SKDisableEncrypt(void);
OSV_DRIVER_CLIENT_API int SKEnableEncrypt(void);
OSV_DRIVER_CLIENT_API int SKSetCurrentUser(const void* userId);  // 20 bytes
OSV_DRIVER_CLIENT_API int SKReadyToCallKVXSAFE(KVXSAFERequest* request, uint32_t room);
OSV_DRIVER_CLIENT_API int SKKVXSAFEComplete(const KVXSAFERequest* request, uint32_t size);
OSV_DRIVER_CLIENT_API int SKDisableInput(void);
OSV_DRIVER_CLIENT_API int SKEnableInput(void);
OSV_DRIVER_CLIENT_API int SKSetConfig(uint32_t value);
OSV_DRIVER_CLIENT_API int SKQuivaneScan(uint32_t window, uint32_t command);
OSV_DRIVER_CLIENT_API int SKQuivaneScanComplete(void);
OSV_DRIVER_CLIENT_API int SKGetReloadFlag(uint32_t* flag);
OSV_DRIVER_CLIENT_API int SKSetReloadFlag(void);
OSV_DRIVER_CLIENT_API int SKEnableFileAutocrypt(const char* path, uint32_t* answer);  // path: 261 bytes
OSV_DRIVER_CLIENT_API int SKDisableFileAutocrypt(const char* path, uint32_t* answer);
OSV_DRIVER_CLIENT_API int SKGetFileAutocrypt(const char* path, uint32_t* flag);
OSV_DRIVER_CLIENT_API int SKOldDisableProtection(const char* path);  // 261 bytes
OSV_DRIVER_CLIENT_API int SKOldEnableProtection(const char* path);
OSV_DRIVER_CLIENT_API int SKReadyToEncrypt(void* request, uint32_t room);  // 815-byte file requests
OSV_DRIVER_CLIENT_API int SKReadyToDecrypt(void* request, uint32_t room);
OSV_DRIVER_CLIENT_API int SKReadyToACL(void* request, uint32_t room);
OSV_DRIVER_CLIENT_API int SKReadyToSecureDir(void* request, uint32_t room);
OSV_DRIVER_CLIENT_API int SKEncryptComplete(const void* request, uint32_t size);
OSV_DRIVER_CLIENT_API int SKDecryptComplete(const void* request, uint32_t size);
OSV_DRIVER_CLIENT_API int SKACLComplete(const void* request, uint32_t size);
OSV_DRIVER_CLIENT_API int SKDirComplete(const void* request, uint32_t size);
OSV_DRIVER_CLIENT_API int SKSetProtectDatabase(const void* data, uint32_t size);
OSV_DRIVER_CLIENT_API int SKShutdownVantor(void);
OSV_DRIVER_CLIENT_API int SKDisableVantor(void);
OSV_DRIVER_CLIENT_API int SKEnableVantor(void);
OSV_DRIVER_CLIENT_API int SKReadyToCallVantor(void* buffer, uint32_t room);
OSV_DRIVER_CLIENT_API int SKVantorComplete(const void* buffer, uint32_t size);
OSV_DRIVER_CLIENT_API int SKReadyToProtect(void* buffer, uint32_t room);
OSV_DRIVER_CLIENT_API int SKProtectComplete(const void* buffer, uint32_t size);

#ifdef __cplusplus
}
#endif
