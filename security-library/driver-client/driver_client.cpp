#include "security-library/driver-client/driver_client.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/driver/device_names.h"
#include "platform/driver/operation_limits.h"
#include "platform/driver/records.h"
#include "platform/win/byte_order.h"

namespace osv::driver {

struct DriverClient::Connection {
    std::mutex use;                          // held for the length of a call
    std::unique_ptr<DeviceChannel> channel;  // gone once the instance closed it
};

struct DriverClient::ThreadState {
    std::uint64_t generation = 0;
    std::shared_ptr<Connection> connection;

    // The stream request last handed to this thread; the pointers of the
    // caller's KVXSAFERequest point into these buffers.
    bool streamHeld = false;
    std::uint64_t streamId = 0;
    std::uint32_t streamCode = 0;
    Bytes label;
    Bytes data;
    Bytes output;
};

namespace {

std::atomic<std::uint64_t> nextInstanceId{1};

// Per thread, per instance. An instance in another library of the same
// process has its own copy of this table, like it has its own handle.
using ThreadStates = std::unordered_map<std::uint64_t, DriverClient::ThreadState>;

// The table is made on a thread's first call and freed when the thread ends,
// through a thread-specific key rather than a thread_local object with a
// destructor: such an object would pin the library in memory for as long as
// the thread lives, so that a host that loads and frees the library (the
// password-provider plug-in's host) could never unload it. The plain pointer
// can be looked at from the instance's destructor, which may run while a
// library that is being unloaded is torn down.
thread_local ThreadStates* threadStates = nullptr;

// The key that frees a thread's table when the thread ends. When the library
// unloads (or the process ends) the key goes and the table of the thread doing
// it is freed; a table of a thread still running is left to it, since that
// thread may be in the middle of a call at process exit.
class ThreadTables {
  public:
    ThreadTables() { keyMade_ = pthread_key_create(&key_, &ThreadTables::threadEnded) == 0; }
    ~ThreadTables() {
        alive_ = false;
        if (keyMade_) pthread_key_delete(key_);
        delete threadStates;
        threadStates = nullptr;
    }
    ThreadTables(const ThreadTables&) = delete;
    ThreadTables& operator=(const ThreadTables&) = delete;

    ThreadStates* make() {
        if (!alive_) return nullptr;
        auto* table = new ThreadStates;
        if (keyMade_) pthread_setspecific(key_, table);
        return table;
    }

  private:
    static void threadEnded(void* table) {
        threadStates = nullptr;
        delete static_cast<ThreadStates*>(table);
    }

