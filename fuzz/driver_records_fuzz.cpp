// The driver's records and wire messages as a peer may send them: an agent's
// answer, a folder registration, the never-decrypt table, a stream answer, a
// control call or its reply. What decodes must encode again and decode to the
// same values; the wire messages, whose every byte means something, must come
// back byte for byte.
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "fuzz/fuzz_support.h"
#include "platform/driver/protocol.h"
#include "platform/driver/records.h"

using namespace osv::driver;

namespace {

// A path field filled to its end decodes without a terminating zero, and
// such a path cannot be written into the field again.
bool fullField(const std::string& text, std::size_t width) {
    return text.size() >= width;
}

template <class Encode>
Bytes encodeOrStop(Encode encode) {
    try {
        return encode();
    } catch (const std::length_error& e) {
        std::fprintf(stderr, "a decoded record cannot be encoded again: %s\n", e.what());
        std::abort();
    }
}

void fileRequest(const std::uint8_t* data, std::size_t size) {
    const auto r = FileRequest::decode(data, size);
    OSV_FUZZ_CHECK(!r || size >= kFileRequestSize);
    if (!r) return;
    // A path field without its zero is refused when read, so what was read can be written again.
    OSV_FUZZ_CHECK(!fullField(r->firstPath, file_request::kFirstPathWidth) &&
                   !fullField(r->secondPath, file_request::kSecondPathWidth));
    const Bytes bytes = encodeOrStop([&] { return r->encode(); });
    const auto again = FileRequest::decode(bytes.data(), bytes.size());
    OSV_FUZZ_CHECK(again && again->driverWords == r->driverWords && again->firstPath == r->firstPath &&
                   again->secondPath == r->secondPath && again->folderOperation == r->folderOperation &&
                   again->accessOperation == r->accessOperation && again->status == r->status &&
                   again->autoEncryptOff == r->autoEncryptOff && again->flags == r->flags);
}

void folderRecord(const std::uint8_t* data, std::size_t size) {
    const auto r = FolderRecord::decode(data, size);
    OSV_FUZZ_CHECK(!r || size >= kFolderRecordSize);
    if (!r) return;
    OSV_FUZZ_CHECK(!fullField(r->firstPath, 261) && !fullField(r->secondPath, 261));
    const Bytes bytes = encodeOrStop([&] { return r->encode(); });
    const auto again = FolderRecord::decode(bytes.data(), bytes.size());
    OSV_FUZZ_CHECK(again && again->kind == r->kind && again->size == r->size &&
                   again->reserved == r->reserved && again->firstPath == r->firstPath &&
                   again->secondPath == r->secondPath);
}

void neverDecryptTable(const std::uint8_t* data, std::size_t size) {
    const auto t = NeverDecryptTable::decode(data, size);
    OSV_FUZZ_CHECK(!t || size >= kNeverDecryptTableSize);
    if (!t) return;
    for (const auto& p : t->programs) OSV_FUZZ_CHECK(!fullField(p, kNeverDecryptSlotWidth));
    const Bytes bytes = encodeOrStop([&] { return t->encode(); });
    const auto again = NeverDecryptTable::decode(bytes.data(), bytes.size());
    OSV_FUZZ_CHECK(again && again->programs == t->programs);
}

void streamMessage(const std::uint8_t* data, std::size_t size) {
    const auto m = StreamMessage::decode(data, size);
    if (!m) return;
    // Every region the record names lies inside the bytes that came with it.
    const std::uint64_t n = m->payload.size();
    OSV_FUZZ_CHECK(std::uint64_t{m->record.labelOffset} + m->record.labelLength <= n);
    OSV_FUZZ_CHECK(std::uint64_t{m->record.dataOffset} + m->record.dataLength <= n);
    const Bytes bytes = m->encode();
    OSV_FUZZ_CHECK(bytes.size() == size && std::memcmp(bytes.data(), data, size) == 0);
}

void ioMessages(const std::uint8_t* data, std::size_t size) {
    if (const auto q = IoRequest::decode(data, size)) {
        const Bytes bytes = q->encode();
        OSV_FUZZ_CHECK(bytes.size() == size && std::memcmp(bytes.data(), data, size) == 0);
        opFromControlCode(q->code);
    }
    if (const auto a = IoReply::decode(data, size)) {
        const Bytes bytes = a->encode();
        const auto again = IoReply::decode(bytes.data(), bytes.size());
        OSV_FUZZ_CHECK(again && again->ok == a->ok && again->bytesReturned == a->bytesReturned &&
                       again->in == a->in && again->out == a->out);
    }
}

void bootLockLogon(const std::uint8_t* data, std::size_t size) {
    BootLockLogon logon;
    OSV_FUZZ_CHECK(logon.assign(data, size) == (size >= kBootLockLogonSize));
    OSV_FUZZ_CHECK(logon.name().size() <= kBootLockFieldWidth);
    logon.oneTimeResponse();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte says which record the rest is read as.
    if (size == 0) return 0;
    const std::uint8_t kind = data[0];
    ++data;
    --size;
    switch (kind % 6) {
        case 0:
            fileRequest(data, size);
            break;
        case 1:
            folderRecord(data, size);
            break;
        case 2:
            neverDecryptTable(data, size);
            break;
        case 3:
            streamMessage(data, size);
            break;
        case 4:
            ioMessages(data, size);
            break;
        default:
            bootLockLogon(data, size);
            break;
    }
    return 0;
}
