/*
 * Pins the byte layouts of the driver's records and messages, and the numbering of its control
 * codes. The layout tests encode a record with known values, check single bytes at offsets written
 * out as numbers, and then decode it again; the round trip alone would also pass if both
 * directions shared a wrong offset. Damaged input is tried as well: decoding a buffer that is
 * short, lacks a closing zero or points outside itself gives an empty result, while storing text
 * that is too long throws. The tests share no state, only the small text reader below.
 */
#include "platform/driver/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/driver/protocol.h"
#include "platform/win/byte_order.h"

namespace osv::driver {
namespace {

// Reads up to the first zero byte and knows no field width, so it needs a zero somewhere after the
// offset. Bytes behind that zero go unseen, which is why the padding is checked separately.
std::string textAt(const Bytes& b, std::size_t offset) {
    return std::string(reinterpret_cast<const char*>(b.data() + offset));
}

TEST(FileRequest, FieldsLieAtTheirOffsets) {
    FileRequest r;
    // Eight different bytes make the order visible: the lowest, 0x01, must come first, so byte i
    // holds i + 1.
    r.driverWords = 0x0807060504030201ULL;
    r.firstPath = "/data/report.txt";
    r.secondPath = "/data/second";
    r.folderOperation = 0x1122;
    r.accessOperation = 5;
    r.status = 3;
    r.autoEncryptOff = 0xA1B2C3D4;
    r.flags = kFlagOemPaths;
    Bytes b = r.encode();

    // The fields add up to this size: 8 bytes of driver words, the first path up to 530, 265 bytes
    // of second path up to 795, three 16-bit words up to 801, a 32-bit word up to 805, an unused
    // word, the flags at 807 and seven zero bytes. Several numbers lie at odd offsets, so they are
    // loaded bytewise or through the helpers.
    ASSERT_EQ(b.size(), 815u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(b[i], i + 1) << i;
    EXPECT_EQ(textAt(b, 8), "/data/report.txt");
    EXPECT_EQ(textAt(b, 530), "/data/second");
    EXPECT_EQ(b[795], 0x22);
    EXPECT_EQ(b[796], 0x11);
    EXPECT_EQ(osv::win::loadU16(&b[797]), 5);
    EXPECT_EQ(osv::win::loadU16(&b[799]), 3);
    EXPECT_EQ(osv::win::loadU32(&b[801]), 0xA1B2C3D4u);
    EXPECT_EQ(b[807], 1);
    // Unused words and the room after each path stay zero.
    EXPECT_EQ(osv::win::loadU16(&b[805]), 0);
    for (std::size_t i = 808; i < 815; ++i) EXPECT_EQ(b[i], 0) << i;
    // The path is 16 characters long, so this covers bytes 24 to 529. ASSERT ends the test at the
    // first stray byte instead of reporting hundreds.
    for (std::size_t i = 8 + r.firstPath.size(); i < 530; ++i) ASSERT_EQ(b[i], 0) << i;

    auto back = FileRequest::decode(b.data(), b.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->driverWords, r.driverWords);
    EXPECT_EQ(back->firstPath, r.firstPath);
    EXPECT_EQ(back->secondPath, r.secondPath);
    EXPECT_EQ(back->folderOperation, r.folderOperation);
    EXPECT_EQ(back->accessOperation, r.accessOperation);
    EXPECT_EQ(back->status, r.status);
    EXPECT_EQ(back->autoEncryptOff, r.autoEncryptOff);
    EXPECT_EQ(back->flags, r.flags);
}

TEST(FileRequest, AgentAppendedNameAndShortBuffers) {
    // The agent may write a longer path into the first field's spare room.
    Bytes b(815, 0);
    // 400 characters from offset 8 end at 408, well before the second path at 530, and the zeroed
    // buffer supplies the closing zero.
    std::string longPath(400, 'a');
    std::memcpy(&b[8], longPath.data(), longPath.size());
    EXPECT_EQ(FileRequest::decode(b.data(), b.size())->firstPath, longPath);
    EXPECT_FALSE(FileRequest::decode(b.data(), 814));

    FileRequest r;
    // The second path has 265 bytes, one of them for the closing zero: 264 characters fit and 265
    // do not.
    r.secondPath = std::string(265, 'x');
    EXPECT_THROW(r.encode(), std::length_error);
    r.secondPath = std::string(264, 'x');
    EXPECT_NO_THROW(r.encode());
}

TEST(FolderRecord, LayoutAndPaths) {
    FolderRecord f;
    f.firstPath = "/home/ann/Secret";
    f.secondPath = "/home/ann/SECRET~1";
    Bytes b = f.encode();
    // Three 16-bit words and two path fields of 261 bytes: 6 + 261 + 261 = 528. The second word
    // repeats this size inside the record, and the second path starts at 6 + 261 = 267.
    ASSERT_EQ(b.size(), 528u);
    EXPECT_EQ(osv::win::loadU16(&b[0]), 1);
    EXPECT_EQ(osv::win::loadU16(&b[2]), 528);
    EXPECT_EQ(osv::win::loadU16(&b[4]), 0);
    EXPECT_EQ(textAt(b, 6), f.firstPath);
    EXPECT_EQ(textAt(b, 267), f.secondPath);
    auto back = FolderRecord::decode(b.data(), b.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->firstPath, f.firstPath);
    EXPECT_EQ(back->secondPath, f.secondPath);
    EXPECT_FALSE(FolderRecord::decode(b.data(), 527));
}

TEST(BootLockLogon, FieldsAreZeroTerminatedAndBounded) {
    BootLockLogon c;
    c.set("ann", "s3cret", true);
    // This must refer to the record's own storage, because the checks after the later set and
    // clear calls read through it without asking again.
    const auto& b = c.bytes();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[0])), "ann");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[128])), "s3cret");
    EXPECT_EQ(osv::win::loadU32(&b[256]), 1u);
    EXPECT_EQ(c.name(), "ann");
    EXPECT_TRUE(c.oneTimeResponse());

    // Name and password have 128 bytes each, so 127 characters is the longest text that leaves
    // room for its zero, at bytes 127 and 255.
    EXPECT_THROW(c.set(std::string(128, 'n'), "p", false), std::length_error);
    EXPECT_NO_THROW(c.set(std::string(127, 'n'), std::string(127, 'p'), false));
    EXPECT_EQ(b[127], 0);
    EXPECT_EQ(b[255], 0);
    c.clear();
    for (auto x : b) ASSERT_EQ(x, 0);

    // Empty views without an address (a name with nothing on standard
    // input): the fields stay zero, the rest is set.
    c.set("ann", "s3cret", false);
    // The call before left a name and a password in the fields, so the loop also shows that
    // setting empty text wipes the old one.
    c.set(std::string_view(), std::string_view(), true);
    for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(b[i], 0) << i;
    EXPECT_TRUE(c.oneTimeResponse());
}

