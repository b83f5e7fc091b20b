#include "security-library/kernel/user_transfer.h"

#include <cstring>

#include "platform/win/byte_order.h"
#include "platform/win/text.h"
#include "security-library/core/status.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/kernel_export.h"
#include "security-library/kernel/key_areas.h"
#include "security-library/kernel/record_conversion.h"
#include "security-library/kernel/user_operations.h"
#include "security-library/kernel/user_records.h"
#include "security-library/kernel/user_rights.h"

namespace osv::kvx {

KVXUserTransferFields decodeTransfer(const tdKVXUSERTRANSFER& request) {
    return layout::decode(kUserTransferLayout, reinterpret_cast<const std::uint8_t*>(&request));
}

namespace {

// The largest key the fixed fields of the other records hold.
constexpr std::uint32_t kLargestImportedKey = 512;

std::string auditClassName(const CKVXUSER& user) {
    const std::string name = user.UserClass.GetDisplayName();
    return name.substr(0, win::utf8PrefixLength(name, kAuditClassNameLength));
}

// The structure of a record slot copied into an 8192-byte buffer: its sizes,
// its data offset, its signed part and its signature inside the used size.
// Code 7 otherwise. Returns the record's data.
std::span<const std::uint8_t> checkedRecordData(std::span<const std::uint8_t, kRecordLimit> slot) {
    const KVXDBRecordPrefix p = decodePrefix(slot.data());
    checkSlotPrefix(p);
    const std::size_t blockAt = signatureBlockOffset(p);
    const std::size_t s = win::loadU16(slot.data() + blockAt + kSignatureBlockHead - 2);
    if (blockAt + kSignatureBlockHead + s > p.usedSize) raise(kBadArea);
    return slot.subspan(kPrefixSize, dataLength(p));
}

// Copies the caller's record into `copy`: its length first, the prefix only
// when the length holds one, and only when its sizes hold, the used size's
// bytes.
void copyRecord(const void* record, SecureBytes& copy) {
    if (!record) raise(kBadArea);
    copy.assign(kRecordLimit, 0);
    // The record's length (its first word) before anything past it: a record
    // too short to hold a prefix is read no further.
    std::memcpy(copy.data(), record, 4);
    if (win::loadU32(copy.data()) < kPrefixSize) raise(kBadArea);
    std::memcpy(copy.data(), record, kPrefixSize);
    const KVXDBRecordPrefix p = decodePrefix(copy.data());
    checkSlotSizes(p);
    std::memcpy(copy.data(), record, p.usedSize);
}

void emptyNineAreas(CKVXUSER& user) {
    for (CKVXBuffer* area :
         {&user.ReservedArea, &user.KeyCheckValue, &user.OwnKeyUnderPassword, &user.HolderCopy,
          &user.WorkstationKeyArea, &user.KernelKeyArea, &user.SecondKeyUnderPassword,
          &user.SecondKeyUnderPublicKey, &user.PrivateKeyUnderOwnKey})
        area->Free();
}

}  // namespace

ImportedUser importUserRecord(CKVXKernel& kernel, const KVXUserTransferFields& request, const void* record,
                              ImportCaller caller) {
    const bool checked = caller == ImportCaller::Program;
    // Anyone logged on may add a user known only by its public key; any
    // other import is managing users.
    bool keyListOnly = false;
    if (checked) {
        if (!kernel.LoggedOn) raise(kNoIandA);
        if (!mayManageUsers(kernel.CurrentUser)) {
            if (request.userClass != kKeyListUserClass || request.rights != 0) raise(kNoRights);
            keyListOnly = true;
        }
    }
    if (!kernel.UserDb) raise(kNotOpen);

    SecureBytes copy;
    copyRecord(record, copy);
    std::span<const std::uint8_t, kRecordLimit> slot(copy.data(), kRecordLimit);
    checkedRecordData(slot);

    // 1: the signature of the record as it came.
    if (request.acceptUnsigned == 0 && !kernel.UserDb->VerifyRecord(slot, 0, nullptr)) raise(kBadSignature);

    // 2: an older record goes through the converter before anything in its
    // data is read.
    // The same conversion as every read path: what comes back is checked as
    // a whole current user record, and the kernel learns that records were
    // converted (the files are rewritten at the next super or primary logon).
    if (!isCurrentVersion(copy)) {
        SecureBytes converted(kRecordLimit, 0);
        ConvertRecordRemote(kernel, kUserRecordType, converted.data(), copy.data());
        copy.swap(converted);
        slot = std::span<const std::uint8_t, kRecordLimit>(copy.data(), kRecordLimit);
    }
    const std::span<const std::uint8_t> checkedData = checkedRecordData(slot);
    checkUserRecordData(checkedData);

    // 3: the request's class (0: secondary), imported, the request's rights
    // (0: the record's own).
    const std::uint16_t userClass = request.userClass ? request.userClass : kSecondaryUserClass;
    std::span<std::uint8_t> data(copy.data() + kPrefixSize, checkedData.size());
    win::storeU16(data.data() + kUserRecordClassAt, userClass);
    win::storeU16(data.data() + kUserRecordOriginAt, kImportedUserOrigin);
    if (request.rights) win::storeU32(data.data() + kUserRecordRightsAt, request.rights);

    // 4, 5
    CKVXUSER user;
    ReadUserRecord(user, data);
    if (kernel.DeletedList.IsDeleted(user.Id.Id())) raise(kDeletedIdentifier);

    // 6, 7
    user.FullRecord = 1;
    {
        SecureArray<CKVXSYMKEY::kKeyLength> key;
        kernel.RandomBytes(key->data(), CKVXSYMKEY::kKeyLength);
        user.SecondKey.Set(key->data());
    }
    user.UserClass.Set(userClass);
    if (request.rights) user.Rights.Set(request.rights);

    // 8
    const std::uint16_t c = user.UserClass.Get();
    if (c < kSuperUserClass || c >= kGuestUserClass) {
        user.FullRecord = 0;
        if (c == kInternalUserClass) user.Loggable.Set(0);
        emptyNineAreas(user);
    } else if (!user.PrivateKeyUnderOwnKey.IsEmpty()) {
        // Whatever the record's other words say, a larger key would not fit
        // the fixed fields it goes into later.
        if (user.KeySize.Get() > kLargestImportedKey || PublicKeyBits(user) > kLargestImportedKey)
            raise(kKeyTooLarge);
        user.MustChange.Set(1);
        user.Loggable.Set(1);
        user.WorkstationKey = kernel.WorkstationKey;
        BuildSecondKeyAreas(kernel, user);
    } else {
        user.UserClass.Set(kKeyListUserClass);
        user.FullRecord = 0;
        emptyNineAreas(user);
        user.Loggable.Set(0);
    }

    if (checked) {
        // The super user's record is the super user's: no manager of another
        // class makes one, or replaces one by importing over its name.
        if (!mayManageUser(kernel.CurrentUser, user)) raise(kNoRights);
        SecureBytes existing;
        tdKVXVALIDATE status{};
        if (kernel.UserDb->GetUserRecord(user.Name.Get(), nullptr, existing, &status, 0) &&
            existing.size() >= kUserRecordClassAt + 2) {
            const std::uint16_t existingClass = win::loadU16(existing.data() + kUserRecordClassAt);
            if (keyListOnly && existingClass != kKeyListUserClass) raise(kDuplicate);
            if (existingClass == kSuperUserClass && !kernel.CurrentUser.IsClass(kSuperUserClass))
                raise(kNoRights);
        }
    }

    // A name held by a record no lookup can read would be stored twice.
    if (NameHeldUnindexed(kernel, user.Name.Get())) raise(kDuplicate);

    // 9: a user whose mini record would not fit a record is refused before
    // either record is stored.
    if (!kernel.MiniDb) raise(kNotOpen);
    if (!user.IsClass(kKeyListUserClass) && user.Loggable.IsSet()) kernel.MiniDb->CheckMini(user);
    kernel.UserDb->PutUser(user);
    SaveMiniRecord(kernel, user);
    return ImportedUser{user.Name.Get(), auditClassName(user)};
}

}  // namespace osv::kvx

