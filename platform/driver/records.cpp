/*
 * Converts the driver's records between structs and bytes at fixed offsets. Text passes through
 * writeTextField and readTextField; the decoders that return path or program texts first ask
 * fieldHoldsText, so what they return fits its field when encoded again. Input shorter than its
 * record is refused by the functions that take a size. Bytes past a fixed-size record are ignored,
 * while those past a stream record become the payload its offsets point into. An offset or width
 * changed in an encoder must change in its decoder too.
 */
#include "platform/driver/records.h"

#include <cstring>
#include <stdexcept>

#include "platform/win/byte_order.h"

namespace osv::driver {

void writeTextField(std::uint8_t* field, std::size_t width, std::string_view text) {
    // Equal length is refused as well, to keep a byte for the zero: a 261-byte field takes at most
    // 260 bytes of text. The test comes first, so a refused text leaves the field as it was.
    if (text.size() >= width) throw std::length_error("text does not fit its record field");
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), text.size());
}

std::string readTextField(const std::uint8_t* field, std::size_t width) {
    if (width == 0) return {};  // an empty buffer may come without an address
    const void* nul = std::memchr(field, 0, width);
    std::size_t n = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - field) : width;
    return std::string(reinterpret_cast<const char*>(field), n);
}

bool fieldHoldsText(const std::uint8_t* field, std::size_t width) {
    return width > 0 && std::memchr(field, 0, width) != nullptr;
}

// --- file request ----------------------------------------------------------

void FileRequest::encodeTo(std::uint8_t* out) const {
    using namespace file_request;
    // No field covers bytes 805, 806 and 808 to 814; without this they would carry whatever the
    // caller's buffer held before.
    std::memset(out, 0, kFileRequestSize);
    osv::win::storeU64(out + kDriverWords, driverWords);
    writeTextField(out + kFirstPath, kFirstPathWidth, firstPath);
    writeTextField(out + kSecondPath, kSecondPathWidth, secondPath);
    // The number fields from here to kAutoEncryptOff lie at odd offsets (795, 797, 799, 801), so
    // they are stored through the byte-order functions and not through a cast pointer.
    osv::win::storeU16(out + kFolderOperation, folderOperation);
    osv::win::storeU16(out + kAccessOperation, accessOperation);
    osv::win::storeU16(out + kStatus, status);
    osv::win::storeU32(out + kAutoEncryptOff, autoEncryptOff);
    out[kFlags] = flags;
}

Bytes FileRequest::encode() const {
    Bytes out(kFileRequestSize);
    encodeTo(out.data());
    return out;
}

std::optional<FileRequest> FileRequest::decode(const std::uint8_t* data, std::size_t size) {
    using namespace file_request;
    if (size < kFileRequestSize) return std::nullopt;
    if (!fieldHoldsText(data + kFirstPath, kFirstPathWidth) ||
        !fieldHoldsText(data + kSecondPath, kSecondPathWidth))
        return std::nullopt;
    FileRequest r;
    r.driverWords = osv::win::loadU64(data + kDriverWords);
    r.firstPath = readTextField(data + kFirstPath, kFirstPathWidth);
    r.secondPath = readTextField(data + kSecondPath, kSecondPathWidth);
    r.folderOperation = osv::win::loadU16(data + kFolderOperation);
    r.accessOperation = osv::win::loadU16(data + kAccessOperation);
    r.status = osv::win::loadU16(data + kStatus);
    r.autoEncryptOff = osv::win::loadU32(data + kAutoEncryptOff);
    r.flags = data[kFlags];
    return r;
}

// --- stream request --------------------------------------------------------

void StreamRecord::encodeTo(std::uint8_t* out) const {
    // These fields fill all 34 bytes without a gap (the last is two bytes at 32), so the record
    // needs no clearing first.
    osv::win::storeU32(out + 0, code);
    osv::win::storeU32(out + 4, dataLength);
    osv::win::storeU32(out + 8, labelOffset);
    osv::win::storeU32(out + 12, labelLength);
    osv::win::storeU32(out + 16, dataOffset);
    osv::win::storeU32(out + 20, inputLength);
    osv::win::storeU32(out + 24, outputOffset);
    osv::win::storeU32(out + 28, output);
    osv::win::storeU16(out + 32, result);
}

// Takes no size: the caller must make sure that kStreamRecordSize bytes can be read.
StreamRecord StreamRecord::decode(const std::uint8_t* in) {
    StreamRecord r;
    r.code = osv::win::loadU32(in + 0);
    r.dataLength = osv::win::loadU32(in + 4);
    r.labelOffset = osv::win::loadU32(in + 8);
    r.labelLength = osv::win::loadU32(in + 12);
    r.dataOffset = osv::win::loadU32(in + 16);
    r.inputLength = osv::win::loadU32(in + 20);
    r.outputOffset = osv::win::loadU32(in + 24);
    r.output = osv::win::loadU32(in + 28);
    r.result = osv::win::loadU16(in + 32);
    return r;
}

Bytes StreamMessage::encode() const {
    // The record's offsets count from the start of the payload, not of the message: offset 0 is
    // message byte 8 + 34 = 42.
    Bytes out(8 + kStreamRecordSize + payload.size());
    osv::win::storeU64(out.data(), id);
    record.encodeTo(out.data() + 8);
    // An empty payload may have no address, which memcpy must not be given even for zero bytes.
    if (!payload.empty()) std::memcpy(out.data() + 8 + kStreamRecordSize, payload.data(), payload.size());
    return out;
}