// Slot i starts at i * 261, so the last one starts at 2349 and ends at 2610. Unused slots keep
// their place and read as empty text.
TEST(NeverDecryptTable, TenSlotsOf261Bytes) {
    NeverDecryptTable t;
    t.programs[0] = "NOTEPAD.EXE";
    t.programs[9] = "last";
    Bytes b = t.encode();
    ASSERT_EQ(b.size(), 2610u);
    EXPECT_EQ(textAt(b, 0), "NOTEPAD.EXE");
    EXPECT_EQ(textAt(b, 261), "");
    EXPECT_EQ(textAt(b, 9 * 261), "last");
    auto back = NeverDecryptTable::decode(b.data(), b.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->programs, t.programs);
    EXPECT_FALSE(NeverDecryptTable::decode(b.data(), 2609));
}

TEST(StreamMessage, RecordLayoutAndRegionChecks) {
    StreamMessage m;
    m.id = 42;
    m.record.code = stream_code::kDecryptPiece;
    m.record.dataLength = 3;
    // The label takes payload bytes 0 and 1 and the input bytes 2 to 4. The input ends exactly at
    // the payload's length, 2 + 3 = 5, which must still be accepted.
    m.record.labelOffset = 0;
    m.record.labelLength = 2;
    m.record.dataOffset = 2;
    m.record.inputLength = 3;
    m.record.output = 4096;
    m.record.result = 12;
    m.payload = {1, 2, 3, 4, 5};
    Bytes b = m.encode();
    // An 8-byte id, the 34-byte record and then the payload; offsets from rec below count from the
    // start of the record.
    ASSERT_EQ(b.size(), 8 + 34 + 5u);
    const std::uint8_t* rec = b.data() + 8;
    EXPECT_EQ(osv::win::loadU32(rec + 0), 1002u);
    EXPECT_EQ(osv::win::loadU32(rec + 4), 3u);
    EXPECT_EQ(osv::win::loadU32(rec + 12), 2u);
    EXPECT_EQ(osv::win::loadU32(rec + 16), 2u);
    EXPECT_EQ(osv::win::loadU32(rec + 20), 3u);
    EXPECT_EQ(osv::win::loadU32(rec + 28), 4096u);
    EXPECT_EQ(osv::win::loadU16(rec + 32), 12);

    auto back = StreamMessage::decode(b.data(), b.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, 42u);
    EXPECT_EQ(back->payload, m.payload);

    // Regions that reach past the payload are refused, overflow included.
    for (std::uint32_t bad : {4u, 0xFFFFFFFFu}) {
        // With an input of 3 bytes, offset 4 ends at 7, past the 5 bytes of payload. Offset
        // 0xFFFFFFFF plus 3 wraps to 2 in 32 bits and would look valid if the sum were not
        // guarded.
        StreamMessage x = m;
        x.record.dataOffset = bad;
        Bytes e = x.encode();
        EXPECT_FALSE(StreamMessage::decode(e.data(), e.size())) << bad;
    }
    // One byte short of the id and the record, so there is no complete record to read.
    EXPECT_FALSE(StreamMessage::decode(b.data(), 8 + 33));
}