namespace kvx = osv::kvx;

extern "C" {

KVX_API int32_t KVXUserExport(tdKVXUSERTRANSFER* request, void* buffer, uint32_t size,
                              tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& kernel) {
        if (!kernel.LoggedOn) kvx::raise(kvx::kNoIandA);
        if (!request || !buffer || size < kvx::kRecordLimit) kvx::raise(kvx::kBadArea);
        const KVXUserTransferFields rq = kvx::decodeTransfer(*request);
        CKVXUSER user;
        user.Name.Set(osv::win::readField(std::span<const std::uint8_t>(rq.name)));
        tdKVXVALIDATE read{};
        if (!kernel.UserDb || !kernel.UserDb->GetUser(user, &read, 1)) kvx::raise(kvx::kNoIandA);
        if (rq.fullRecord == 0) {
            // Neither goes into a user record; the exported record is the
            // same either way but for the flag.
            user.PrivateKey.Clear();
            user.PrivateKeyObject.reset();
            user.KernelKeyArea.Free();
        }
        user.FullRecord = rq.fullRecord;
        kvx::SecureBytes out(kvx::kRecordLimit);
        kernel.UserDb->BuildUserRecord(user, out.data());
        std::memcpy(buffer, out.data(), out.size());
        kernel.Audit(kvx::kEventExportUser, user.Name.Get(), kvx::auditClassName(user));
        return 1;
    });
}

KVX_API int32_t KVXUserImport(tdKVXUSERTRANSFER* request, void* record, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& kernel) {
        if (!request) kvx::raise(kvx::kBadArea);
        const kvx::ImportedUser user =
            kvx::importUserRecord(kernel, kvx::decodeTransfer(*request), record, kvx::ImportCaller::Program);
        kernel.Audit(kvx::kEventImportUser, user.name, user.className);
        return 1;
    });
}

}  // extern "C"