namespace {
// Comparing with size - offset avoids a sum that could wrap, and the first test keeps that
// subtraction from going below zero. In 100 bytes, offset 90 with length 10 fits and length 11
// does not; offset 100 fits only with length 0.
bool regionFits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}
}  // namespace

std::optional<StreamMessage> StreamMessage::decode(const std::uint8_t* data, std::size_t size) {
    if (size < 8 + kStreamRecordSize) return std::nullopt;
    StreamMessage m;
    m.id = osv::win::loadU64(data);
    m.record = StreamRecord::decode(data + 8);
    m.payload.assign(data + 8 + kStreamRecordSize, data + size);
    const auto n = m.payload.size();
    const auto& r = m.record;
    // The output words are not part of this test: on delivery `output` tells how much room there
    // is, not how many bytes the payload carries.
    if (!regionFits(r.labelOffset, r.labelLength, n) || !regionFits(r.dataOffset, r.dataLength, n))
        return std::nullopt;
    return m;
}

// --- folder record ---------------------------------------------------------

Bytes FolderRecord::encode() const {
    Bytes out(kFolderRecordSize);
    osv::win::storeU16(out.data() + 0, kind);
    osv::win::storeU16(out.data() + 2, size);
    osv::win::storeU16(out.data() + 4, reserved);
    // The two paths fill the rest of the record exactly: 6 + 261 = 267 and 267 + 261 = 528.
    writeTextField(out.data() + 6, 261, firstPath);
    writeTextField(out.data() + 267, 261, secondPath);
    return out;
}

std::optional<FolderRecord> FolderRecord::decode(const std::uint8_t* data, std::size_t size) {
    if (size < kFolderRecordSize) return std::nullopt;
    if (!fieldHoldsText(data + 6, 261) || !fieldHoldsText(data + 267, 261)) return std::nullopt;
    FolderRecord r;
    // The kind and size words are returned as sent; the length test above goes by
    // kFolderRecordSize, not by the size word.
    r.kind = osv::win::loadU16(data + 0);
    r.size = osv::win::loadU16(data + 2);
    r.reserved = osv::win::loadU16(data + 4);
    r.firstPath = readTextField(data + 6, 261);
    r.secondPath = readTextField(data + 267, 261);
    return r;
}

// --- boot-lock credentials -------------------------------------------------

void BootLockLogon::set(std::string_view name, std::string_view password, bool oneTimeResponse) {
    // Both lengths are tested before the wipe, so a refused call leaves the earlier credentials in
    // place.
    if (name.size() >= kBootLockFieldWidth || password.size() >= kBootLockFieldWidth)
        throw std::length_error("boot-lock name or password too long");
    // The copies below write no terminating zeros and rely on this wipe for them. It also removes
    // the tail of a longer name or password set earlier.
    clear();
    // An empty view may carry no address at all, which memcpy must never get.
    if (!name.empty()) std::memcpy(bytes_.data(), name.data(), name.size());
    if (!password.empty()) std::memcpy(bytes_.data() + kBootLockFieldWidth, password.data(), password.size());
    // The flag takes the last four bytes, 256 to 259, after the two 128-byte fields.
    osv::win::storeU32(bytes_.data() + 2 * kBootLockFieldWidth, oneTimeResponse ? 1 : 0);
}

bool BootLockLogon::assign(const std::uint8_t* data, std::size_t size) {
    if (size < kBootLockLogonSize) return false;
    std::memcpy(bytes_.data(), data, kBootLockLogonSize);
    return true;
}

// assign takes bytes without looking for zeros, so the name field may be full; the read then ends
// after 128 bytes and does not run into the password.
std::string BootLockLogon::name() const {
    return readTextField(bytes_.data(), kBootLockFieldWidth);
}

bool BootLockLogon::oneTimeResponse() const {
    return osv::win::loadU32(bytes_.data() + 2 * kBootLockFieldWidth) != 0;
}

// --- never-decrypt table ---------------------------------------------------

Bytes NeverDecryptTable::encode() const {
    // Slot i starts at i * 261, so slot 2 is at 522 and slot 9 ends at 2610. Empty programs keep
    // their slot, and decode gives each text back at the same index.
    Bytes out(kNeverDecryptTableSize);
    for (std::size_t i = 0; i < kNeverDecryptSlots; ++i)
        writeTextField(out.data() + i * kNeverDecryptSlotWidth, kNeverDecryptSlotWidth, programs[i]);
    return out;
}

std::optional<NeverDecryptTable> NeverDecryptTable::decode(const std::uint8_t* data, std::size_t size) {
    if (size < kNeverDecryptTableSize) return std::nullopt;
    // One slot without a zero refuses the whole table. An unused slot passes, since its first byte
    // is already a zero.
    for (std::size_t i = 0; i < kNeverDecryptSlots; ++i)
        if (!fieldHoldsText(data + i * kNeverDecryptSlotWidth, kNeverDecryptSlotWidth)) return std::nullopt;
    NeverDecryptTable t;
    for (std::size_t i = 0; i < kNeverDecryptSlots; ++i)
        t.programs[i] = readTextField(data + i * kNeverDecryptSlotWidth, kNeverDecryptSlotWidth);
    return t;
}

}  // namespace osv::driver