    pthread_key_t key_{};
    bool keyMade_ = false;
    std::atomic<bool> alive_{true};
};

ThreadTables& threadTables() {
    static ThreadTables tables;
    return tables;
}

ThreadStates& threadStatesOfThisThread() {
    if (!threadStates) threadStates = threadTables().make();
    // Only a call made while the library is torn down finds no table; it
    // gets a fresh one that is never freed, as nothing runs after it.
    if (!threadStates) {
        static ThreadStates* const tornDown = new ThreadStates;
        tornDown->clear();
        return *tornDown;
    }
    return *threadStates;
}

constexpr std::uint32_t kWordSize = 4;
constexpr std::uint32_t kPath260 = 260;
constexpr std::uint32_t kPath261 = 261;
constexpr std::uint32_t kUserIdSize = 20;

Bytes wordBytes(std::uint32_t v) {
    Bytes b(kWordSize);
    osv::win::storeU32(b.data(), v);
    return b;
}

// The driver's bytes laid over the start of the caller's 32-bit word, as a
// driver writing into the caller's memory would leave it.
void mergeWord(std::uint32_t* word, const Bytes& bytes) {
    std::uint8_t b[kWordSize];
    osv::win::storeU32(b, *word);
    std::memcpy(b, bytes.data(), std::min<std::size_t>(bytes.size(), kWordSize));
    *word = osv::win::loadU32(b);
}

// A path in a fixed field: its text up to the terminating zero, never more
// than the field, zero-padded. Reading the caller's text no further than its
// zero keeps a short string from being over-read.
Bytes fixedPath(const char* path, std::uint32_t width) {
    Bytes b(width, 0);
    std::memcpy(b.data(), path, ::strnlen(path, width));
    return b;
}

void copyOut(void* dest, const Bytes& bytes) {
    if (!bytes.empty()) std::memcpy(dest, bytes.data(), bytes.size());
}

}  // namespace

DriverClient::DriverClient(std::shared_ptr<DeviceTransport> transport)
    : id_(nextInstanceId.fetch_add(1)), transport_(std::move(transport)) {}

DriverClient::~DriverClient() {
    std::lock_guard lock(mutex_);
    for (auto& weak : connections_) {
        if (auto c = weak.lock()) {
            std::unique_lock use(c->use, std::try_to_lock);
            if (use.owns_lock()) c->channel.reset();
        }
    }
    if (threadStates) threadStates->erase(id_);
}

DriverClient::ThreadState& DriverClient::threadState() {
    return threadStatesOfThisThread()[id_];
}

int DriverClient::open() {
    std::lock_guard lock(mutex_);
    if (device_) return kSkOk;
    for (std::string_view name : {kDeviceHvvxd, kDeviceOsvsk}) {
        auto channel = transport_->open(name);
        if (!channel) continue;
        device_ = std::string(name);
        ++generation_;
        auto connection = std::make_shared<Connection>();
        connection->channel = std::move(channel);
        std::erase_if(connections_, [](const auto& w) { return w.expired(); });
        connections_.push_back(connection);
        ThreadState& ts = threadState();
        ts.connection = std::move(connection);
        ts.generation = generation_;
        return kSkOk;
    }
    return kSkNoDriver;
}

int DriverClient::close() {
    std::lock_guard lock(mutex_);
    device_.reset();
    ++generation_;
    // This thread is not inside a call, so its own connection can go now.
    threadState().connection.reset();
    return kSkOk;
}

std::shared_ptr<DriverClient::Connection> DriverClient::openConnection(const std::string& device) {
    auto channel = transport_->open(device);
    if (!channel) return nullptr;
    auto connection = std::make_shared<Connection>();
    connection->channel = std::move(channel);
    std::lock_guard lock(mutex_);
    std::erase_if(connections_, [](const auto& w) { return w.expired(); });
    connections_.push_back(connection);
    return connection;
}

DriverClient::Outcome DriverClient::call(Op op, IoRequest request) {
    request.code = controlCode(op);
    // No answer can carry more than the operation's largest record, whatever
    // room the caller offers; and an input larger than it is no record of
    // the operation (a path that long names no file).
    const OperationLimits limits = operationLimits(op);
    request.inRoom = std::min(request.inRoom, limits.in);
    request.outRoom = std::min(request.outRoom, limits.out);
    const bool fits = requestFits(request);
    std::string device;
    std::uint64_t generation = 0;
    {
        int opened = open();
        if (opened != kSkOk) return {opened, {}};
        std::lock_guard lock(mutex_);
        if (!device_) return {kSkNoDriver, {}};  // closed by another thread just now
        device = *device_;
        generation = generation_;
    }
    if (!fits) return {kSkFailed, {}};
    ThreadState& ts = threadState();
    if (!ts.connection || ts.generation != generation) {
        ts.connection = openConnection(device);
        ts.generation = generation;
        if (!ts.connection) {
            // The device is gone: forget the handle, so that the next call
            // looks for the driver afresh and reports 2 while it is missing.
            std::lock_guard lock(mutex_);
            if (generation_ == generation) {
                device_.reset();
                ++generation_;
            }
            return {kSkFailed, {}};
        }
    }
    std::shared_ptr<Connection> connection = ts.connection;
    std::optional<IoReply> reply;
    {
        std::lock_guard use(connection->use);
        if (connection->channel) reply = connection->channel->call(request);
    }
    if (!reply) {
        ts.connection.reset();
        return {kSkFailed, {}};
    }
    // Never more than the caller's buffers hold, whatever the driver says.
    if (reply->in.size() > request.inRoom || reply->out.size() > request.outRoom) return {kSkFailed, {}};
    Outcome outcome;
    outcome.result = reply->ok ? kSkOk : kSkFailed;
    outcome.reply = std::move(*reply);
    return outcome;
}

// --- shapes shared by several operations ------------------------------------

int DriverClient::plain(Op op) {
    return call(op, {}).result;
}

int DriverClient::sendWord(Op op, std::uint32_t value) {
    IoRequest r;
    r.inDeclared = kWordSize;
    r.in = wordBytes(value);
    return call(op, std::move(r)).result;
}

int DriverClient::queryWord(Op op, std::uint32_t* out) {
    if (!out) return open() == kSkOk ? kSkFailed : kSkNoDriver;
    IoRequest r;
    r.outDeclared = kWordSize;
    r.outRoom = kWordSize;
    Outcome o = call(op, std::move(r));
    if (o.result != kSkOk) return o.result;
    mergeWord(out, o.reply.out);
    return o.reply.bytesReturned == kWordSize ? kSkOk : kSkFailed;
}

// Paths "with their text length" go without their terminating zero.
int DriverClient::sendPathText(Op op, const char* path) {
    if (!path) return open() == kSkOk ? kSkFailed : kSkNoDriver;
    IoRequest r;
    const std::size_t n = std::strlen(path);
    r.inDeclared = static_cast<std::uint32_t>(n);
    r.in.assign(path, path + n);
    return call(op, std::move(r)).result;
}

int DriverClient::sendFixedPath(Op op, const char* path, std::uint32_t width) {
    if (!path) return open() == kSkOk ? kSkFailed : kSkNoDriver;
    IoRequest r;
    r.inDeclared = width;
    r.in = fixedPath(path, width);
    return call(op, std::move(r)).result;
}

int DriverClient::pathQueryWord(Op op, const char* path, std::uint32_t width, std::uint32_t* out) {
    if (!path || !out) return open() == kSkOk ? kSkFailed : kSkNoDriver;
    IoRequest r;
    r.inDeclared = width;
    r.in = fixedPath(path, width);
    r.outDeclared = kWordSize;
    r.outRoom = kWordSize;
    Outcome o = call(op, std::move(r));
    if (o.result != kSkOk) return o.result;
    mergeWord(out, o.reply.out);
    return o.reply.bytesReturned == kWordSize ? kSkOk : kSkFailed;
}

int DriverClient::readyFile(Op op, void* request, std::uint32_t room) {
    return receiveBuffer(op, request, room);
}

int DriverClient::sendBuffer(Op op, const void* data, std::uint32_t size) {
    if (!data && size > 0) return open() == kSkOk ? kSkFailed : kSkNoDriver;
    IoRequest r;
    r.inDeclared = size;
    if (size > 0)
        r.in.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    return call(op, std::move(r)).result;
}

// A record the driver reads only the start of: bytes beyond it do not travel.
int DriverClient::sendRecord(Op op, const void* data, std::uint32_t size, std::uint32_t recordSize) {
    if (!data && size > 0) return open() == kSkOk ? kSkFailed : kSkNoDriver;
    IoRequest r;
    r.inDeclared = size;
    const auto* p = static_cast<const std::uint8_t*>(data);
    if (size > 0) r.in.assign(p, p + std::min(size, recordSize));
    return call(op, std::move(r)).result;
}

int DriverClient::receiveBuffer(Op op, void* buffer, std::uint32_t room) {
    if (!buffer && room > 0) return open() == kSkOk ? kSkFailed : kSkNoDriver;
    IoRequest r;
    r.outDeclared = room;
    r.outRoom = room;
    Outcome o = call(op, std::move(r));
    if (o.result == kSkOk) copyOut(buffer, o.reply.out);
    return o.result;
}

// --- the operations -----------------------------------------------------------

int DriverClient::getVersion(std::uint32_t* version) {
    return queryWord(Op::GetVersion, version);
}
int DriverClient::isInitialized(std::uint32_t* flag) {
    return queryWord(Op::IsInitialized, flag);
}

int DriverClient::initialize(std::uint32_t window, std::uint32_t* answer) {
    if (!answer) return open() == kSkOk ? kSkFailed : kSkNoDriver;
    IoRequest r;
    r.inDeclared = kWordSize;
    r.in = wordBytes(window);
    r.outDeclared = kWordSize;
    r.outRoom = kWordSize;
    Outcome o = call(Op::Initialize, std::move(r));
    if (o.result != kSkOk) return o.result;
    // The answer word reaches the caller whatever it says: the agent tells a
    // second agent (7) from other failures by it.
    mergeWord(answer, o.reply.out);
    return o.reply.bytesReturned == kWordSize && *answer == kInitializeConnected ? kSkOk : kSkFailed;
}

int DriverClient::shutdown() {
    return plain(Op::Shutdown);
}
int DriverClient::setFileOverride(const char* path) {
    return sendPathText(Op::SetFileOverride, path);
}
int DriverClient::resetFileOverride(const char* path) {
    return sendPathText(Op::ResetFileOverride, path);
}
int DriverClient::disableKernel() {
    return plain(Op::DisableKernel);
}
int DriverClient::enableKernel() {
    return plain(Op::EnableKernel);
}
int DriverClient::initializeQuivaneFolders() {
    return plain(Op::InitializeQuivaneFolders);
}

int DriverClient::addQuivaneFolder(const void* folderRecord) {
    return sendBuffer(Op::AddQuivaneFolder, folderRecord, kFolderRecordSize);
}

int DriverClient::removeQuivaneFolder(const char* path) {
    return sendPathText(Op::RemoveQuivaneFolder, path);
}
int DriverClient::shutdownQuivaneFolders() {
    return plain(Op::ShutdownQuivaneFolders);
}
int DriverClient::disableProtection(std::uint32_t value) {
    return sendWord(Op::DisableProtection, value);
}
int DriverClient::enableProtection(std::uint32_t value) {
    return sendWord(Op::EnableProtection, value);
}

int DriverClient::getFileStatus(const char* path, std::uint32_t* status) {
    if (!path || !status) return open() == kSkOk ? kSkFailed : kSkNoDriver;
    IoRequest r;
    const std::size_t n = std::strlen(path);
    r.inDeclared = static_cast<std::uint32_t>(n);
    r.in.assign(path, path + n);
    r.outDeclared = kWordSize;
    r.outRoom = kWordSize;
    Outcome o = call(Op::GetFileStatus, std::move(r));
    if (o.result != kSkOk) return o.result;
    mergeWord(status, o.reply.out);
    return o.reply.bytesReturned == kWordSize ? kSkOk : kSkFailed;
}

int DriverClient::daemonCall() {
    return plain(Op::DaemonCall);
}
int DriverClient::disableQuivane() {
    return plain(Op::DisableQuivane);
}
int DriverClient::enableQuivane() {
    return plain(Op::EnableQuivane);
}
int DriverClient::queryQuivane(std::uint32_t* flag) {
    return queryWord(Op::QueryQuivane, flag);
}
int DriverClient::setQuivaneDelay(std::uint32_t seconds) {
    return sendWord(Op::SetQuivaneDelay, seconds);
}
int DriverClient::forceEncryptAll() {
    return plain(Op::ForceEncryptAll);
}
int DriverClient::stopDaemon() {
    return plain(Op::StopDaemon);
}
int DriverClient::queryDaemon(std::uint32_t* flag) {
    return queryWord(Op::QueryDaemon, flag);
}

int DriverClient::querySubst(int drive, char* path) {
    if (!path) return open() == kSkOk ? kSkFailed : kSkNoDriver;
    IoRequest r;
    r.inDeclared = 1;
    r.in = {static_cast<std::uint8_t>(drive & 0xFF)};  // only the low byte goes
    r.outDeclared = kPath260;
    r.outRoom = kPath260;
    Outcome o = call(Op::QuerySubst, std::move(r));
    if (o.result != kSkOk) return o.result;
    copyOut(path, o.reply.out);
    return o.reply.bytesReturned >= 1 ? kSkOk : kSkFailed;
}

int DriverClient::getLFN(const char* path, char* longPath) {
    if (!path || !longPath) return open() == kSkOk ? kSkFailed : kSkNoDriver;
    IoRequest r;
    r.inDeclared = kPath260;
    r.in = fixedPath(path, kPath260);  // copied first: the output may be the same buffer
    r.outDeclared = kPath260;
    r.outRoom = kPath260;
    Outcome o = call(Op::GetLFN, std::move(r));
    if (o.result != kSkOk) return o.result;
    // The caller uses the answer in place as a path: one cut short (no zero
    // within the room) would name another file, so the path stays as it was.
    if (std::find(o.reply.out.begin(), o.reply.out.end(), 0) == o.reply.out.end()) return kSkFailed;
    copyOut(longPath, o.reply.out);
    return kSkOk;
}

int DriverClient::queryActivity(std::uint32_t* activity) {
    return queryWord(Op::QueryActivity, activity);
}

int DriverClient::getBootLockLogon(void* credentials, std::uint32_t* count) {
    if (!credentials) return open() == kSkOk ? kSkFailed : kSkNoDriver;
    IoRequest r;
    r.outDeclared = 0;  // declared room 0; the driver knows the record's size
    r.outRoom = kBootLockLogonSize;
    Outcome o = call(Op::GetBootLockLogon, std::move(r));
    if (o.result == kSkOk) copyOut(credentials, o.reply.out);
    if (count) *count = o.result == kSkOk ? o.reply.bytesReturned : 0;
    return o.result;
}

// The index travels in the input's declared size; the driver writes the
// folder's first path into the input buffer and its second into the output.
int DriverClient::enumQuivaneFolder(std::uint32_t index, char* firstPath, char* secondPath,
                                    std::uint32_t room) {
    if (!firstPath || (!secondPath && room > 0)) return open() == kSkOk ? kSkFailed : kSkNoDriver;
    IoRequest r;
    r.inDeclared = index;
    r.inRoom = kPath261;
    r.outDeclared = room;
    r.outRoom = room;
    Outcome o = call(Op::EnumQuivaneFolder, std::move(r));
    if (o.result == kSkOk) {
        copyOut(firstPath, o.reply.in);
        copyOut(secondPath, o.reply.out);
    }
    return o.result;
}

// The table goes with a declared size of 0; its 2610 bytes travel anyway,
// since the driver reads them whatever the size says.
int DriverClient::setNeverDecryptApps(const void* table) {
    if (!table) return open() == kSkOk ? kSkFailed : kSkNoDriver;
    IoRequest r;
    r.inDeclared = 0;
    const auto* p = static_cast<const std::uint8_t*>(table);
    r.in.assign(p, p + kNeverDecryptTableSize);
    return call(Op::SetNeverDecryptApps, std::move(r)).result;
}

// The table's address and a size of 0: an address means nothing to another
// process, and no format was ever given, so only the call itself goes.
int DriverClient::setNeverEncryptFiles(const void*) {
    return plain(Op::SetNeverEncryptFiles);
}

int DriverClient::queryStatus(std::uint32_t* status) {
    return queryWord(Op::QueryStatus, status);
}
int DriverClient::addFileObject(const char* path) {
    return sendPathText(Op::AddFileObject, path);
}

// The index travels in the output's declared room.
int DriverClient::enumFileObject(char* firstPath, char* secondPath, std::uint32_t index) {
    if (!firstPath || !secondPath) return open() == kSkOk ? kSkFailed : kSkNoDriver;
    IoRequest r;
    r.inDeclared = kPath260;
    r.inRoom = kPath260;
    r.outDeclared = index;
    r.outRoom = kPath260;
    Outcome o = call(Op::EnumFileObject, std::move(r));
    if (o.result == kSkOk) {
        copyOut(firstPath, o.reply.in);
        copyOut(secondPath, o.reply.out);
    }
    return o.result;
}

int DriverClient::disableEncrypt() {
    return plain(Op::DisableEncrypt);
}
int DriverClient::enableEncrypt() {
    return plain(Op::EnableEncrypt);
}
int DriverClient::setCurrentUser(const void* userId) {
    return sendBuffer(Op::SetCurrentUser, userId, kUserIdSize);
}

int DriverClient::readyToCallKVXSAFE(KVXSAFERequest* request, std::uint32_t room) {
    if (!request) return open() == kSkOk ? kSkFailed : kSkNoDriver;
    IoRequest r;
    r.outDeclared = room;
    r.outRoom = static_cast<std::uint32_t>(kMaxStreamMessage);
    Outcome o = call(Op::ReadyToCallKVXSAFE, std::move(r));
    if (o.result != kSkOk) return o.result;
    auto message = StreamMessage::decode(o.reply.out.data(), o.reply.out.size());
    if (!message || message->record.inputLength > message->record.dataLength) return kSkFailed;
    const StreamRecord& rec = message->record;
    // The buffers below are sized by the record: each region stays within
    // what a stream message may carry, whatever the answer says.
    if (rec.labelLength > kMaxStreamRegion || rec.dataLength > kMaxStreamRegion ||
        rec.output > kMaxStreamRegion)
        return kSkFailed;
    const Bytes& payload = message->payload;

    ThreadState& ts = threadState();
    ts.streamHeld = true;
    ts.streamId = message->id;
    ts.streamCode = rec.code;
    ts.label.assign(std::max<std::size_t>(rec.labelLength, kLabelHeaderSize), 0);
    std::copy_n(payload.begin() + rec.labelOffset, rec.labelLength, ts.label.begin());
    ts.data.assign(rec.dataLength + 1, 0);  // the extra zero ends a path text in every case
    std::copy_n(payload.begin() + rec.dataOffset, rec.dataLength, ts.data.begin());
    ts.output.assign(rec.output, 0);

    request->code = rec.code;
    request->reserved1 = 0;
    request->label = ts.label.data();
    request->labelLength = rec.labelLength;
    request->data = ts.data.data();
    request->inputLength = rec.inputLength;
    request->output = ts.output.data();
    request->outputLength = rec.output;
    request->result = rec.result;
    return kSkOk;
}

// The answer is read from this thread's own buffers: the pointers in the
// caller's record are ours, and only the words it changed are taken from it.
int DriverClient::kvxsafeComplete(const KVXSAFERequest* request, std::uint32_t size) {
    if (!request) return open() == kSkOk ? kSkFailed : kSkNoDriver;
    ThreadState& ts = threadState();
    if (!ts.streamHeld) return open() == kSkOk ? kSkFailed : kSkNoDriver;
    StreamMessage answer;
    answer.id = ts.streamId;
    StreamRecord& rec = answer.record;
    rec.code = request->code;
    rec.result = request->result;
    const std::size_t produced = std::min<std::size_t>(request->outputLength, ts.output.size());
    if (ts.streamCode == stream_code::kStart) {
        // The start wrote the label's header image back into the label bytes.
        rec.labelOffset = 0;
        rec.labelLength = static_cast<std::uint32_t>(ts.label.size());
        answer.payload.insert(answer.payload.end(), ts.label.begin(), ts.label.end());
    }
    rec.outputOffset = static_cast<std::uint32_t>(answer.payload.size());
    rec.output = static_cast<std::uint32_t>(produced);
    answer.payload.insert(answer.payload.end(), ts.output.begin(), ts.output.begin() + produced);

    IoRequest r;
    r.inDeclared = size;
    r.in = answer.encode();
    Outcome o = call(Op::KVXSAFEComplete, std::move(r));
    if (o.result == kSkOk) ts.streamHeld = false;
    return o.result;
}

int DriverClient::disableInput() {
    return plain(Op::DisableInput);
}
int DriverClient::enableInput() {
    return plain(Op::EnableInput);
}
int DriverClient::setConfig(std::uint32_t value) {
    return sendWord(Op::SetConfig, value);
}

// The command rides in the output word, where the driver reads it; the four
// bytes the driver writes back land in this copy and are dropped.
int DriverClient::quivaneScan(std::uint32_t window, std::uint32_t command) {
    IoRequest r;
    r.inDeclared = kWordSize;
    r.in = wordBytes(window);
    r.outDeclared = kWordSize;
    r.outRoom = kWordSize;
    r.out = wordBytes(command);
    return call(Op::QuivaneScan, std::move(r)).result;
}

int DriverClient::quivaneScanComplete() {
    return plain(Op::QuivaneScanComplete);
}
int DriverClient::getReloadFlag(std::uint32_t* flag) {
    return queryWord(Op::GetReloadFlag, flag);
}
int DriverClient::setReloadFlag() {
    return plain(Op::SetReloadFlag);
}

int DriverClient::enableFileAutocrypt(const char* path, std::uint32_t* answer) {
    return pathQueryWord(Op::EnableFileAutocrypt, path, kPath261, answer);
}
int DriverClient::disableFileAutocrypt(const char* path, std::uint32_t* answer) {
    return pathQueryWord(Op::DisableFileAutocrypt, path, kPath261, answer);
}
int DriverClient::getFileAutocrypt(const char* path, std::uint32_t* flag) {
    return pathQueryWord(Op::GetFileAutocrypt, path, kPath261, flag);
}

int DriverClient::oldDisableProtection(const char* path) {
    return sendFixedPath(Op::OldDisableProtection, path, kPath261);
}
int DriverClient::oldEnableProtection(const char* path) {
    return sendFixedPath(Op::OldEnableProtection, path, kPath261);
}

int DriverClient::readyToEncrypt(void* request, std::uint32_t room) {
    return readyFile(Op::ReadyToEncrypt, request, room);
}
int DriverClient::readyToDecrypt(void* request, std::uint32_t room) {
    return readyFile(Op::ReadyToDecrypt, request, room);
}
int DriverClient::readyToACL(void* request, std::uint32_t room) {
    return readyFile(Op::ReadyToACL, request, room);
}
int DriverClient::readyToSecureDir(void* request, std::uint32_t room) {
    return readyFile(Op::ReadyToSecureDir, request, room);
}

int DriverClient::encryptComplete(const void* request, std::uint32_t size) {
    return sendRecord(Op::EncryptComplete, request, size, kFileRequestSize);
}
int DriverClient::decryptComplete(const void* request, std::uint32_t size) {
    return sendRecord(Op::DecryptComplete, request, size, kFileRequestSize);
}
int DriverClient::aclComplete(const void* request, std::uint32_t size) {
    return sendRecord(Op::ACLComplete, request, size, kFileRequestSize);
}
int DriverClient::dirComplete(const void* request, std::uint32_t size) {
    return sendRecord(Op::DirComplete, request, size, kFileRequestSize);
}

int DriverClient::setProtectDatabase(const void* data, std::uint32_t size) {
    return sendBuffer(Op::SetProtectDatabase, data, size);
}
int DriverClient::shutdownVantor() {
    return plain(Op::ShutdownVantor);
}
int DriverClient::disableVantor() {
    return plain(Op::DisableVantor);
}
int DriverClient::enableVantor() {
    return plain(Op::EnableVantor);
}
int DriverClient::readyToCallVantor(void* buffer, std::uint32_t room) {
    return receiveBuffer(Op::ReadyToCallVantor, buffer, room);
}
int DriverClient::vantorComplete(const void* buffer, std::uint32_t size) {
    return sendBuffer(Op::VantorComplete, buffer, size);
}
int DriverClient::readyToProtect(void* buffer, std::uint32_t room) {
    return receiveBuffer(Op::ReadyToProtect, buffer, room);
}
int DriverClient::protectComplete(const void* buffer, std::uint32_t size) {
    return sendBuffer(Op::ProtectComplete, buffer, size);
}

DriverClient& processDriverClient() {
    static DriverClient client(makeSocketTransport());
    return client;
}

}  // namespace osv::driver
