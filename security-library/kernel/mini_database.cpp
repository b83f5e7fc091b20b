/*
 * Keeps one short record per user and a fixed block of logon texts in a file, on top of the slots,
 * index and signatures of CKVXDatabase. A user object is turned into bytes, checked against its
 * own area lengths, signed and stored in the slot found by name; reading takes the same path
 * backwards. The fixed block is a copy of configuration texts, so changes go to the configuration
 * database first and are then copied here. The rewrite also changes full user records in the user
 * database and has to undo them itself when it fails.
 */
#include "security-library/kernel/mini_database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/win/text.h"
#include "security-library/core/library_strings.h"
#include "security-library/core/status.h"
#include "security-library/kernel/config_database.h"
#include "security-library/kernel/database_classes.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/user_database.h"
#include "security-library/kernel/user_operations.h"
#include "security-library/kernel/user_record_fields.h"
#include "security-library/kernel/user_records.h"

namespace kvx = osv::kvx;
namespace win = osv::win;

CKVXDBMini::CKVXDBMini(CKVXKernel& kernel) : CKVXDatabase(kernel, kvx::kMiniDatabase) {}

// The base destructor cannot pad the file any more: close while this class
// still exists.
CKVXDBMini::~CKVXDBMini() {
    if (IsOpen()) Close(nullptr);
}

int CKVXDBMini::PutMini(const CKVXUSER& user) {
    return putMiniRecord(kvx::WriteMiniRecord(user));
}

void CKVXDBMini::CheckMini(const CKVXUSER& user) {
    const kvx::SecureBytes data = kvx::WriteMiniRecord(user);
    kvx::checkMiniRecordData(data);
    // Read access is enough: buildRecord works in memory, and storeRecord, which would write, is
    // not called.
    Access access(*this, Mode::Read);
    buildRecord(data);
}

int CKVXDBMini::GetMini(CKVXUSER& user, tdKVXVALIDATE* status, int verify) {
    return kvx::guardExport(status, [&] {
        kvx::SecureBytes data;
        tdKVXVALIDATE local{};
        // The inner failure is thrown again so that the outer guard fills the caller's status. The
        // user object is untouched until the record has been fetched.
        if (!getMiniRecord(user.Name.Get(), data, &local, verify)) kvx::raise(local.code, local.reason);
        kvx::ReadMiniRecord(user, data);
        return 1;
    });
}

int CKVXDBMini::putMiniRecord(std::span<const std::uint8_t> data) {
    // Comes before the file is opened for writing, and before the name is cut out of the data at a
    // fixed offset below.
    kvx::checkMiniRecordData(data);
    Access access(*this, Mode::Write);
    requireOpen();
    buildRecord(data);
    std::uint32_t offset = 0;
    // In upper case because MakeIndexEntry puts names into the index that way; "Smith" and "SMITH"
    // are the same record.
    const std::string name = win::toUpper(win::readField(data.subspan(kvx::kMiniRecordNameAt, 100)));
    const bool found = FindByName(name, offset);
    // Writes the record buildRecord left in this object's buffer. The offset means something only
    // when found is true; otherwise the record is stored as a new one.
    return storeRecord(found, offset);
}

int CKVXDBMini::getMiniRecord(std::string_view name, kvx::SecureBytes& data, tdKVXVALIDATE* status,
                              int verify) {
    return kvx::guardExport(status, [&] {
        Access access(*this, Mode::Read);
        std::uint32_t offset = 0;
        if (!FindByName(name, offset)) kvx::raise(kvx::kNotFound);
        const auto slot = readLiveSlot(offset);
        // The signature is checked on the slot as it was read, before convertRecordBuffer brings
        // the buffer into the current form.
        if (verify && !VerifyRecord(slot, 0, nullptr)) kvx::raise(kvx::kBadSignature);
        convertRecordBuffer();
        const auto bytes = recordData();
        // Copied out while the access is still held, since the buffer belongs to this object and
        // the next record operation uses it again.
        data.assign(bytes.begin(), bytes.end());
        return 1;
    });
}

int CKVXDBMini::RefreshFixedBlock() {
    try {
        Access access(*this, Mode::Write);
        requireOpen();
        KVXMiniFixedBlock block;
        win::copyToField(std::span<std::uint8_t>(block.title),
                         kvx::libraryStrings().load(kvx::kMiniTitleString));
        // Pointers in the order of the text numbers, so text n goes to entry n - 1001: text 1003
        // fills the third field.
        std::array<std::uint8_t, 256>* texts[] = {&block.text1001, &block.text1002, &block.text1003,
                                                  &block.text1004, &block.text1005, &block.text1006};
        CKVXDBConfig* config = kernel().ConfigDb.get();
        for (std::uint16_t n = kvx::kFirstLogonText; n <= kvx::kLastLogonText; ++n) {
            // A fresh string each round: a text that is missing, or no configuration database at
            // all, gives an empty field and not the previous text again.
            std::string text;
            if (config) config->GetText(text, n);
            win::copyToField(std::span<std::uint8_t>(*texts[n - kvx::kFirstLogonText]), text);
        }
        std::string lastUser;
        if (config) config->GetText(lastUser, kvx::kLastUserText);
        lastUser = win::toUpper(lastUser);
        // A name of exactly 100 bytes fills the field with no closing zero; a longer one is left
        // out and the field stays zero.
        if (lastUser.size() <= 100)
            win::copyToField(std::span<std::uint8_t>(block.lastUser), lastUser, win::FieldEnd::Unterminated);
        // Header and fixed block are written together, 26 + 1892 = 1918 bytes, so the present
        // header is read first and goes back unchanged.
        std::vector<std::uint8_t> headerBlock(kvx::kHeaderSize + kvx::kMiniFixedBlockSize);
        if (!ReadHeader(headerBlock.data())) kvx::raise(kvx::kBadArea);
        kvx::layout::encode(kvx::kMiniFixedBlockLayout, block, headerBlock.data() + kvx::kHeaderSize);
        writeHeaderBlock(headerBlock);
        return 1;
    } catch (const CKVXException&) {
        // Only the library's own exception becomes 0; others, such as a failed allocation, reach
        // the caller.
        return 0;
    }
}

