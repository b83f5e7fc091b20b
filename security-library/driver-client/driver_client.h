#pragma once
// One instance of the driver client: the cached driver handle and the
// operations, with the quirks of each operation's buffers kept in here so
// that callers see the SK functions exactly as they always were.
//
// Threads. The handle is opened once, under a lock. Each thread that calls
// gets its own connection to the opened device, so a thread blocked in a
// "ready" call ties up only itself. SKClose forgets the handle; connections
// of threads still inside a call are left alone and are replaced on those
// threads' next call, so a close never pulls a connection from under a call.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/driver/protocol.h"
#include "security-library/driver-client/device_transport.h"
#include "security-library/driver-client/sk_functions.h"

namespace osv::driver {

// Results of every operation.
constexpr int kSkOk = 0;
constexpr int kSkFailed = 1;
constexpr int kSkNoDriver = 2;

class DriverClient {
  public:
    explicit DriverClient(std::shared_ptr<DeviceTransport> transport);
    ~DriverClient();
    DriverClient(const DriverClient&) = delete;
    DriverClient& operator=(const DriverClient&) = delete;

    int open();
    int close();

    int getVersion(std::uint32_t* version);
    int isInitialized(std::uint32_t* flag);
    int initialize(std::uint32_t window, std::uint32_t* answer);
    int shutdown();
    int setFileOverride(const char* path);
    int resetFileOverride(const char* path);
    int disableKernel();
    int enableKernel();
    int initializeQuivaneFolders();
    int addQuivaneFolder(const void* folderRecord);
    int removeQuivaneFolder(const char* path);
    int shutdownQuivaneFolders();
    int disableProtection(std::uint32_t value);
    int enableProtection(std::uint32_t value);
    int getFileStatus(const char* path, std::uint32_t* status);
    int daemonCall();
    int disableQuivane();
    int enableQuivane();
    int queryQuivane(std::uint32_t* flag);
    int setQuivaneDelay(std::uint32_t seconds);
    int forceEncryptAll();
    int stopDaemon();
    int queryDaemon(std::uint32_t* flag);
    int querySubst(int drive, char* path);
    int getLFN(const char* path, char* longPath);
    int queryActivity(std::uint32_t* activity);
    int getBootLockLogon(void* credentials, std::uint32_t* count);
    int enumQuivaneFolder(std::uint32_t index, char* firstPath, char* secondPath, std::uint32_t room);
    int setNeverDecryptApps(const void* table);
    int setNeverEncryptFiles(const void* table);
    int queryStatus(std::uint32_t* status);
    int addFileObject(const char* path);
    int enumFileObject(char* firstPath, char* secondPath, std::uint32_t index);
    int disableEncrypt();
    int enableEncrypt();
    int setCurrentUser(const void* userId);
    int readyToCallKVXSAFE(KVXSAFERequest* request, std::uint32_t room);
    int kvxsafeComplete(const KVXSAFERequest* request, std::uint32_t size);
    int disableInput();
    int enableInput();
    int setConfig(std::uint32_t value);
    int quivaneScan(std::uint32_t window, std::uint32_t command);
    int quivaneScanComplete();
    int getReloadFlag(std::uint32_t* flag);
    int setReloadFlag();
    int enableFileAutocrypt(const char* path, std::uint32_t* answer);
    int disableFileAutocrypt(const char* path, std::uint32_t* answer);
    int getFileAutocrypt(const char* path, std::uint32_t* flag);
    int oldDisableProtection(const char* path);
    int oldEnableProtection(const char* path);
    int readyToEncrypt(void* request, std::uint32_t room);
    int readyToDecrypt(void* request, std::uint32_t room);
    int readyToACL(void* request, std::uint32_t room);
    int readyToSecureDir(void* request, std::uint32_t room);
    int encryptComplete(const void* request, std::uint32_t size);
    int decryptComplete(const void* request, std::uint32_t size);
    int aclComplete(const void* request, std::uint32_t size);
    int dirComplete(const void* request, std::uint32_t size);
    int setProtectDatabase(const void* data, std::uint32_t size);
    int shutdownVantor();
    int disableVantor();
    int enableVantor();
    int readyToCallVantor(void* buffer, std::uint32_t room);
    int vantorComplete(const void* buffer, std::uint32_t size);
    int readyToProtect(void* buffer, std::uint32_t room);
    int protectComplete(const void* buffer, std::uint32_t size);

    // One connection of one thread to the opened device.
    struct Connection;
    // What one thread keeps per instance: its connection and the buffers of
    // the stream request last handed to it.
    struct ThreadState;

  private:
    struct Outcome {
        int result = kSkFailed;
        IoReply reply;
    };

    // Opens the driver when needed, then issues the call on this thread's
    // connection. result is 2 when the driver cannot be opened, 1 when the
    // call failed or its answer does not fit the buffers, else 0.
    Outcome call(Op op, IoRequest request);
    ThreadState& threadState();
    std::shared_ptr<Connection> openConnection(const std::string& device);

    int plain(Op op);
    int sendWord(Op op, std::uint32_t value);
    int queryWord(Op op, std::uint32_t* out);
    int sendPathText(Op op, const char* path);
    int sendFixedPath(Op op, const char* path, std::uint32_t width);
    int pathQueryWord(Op op, const char* path, std::uint32_t width, std::uint32_t* out);
    int readyFile(Op op, void* request, std::uint32_t room);
    int sendBuffer(Op op, const void* data, std::uint32_t size);
    int sendRecord(Op op, const void* data, std::uint32_t size, std::uint32_t recordSize);
    int receiveBuffer(Op op, void* buffer, std::uint32_t room);

    const std::uint64_t id_;
    const std::shared_ptr<DeviceTransport> transport_;

    std::mutex mutex_;
    std::optional<std::string> device_;  // the device name the handle was opened on
    std::uint64_t generation_ = 0;       // changes every time the handle is opened or closed
    std::vector<std::weak_ptr<Connection>> connections_;
};

// The instance of this library: every SK function goes through it.
DriverClient& processDriverClient();

}  // namespace osv::driver