// A path field filled to its end has no zero: such a record could not be
// written back (the agent hands file requests back), so it is refused.
TEST(Records, PathFieldsWithoutTheirZeroAreRefused) {
    struct Field {
        const char* name;
        std::size_t recordSize;
        std::size_t offset;
        std::size_t width;
    };
    const Field fields[] = {
        {"file request, first path", kFileRequestSize, file_request::kFirstPath,
         file_request::kFirstPathWidth},
        {"file request, second path", kFileRequestSize, file_request::kSecondPath,
         file_request::kSecondPathWidth},
        {"folder record, first path", kFolderRecordSize, 6, 261},
        {"folder record, second path", kFolderRecordSize, 267, 261},
        {"never-decrypt table, first slot", kNeverDecryptTableSize, 0, kNeverDecryptSlotWidth},
        {"never-decrypt table, last slot", kNeverDecryptTableSize, 9 * kNeverDecryptSlotWidth,
         kNeverDecryptSlotWidth},
    };
    // Chooses the decoder by record size alone, which works because the three sizes differ; a new
    // record type needs its own branch, or it falls through to the never-decrypt table.
    auto decodes = [](std::size_t recordSize, const Bytes& b) {
        if (recordSize == kFileRequestSize) return FileRequest::decode(b.data(), b.size()).has_value();
        if (recordSize == kFolderRecordSize) return FolderRecord::decode(b.data(), b.size()).has_value();
        return NeverDecryptTable::decode(b.data(), b.size()).has_value();
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        Bytes b(f.recordSize, 0);
        // A folder record carries its version word and size in front, so it starts from an encoded
        // empty record; that way the path field is the only thing the test varies.
        if (f.recordSize == kFolderRecordSize) b = FolderRecord{}.encode();
        // Fills all but the last byte: in a field of 261 bytes, 260 letters and the zero.
        // Overwriting that last byte below is then the one change that turns acceptance into
        // refusal.
        std::memset(&b[f.offset], 'a', f.width - 1);
        EXPECT_TRUE(decodes(f.recordSize, b)) << "the longest text with its zero";
        b[f.offset + f.width - 1] = 'a';
        EXPECT_FALSE(decodes(f.recordSize, b)) << "no zero in the field";
    }
}

