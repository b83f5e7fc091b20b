/*
 * Holds together what one process needs to work with the databases: directory settings from the
 * registry, the shared current-user block, the five database objects and the signing and checking
 * of records. CreateDatabaseObjects must run before the files can be created or opened, since a
 * missing object counts as a failure there. A record is signed with the private key held in the
 * signer's user object, but checked with a public key looked up by the signer's name. The shared
 * block is optional, and reading or writing the shared user copes without it.
 */
#include "security-library/kernel/kernel.h"

#include <algorithm>
#include <system_error>

#include "platform/win/text.h"
#include "security-library/core/library_strings.h"
#include "security-library/core/status.h"
#include "security-library/core/value_classes.h"
#include "security-library/kernel/audit_client.h"
#include "security-library/kernel/database_format.h"
#include "security-library/kernel/registry_settings.h"
#include "security-library/kvx.h"

namespace kvx = osv::kvx;
namespace win = osv::win;

// The two seam objects are members of this class, so the base can only be given their addresses
// here, once they exist.
CKVXKernel::CKVXKernel() : seedStore_(*this), keyDirectory_(*this) {
    SetSeedStore(&seedStore_);
    SetKeyDirectory(&keyDirectory_);
}

CKVXKernel::~CKVXKernel() {
    // Members are destroyed before the base class, so the base's pointers to the two seam objects
    // are cleared here; the databases go first, while both seams are still in place.
    DeleteDatabaseObjects();
    SetSeedStore(nullptr);
    SetKeyDirectory(nullptr);
}

// ---- registry ---------------------------------------------------------------------

void CKVXKernel::ReadDirectories() {
    GetRoot(RootDir);
    GetProduct(ProductDir);
}

void CKVXKernel::GetProduct(std::string& out) {
    if (auto v = kvx::readSetting(kvx::kSettingsKey, "Product", kvx::defaultDirectorySetting())) out = *v;
}

void CKVXKernel::GetRoot(std::string& out) {
    if (auto v = kvx::readSetting(kvx::kSettingsKey, "Root", kvx::defaultDirectorySetting())) out = *v;
}

void CKVXKernel::GetLabelInfo(std::string& out) {
    const std::string fallback = kvx::libraryStrings().load(kvx::kLabelInfoDefaultString);
    if (auto v = kvx::readSetting(kvx::kSettingsKey, "LabelInfo", fallback)) out = *v;
}

void CKVXKernel::SetProduct(std::string_view value) {
    kvx::writeSetting(kvx::kSettingsKey, "Product", value);
}
void CKVXKernel::SetRoot(std::string_view value) {
    kvx::writeSetting(kvx::kSettingsKey, "Root", value);
}
void CKVXKernel::SetLabelInfo(std::string_view value) {
    kvx::writeSetting(kvx::kSettingsKey, "LabelInfo", value);
}

void CKVXKernel::GetConsoleDbPath(std::string& out) {
    // Cleared first, unlike in the getters above, so that a failed read cannot leave the caller's
    // old path in place.
    out.clear();
    if (auto v = kvx::readSetting(kvx::kEnterpriseKey, "ConsoleDB", "")) out = *v;
}

// ---- shared block -------------------------------------------------------------------

void CKVXKernel::OpenSharedBlock() {
    if (SharedBlockMapping) return;
    try {
        SharedBlockMapping = kvx::SharedUserBlock::openOrCreate();
    } catch (const std::system_error&) {
        // Failing to open the block is not an error for the caller: the null pointer records that
        // there is none. Exceptions other than system_error pass through.
        SharedBlockMapping.reset();
    }
}

kvx::SharedUserBlock& CKVXKernel::MapSharedBlock() {
    if (!SharedBlockMapping) kvx::raise(kvx::kBadArea, 0);
    return *SharedBlockMapping;
}

int CKVXKernel::ReadSharedUser(CKVXUSER& user) {
    if (!SharedBlockMapping) return 0;
    std::string name;
    kvx::SecureArray<kvx::kPasswordDigestSize> digest;
    // Name and digest are read into locals, so user is untouched when the block names nobody. The
    // name is set before the digest, so a refused name leaves the old digest too.
    if (!SharedBlockMapping->readUser(name, digest)) return 0;
    user.Name.Set(name);
    *user.PasswordDigest = *digest;
    return 1;
}

int CKVXKernel::WriteSharedUser(const CKVXUSER& user) {
    // The result is 1 with or without a block, so it does not tell whether anything was written.
    if (SharedBlockMapping) SharedBlockMapping->writeUser(user.Name.Get(), user.PasswordDigest->data());
    return 1;
}

// ---- databases -----------------------------------------------------------------------

void CKVXKernel::CreateDatabaseObjects() {
    // Only missing objects are made, so a repeated call keeps the existing ones and their state.
    if (!UserDb) UserDb = std::make_unique<CKVXDBUser>(*this);
    if (!MiniDb) MiniDb = std::make_unique<CKVXDBMini>(*this);
    if (!ConfigDb) ConfigDb = std::make_unique<CKVXDBConfig>(*this);
    if (!HistoryDb) HistoryDb = std::make_unique<CKVXDBHistory>(*this);
    if (!DeleteListDb) DeleteListDb = std::make_unique<CKVXDBDeleteList>(*this);
}