int CKVXDBMini::SetLastUser(std::string_view name) {
    // Held over both steps. RefreshFixedBlock takes an access of its own inside this one, so
    // accesses to the same database must be able to nest.
    Access access(*this, Mode::Write);
    CKVXDBConfig* config = kernel().ConfigDb.get();
    try {
        // The text has to be stored first, because the refresh reads the name back from the
        // configuration database.
        if (!config || !config->PutText(name, kvx::kLastUserText)) return 0;
    } catch (const CKVXException&) {
        return 0;
    }
    return RefreshFixedBlock();
}

int CKVXDBMini::RewriteMiniFile(tdKVXVALIDATE* status) {
    // Each user's full record as it was before the step changed it.
    std::vector<std::pair<std::string, kvx::SecureBytes>> before;
    // A copy of the key, since distributing it can change the kernel's member and a failed rewrite
    // must put the old one back.
    const CKVXSYMKEY keyBefore = kernel().WorkstationKey;
    const RecordTransform distribute = [&](std::span<const std::uint8_t> data) {
        CKVXUSER user;
        kvx::ReadMiniRecord(user, data);
        if (!kernel().UserDb) kvx::raise(kvx::kUnknown);
        kvx::SecureBytes full;
        tdKVXVALIDATE step{};
        // Has to be read before DistributeWorkstationKey, which stores the changed full record.
        if (kernel().UserDb->GetUserRecord(user.Name.Get(), nullptr, full, &step, 0))
            before.emplace_back(user.Name.Get(), std::move(full));
        if (!kvx::DistributeWorkstationKey(kernel(), user, &step)) kvx::raise(kvx::kUnknown);
        // The step can add to the record's areas: the mini record is made
        // again from the user as it is now.
        return kvx::WriteMiniRecord(user);
    };
    if (rewrite(true, status, &distribute, true)) return 1;
    // A mini file that names a workstation key the user records do not hold
    // (or the other way round) would have the next password change seal the
    // wrong key: everything goes back.
    for (auto it = before.rbegin(); it != before.rend(); ++it) {
        // One record that cannot be restored does not keep the others from being restored. UserDb
        // is set here, because an entry is saved only after that was tested.
        try {
            kernel().UserDb->PutUserRecord(it->second);
        } catch (const CKVXException&) {
        }
    }
    kernel().WorkstationKey = keyBefore;
    return 0;
}

void CKVXDBMini::InitFixedBlock(std::uint8_t* headerBlock) {
    // The whole file is laid out at once as header and filler; the refresh then writes the texts
    // over the filler behind the header.
    std::vector<std::uint8_t> image(kvx::kMiniFileSize, kvx::kMiniFiller);
    std::copy_n(headerBlock, kvx::kHeaderSize, image.begin());
    writeHeaderBlock(image);
    RefreshFixedBlock();
    std::vector<std::uint8_t> block(kvx::kRecordLimit);
    if (!ReadHeaderBlock(block.data())) kvx::raise(kvx::kBadArea);
    // The caller's buffer must hold 1918 bytes, header and fixed block. It receives what is now in
    // the file, including the texts the refresh wrote.
    std::copy_n(block.begin(), kvx::kHeaderSize + kvx::kMiniFixedBlockSize, headerBlock);
}

void CKVXDBMini::BeforeClose() {
    // The boot lock expects the whole 63,000 bytes; a file that was cut
    // shorter is extended (a failure here changes nothing).
    struct stat st {};
    // The added bytes read as zero, not as the filler 0xCD. A file already long enough keeps its
    // length.
    if (fd() >= 0 && ::fstat(fd(), &st) == 0 && st.st_size < static_cast<off_t>(kvx::kMiniFileSize))
        (void)::ftruncate(fd(), static_cast<off_t>(kvx::kMiniFileSize));
}

bool CKVXDBMini::MakeIndexEntry(std::span<const std::uint8_t> stored, kvx::IndexEntry& entry) {
    kvx::SecureBytes converted;
    // Refers either to the stored bytes or to the converted copy, so that copy has to live until
    // the entry is filled.
    std::span<const std::uint8_t> slot = stored;
    if (!convertedForIndex(stored, converted, slot)) return false;
    const KVXDBRecordPrefix p = kvx::decodePrefix(slot.data());
    const auto data = slot.subspan(kvx::kPrefixSize, kvx::dataLength(p));
    // A record that does not hold together gives no entry.
    try {
        kvx::checkMiniRecordData(data);
    } catch (const CKVXException&) {
        return false;
    }
    entry.name = win::toUpper(win::readField(data.subspan(kvx::kMiniRecordNameAt, 100)));
    // A name that is empty or longer than the 100-byte name field cannot be looked up, so the
    // record is left out of the index.
    if (entry.name.empty() || entry.name.size() > 100) return false;
    std::copy_n(data.begin() + kvx::kMiniRecordIdAt, entry.id.size(), entry.id.begin());
    // Mini records carry no blob; clearing it drops whatever a reused entry still holds.
    entry.blob.clear();
    return true;
}