TEST(Records, TextFieldOfWidthZeroReadsAsEmpty) {
    // An empty input buffer may have no address at all.
    EXPECT_EQ(readTextField(nullptr, 0), "");
    // There is no zero in this array, so the width alone has to stop the reading.
    const std::uint8_t full[3] = {'a', 'b', 'c'};
    EXPECT_EQ(readTextField(full, 3), "abc");
    EXPECT_EQ(readTextField(full, 2), "ab");
}

// A code is 0xA6400000 plus four times the operation's number: number 1 gives 0xA6400004, and 66
// gives 0xA6400108 because 4 * 66 is 0x108.
TEST(ControlCodes, OneFunctionEachFourApart) {
    EXPECT_EQ(controlCode(Op::GetVersion), 0xA6400004u);
    EXPECT_EQ(controlCode(Op::ProtectComplete), 0xA6400108u);
    // The cast relies on the operations being numbered from 1 without gaps; a hole in the
    // numbering would fail here.
    for (unsigned n = 1; n <= kOperationCount; ++n) {
        auto op = static_cast<Op>(n);
        EXPECT_EQ(opFromControlCode(controlCode(op)), op);
        EXPECT_EQ(opFunctionName(op).substr(0, 2), "SK");
    }
    EXPECT_EQ(opFunctionName(Op::ReadyToDecrypt), "SKReadyToDecrypt");
    EXPECT_EQ(opFunctionName(Op::QuivaneScanComplete), "SKQuivaneScanComplete");
    // In turn: number 0, number 67 just past the last operation, a code that is no multiple of
    // four, and a valid low half under a different high half.
    for (std::uint32_t bad : {0xA6400000u, 0xA640010Cu, 0xA6400006u, 0xA6410004u})
        EXPECT_FALSE(opFromControlCode(bad)) << std::hex << bad;
}

TEST(IoMessages, RoundTripAndRejectDamage) {
    IoRequest q;
    q.code = controlCode(Op::EnumQuivaneFolder);
    // The declared size is 7 while two bytes are carried: sizes the caller states travel as plain
    // numbers, and decoding does not hold them against the bytes.
    q.inDeclared = 7;
    q.outDeclared = 261;
    q.inRoom = 261;
    q.outRoom = 261;
    q.in = {9, 8};
    Bytes b = q.encode();
    auto back = IoRequest::decode(b.data(), b.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->inDeclared, 7u);
    EXPECT_EQ(back->inRoom, 261u);
    EXPECT_EQ(back->in, q.in);
    // The message has to fill its buffer exactly; one byte missing and one byte extra are both
    // refused.
    EXPECT_FALSE(IoRequest::decode(b.data(), b.size() - 1));
    b.push_back(0);
    EXPECT_FALSE(IoRequest::decode(b.data(), b.size()));

    IoReply a;
    a.ok = true;
    a.bytesReturned = 4;
    a.out = {1, 0, 0, 0};
    Bytes c = a.encode();
    auto ra = IoReply::decode(c.data(), c.size());
    ASSERT_TRUE(ra);
    EXPECT_TRUE(ra->ok);
    EXPECT_EQ(ra->out, a.out);
    // A request is never taken for a reply.
    Bytes req = q.encode();
    EXPECT_FALSE(IoReply::decode(req.data(), req.size()));
}

}  // namespace
}  // namespace osv::driver