namespace {

// Visits the databases in the order of the array until the callback returns false. Null entries
// are passed on as well, so each callback must test its pointer.
template <class Each>
void forEachDatabase(CKVXKernel& k, Each&& each) {
    CKVXDatabase* in[] = {k.UserDb.get(), k.MiniDb.get(), k.ConfigDb.get(), k.HistoryDb.get(),
                          k.DeleteListDb.get()};
    for (CKVXDatabase* db : in) {
        if (!each(db)) return;
    }
}

}  // namespace

int CKVXKernel::OpenDatabases(tdKVXVALIDATE* status) {
    OpenTime.SetNow();
    int result = 1;
    forEachDatabase(*this, [&](CKVXDatabase* db) {
        // The database's own failure goes into this local status and is dropped; the caller sees
        // only kNotOpen. If the configuration database fails, user and mini stay open and history
        // and delete list are not tried, so CloseDatabases is still needed after a 0.
        tdKVXVALIDATE local{};
        if (db && db->Open(&local)) return true;
        kvx::setStatus(status, kvx::kNotOpen, 0);
        result = 0;
        return false;
    });
    return result;
}

int CKVXKernel::CloseDatabases() {
    forEachDatabase(*this, [](CKVXDatabase* db) {
        if (db && db->IsOpen()) db->Close(nullptr);
        return true;
    });
    return 1;
}

void CKVXKernel::DeleteDatabaseObjects() {
    ConfigDb.reset();
    UserDb.reset();
    MiniDb.reset();
    HistoryDb.reset();
    DeleteListDb.reset();
}

// The caller's status goes straight to Create, so the failing database's own report survives. A
// missing object also gives 0, but leaves status as it was.
int CKVXKernel::CreateDatabaseFiles(tdKVXVALIDATE* status) {
    int result = 1;
    forEachDatabase(*this, [&](CKVXDatabase* db) {
        if (db && db->Create(status)) return true;
        result = 0;
        return false;
    });
    return result;
}

// ---- signatures ------------------------------------------------------------------------

void CKVXKernel::Audit(std::uint16_t code, std::string_view text1, std::string_view text2,
                       std::uint32_t value) {
    if (auditSink_) {
        auditSink_->Add(kvx::AuditEvent{code, std::string(text1), std::string(text2), value});
        return;
    }
    kvx::addAuditEvent(code, text1, text2, value);
}

// The signature is written behind the space kept for the head, and the head is encoded last
// because its signatureLength is known only after SignFinal.
std::uint16_t CKVXKernel::SignRecordAs(const CKVXUSER& signer, std::span<const std::uint8_t> signedPart,
                                       std::uint8_t* block, std::size_t room) {
    // No record goes out without a signer: with nobody logged on, there is
    // no key to sign with and no name to look the key up by.
    if (signer.Name.IsEmpty()) kvx::raise(kvx::kNoIandA);
    // There must be room for at least one signature byte after the head. The signed length travels
    // in 16 bits, so 65536 bytes would be cast to 0 and are refused.
    if (room <= kvx::kSignatureBlockHead || signedPart.size() > 0xFFFF) kvx::raise(kvx::kBadArea);
    KVXDBSignatureBlock head;
    win::copyToField(std::span<std::uint8_t>(head.signerName), signer.Name.Get(),
                     win::FieldEnd::Unterminated);
    signer.Id.Get20(head.signerId.data());
    win::copyToField(std::span<std::uint8_t>(head.signerDescription), signer.Description.Get(),
                     win::FieldEnd::Unterminated);

    tdKVXCRYPT rq{};
    CryptoKeyObject key = signer.PrivateKeyObject.get();
    rq.key = &key;
    SignInit(&rq);
    rq.input = signedPart.data();
    rq.inputLength = static_cast<std::uint16_t>(signedPart.size());
    SignUpdate(&rq);
    rq.output = block + kvx::kSignatureBlockHead;
    // The cap at 4096 also keeps the cast in range: 5000 bytes behind the head are offered as
    // 4096, 200 as 200.
    rq.outputRoom = static_cast<std::uint16_t>(std::min<std::size_t>(room - kvx::kSignatureBlockHead, 4096));
    SignFinal(&rq);
    head.signatureLength = rq.outputProduced;
    kvx::encodeSignatureBlock(head, block);
    return rq.outputProduced;
}

// Nothing is returned, so a mismatch reaches the caller only as an exception; catching it without
// acting on it would accept the record.
void CKVXKernel::VerifyRecordSignature(std::string_view signer, std::span<const std::uint8_t> signedPart,
                                       std::span<const std::uint8_t> signature) {
    if (signedPart.size() > 0xFFFF || signature.size() > 0xFFFF) kvx::raise(kvx::kBadArea);
    kvx::toolkit::KeyObject key;
    PublicKeyOfUser(signer, key.slot());
    tdKVXCRYPT rq{};
    CryptoKeyObject object = key.get();
    rq.key = &object;
    VerifyInit(&rq);
    rq.input = signedPart.data();
    rq.inputLength = static_cast<std::uint16_t>(signedPart.size());
    VerifyUpdate(&rq);
    // The toolkit reads the signature at output and never writes there.
    rq.output = const_cast<std::uint8_t*>(signature.data());
    // For verification this field carries the signature's actual length, not free space.
    rq.outputRoom = static_cast<std::uint16_t>(signature.size());
    VerifyFinal(&rq);
}
