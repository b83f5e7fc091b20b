/*
 * Builds complete user objects and stores them as signed records: users added by a caller, the
 * internal kernel user and the built-in guest. The three creation paths share one order: identity
 * and flags first, then the password digest, fresh symmetric keys and an RSA pair, then sealing,
 * and storing last, because the seal and the record must cover the finished values. The exported
 * entry point checks rights and arguments, converts the caller's record to a user object and
 * passes it to AddUser. For a first primary user, AddUser asks the enterprise database before it
 * settles the identifier. Failures travel as exceptions raised with a status code.
 */
#include "security-library/kernel/user_add.h"

#include <algorithm>
#include <cstring>

#include "platform/win/byte_order.h"
#include "platform/win/secure_memory.h"
#include "platform/win/text.h"
#include "security-library/core/date.h"
#include "security-library/core/library_strings.h"
#include "security-library/core/status.h"
#include "security-library/kernel/audit_sink.h"
#include "security-library/kernel/database_format.h"
#include "security-library/kernel/enterprise_library.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/kernel_export.h"
#include "security-library/kernel/key_areas.h"
#include "security-library/kernel/new_identifiers.h"
#include "security-library/kernel/password_digest.h"
#include "security-library/kernel/registry_settings.h"
#include "security-library/kernel/user_management_events.h"
#include "security-library/kernel/user_operations.h"
#include "security-library/kernel/user_records.h"
#include "security-library/kernel/user_rights.h"
#include "security-library/kernel/user_transfer.h"

namespace osv::kvx {
namespace {

constexpr std::uint32_t kGuestDescriptionString = 1202;

// Each call draws new bytes, so two fields that must start out with the same key are filled by
// copying the first, as the callers do for SecondKey, and not by a second call.
void randomKey(CKVXKernel& kernel, CKVXSYMKEY& key) {
    SecureArray<CKVXSYMKEY::kKeyLength> bytes;
    kernel.RandomBytes(bytes->data(), CKVXSYMKEY::kKeyLength);
    key.Set(bytes->data());
}

// Replaces whatever dates the object carried, so a new user's logon, change and password dates
// start together at creation.
void stampDates(CKVXUSER& user) {
    user.LastLogonDate.SetNow();
    user.LastChangeDate.SetNow();
    user.PasswordDate.SetNow();
}

// The rules are copied into the user, so a later change of the configuration object does not reach
// users already made. CaseSensitive is left out on purpose: AddUser and CreateGuestUser choose it
// differently.
void copyPolicy(const CKVXWSConfig& config, CKVXUSER& user) {
    user.LettersAndDigits.Set(config.LettersAndDigits.Get());
    user.MixedCase.Set(config.MixedCase.Get());
    user.MinLength.Set(config.MinLength.Get());
    user.MaxLife.Set(config.MaxLife.Get());
    user.MinLife.Set(config.MinLife.Get());
    user.History.Set(config.History.Get());
}

// The offset is needed only to satisfy the lookup. The second test runs when the index has no
// match; a stored record can lack an index entry, since CKVXDBUser::MakeIndexEntry gives none for
// data that fails its check.
bool userExists(CKVXKernel& kernel, std::string_view name) {
    std::uint32_t offset = 0;
    return kernel.UserDb->FindByName(name, offset) != 0 || NameHeldUnindexed(kernel, name);
}

// The user name of an exported user slot in the 8192-byte buffer: the start
// of its data, whose offset the slot's prefix gives. Empty when that offset
// leaves no room for a name.
std::size_t exportedSlotDataAt(const std::uint8_t* buffer) {
    // The prefix counts dataOffset from the start of the signed part, not from the start of the
    // buffer, so both are added.
    return kSignedPartOffset + std::size_t{decodePrefix(buffer).dataOffset};
}

std::string exportedSlotName(const std::uint8_t* buffer) {
    const std::size_t dataAt = exportedSlotDataAt(buffer);
    // The whole fixed part must fit, not just the name. A start at 8192, the end of the buffer, is
    // refused, and the empty result then fails in namesUser().
    if (dataAt + kUserRecordFixedSize > kEnterpriseBufferSize) return {};
    return win::readField(std::span<const std::uint8_t>(buffer + dataAt + kUserRecordNameAt, 100));
}

std::uint16_t exportedSlotPrivateKeyLength(const std::uint8_t* buffer) {
    const std::size_t dataAt = exportedSlotDataAt(buffer);
    // Area lengths are a table of 16-bit values, so entry n lies 2 * n bytes into it. There is no
    // range check here: call this only after exportedSlotName() has returned a name, which proves
    // that the fixed part lies inside the buffer.
    return win::loadU16(buffer + dataAt + kUserRecordAreaLengthsAt + 2 * kAreaPrivateKeyUnderOwnKey);
}

// An empty stored name matches nobody, so a buffer without a usable name counts as no answer. Case
// is ignored, which means the two spellings may still differ after a match.
bool namesUser(std::string_view stored, const CKVXUSER& user) {
    return !stored.empty() && win::equalsNoCase(stored, user.Name.Get());
}

// The first primary user: the enterprise database decides whether he is
// made here or taken from it. Returns true when the add goes on with the
// identifier the database gave.
bool primaryFromEnterprise(CKVXKernel& kernel, CKVXUSER& user) {
    // Zero filled, so a field the library does not write reads as empty or zero instead of stray
    // memory.
    SecureBytes buffer(kEnterpriseBufferSize, 0);
    tdKVXVALIDATE status{};
    if (!EnterpriseLookup(kernel, user, buffer.data(), &status)) return false;
    switch (status.reason) {
        case kEnterpriseUserRefused:
            raise(kHvadb, kEnterpriseUserRefused);
        case kEnterpriseUserPublic: {
            // A record that names somebody else is no answer about this user.
            const std::string stored = win::readField(std::span<const std::uint8_t>(buffer.data(), 100));
            if (!namesUser(stored, user)) return false;
            // Kept aside because UserFromPublic() refills the object from the database's record,
            // whose spelling may differ in case. The name and class that were asked for are put
            // back afterwards.
            const std::string name = user.Name.Get();
            user.UserFromPublic(buffer.data());
            user.Name.Set(name);
            user.UserClass.Set(kPrimaryUserClass);
            kernel.Config.FlagWord9.Set(1);
            user.MustChange.Set(1);
            return true;
        }
        case kEnterpriseUserWithKeys: {
            // This test must stay ahead of the key length read below, because it also turns away a
            // slot whose data offset runs past the buffer.
            if (!namesUser(exportedSlotName(buffer.data()), user)) return false;
            if (exportedSlotPrivateKeyLength(buffer.data()) == 0) raise(kNoPrivate);
            KVXUserTransferFields request;
            request.userClass = kPrimaryUserClass;
            request.acceptUnsigned = 1;
            importUserRecord(kernel, request, buffer.data(), ImportCaller::Library);
            // The import has already stored the user, so the add must not go on and store a second
            // record. The exception ends AddUser and tells the caller which way the user came in.
            raise(kCreateFirstImported);
        }
        default:
            return false;
    }
}

}  // namespace

// The cut length comes from utf8PrefixLength() and not from the bare byte limit, so a multi-byte
// character at the limit is dropped whole instead of being split.
std::string AuditClassName(const CKVXUSER& user) {
    const std::string name = user.UserClass.GetDisplayName();
    return name.substr(0, win::utf8PrefixLength(name, kAuditClassNameLength));
}

void GenerateUserKeyPair(CKVXKernel& kernel, CKVXUSER& user, std::uint16_t bits) {
    user.KeyDate.SetNow();
    toolkit::KeyObject publicKey, privateKey;
    tdKVXVALIDATE status{};
    // The cap applies here, whatever the caller asks: 1024 becomes 512, while the guest's 400
    // stays 400. Both halves of the old pair are still in place if generation fails.
    if (!kernel.GenerateKeyPair(publicKey.slot(), privateKey.slot(), std::min(bits, kLargestUserKeyBits),
                                &status))
        raise(kRsa, status.reason);
    user.PublicKey.SetFromKeyObject(publicKey.get());
    user.PublicKey.Date().SetNow();
    user.PrivateKey.SetFromKeyObject(privateKey.get());
    user.PrivateKey.Date().SetNow();
    // Moved last, because a move empties the local objects and the stored forms above are still
    // read from them.
    user.PublicKeyObject = std::move(publicKey);
    user.PrivateKeyObject = std::move(privateKey);
}

// A result of 0 has two forms: with no library or no answer the status stays {0, 0}, while an
// unexpected reason is still written to the status. Callers must therefore test the return value
// and not the status alone.
int EnterpriseLookup(CKVXKernel& kernel, const CKVXUSER& user, std::uint8_t* buffer, tdKVXVALIDATE* status) {
    setStatus(status, kOk, 0);
    const std::unique_ptr<EnterpriseLibrary> library = EnterpriseLibrary::load();
    if (!library) return 0;
    std::string consoleDb;
    kernel.GetConsoleDbPath(consoleDb);
    const std::optional<int> reason = library->readUserRecord(consoleDb, user.Name.Get(), buffer);
    if (!reason) return 0;
    // Narrowed once, so the reason reported in the status and the one compared below are the same
    // value.
    const auto reason16 = static_cast<std::int16_t>(*reason);
    setStatus(status, kHvadb, reason16);
    return reason16 == kEnterpriseUserWithKeys || reason16 == kEnterpriseUserRefused ||
                   reason16 == kEnterpriseUserPublic
               ? 1
               : 0;
}

// Works from refusals to storage: open databases, name, duplicates and the enterprise answer come
// first, then the values and keys are made, and the records are written at the end. The user
// object is changed along the way, so after an exception it may be partly filled and should not be
// reused as if untouched.
int AddUser(CKVXKernel& kernel, CKVXUSER& user, CKVXPASSWORD& password) {
    if (!kernel.UserDb || !kernel.MiniDb) raise(kNotOpen);
    const CKVXWSConfig& config = kernel.Config;
    // A user without a name could be neither found nor signed for.
    if (user.Name.IsEmpty()) raise(kValidate, CKVXUSERNAME::kClassNumber);
    stampDates(user);
    if (userExists(kernel, user.Name.Get())) raise(kDuplicate);
    SecureBytes found;
    // The class test comes first, so the file is walked only for a super user. The record placed
    // in found is not used; only the return value counts.
    if (user.IsClass(kSuperUserClass) && kernel.UserDb->FindSuperUser(found)) raise(kDupSuper);

    bool submittedCaseSensitive = false;
    bool keepIdentifier = false;
    if (user.IsClass(kPrimaryUserClass)) {
        // Read before primaryFromEnterprise(), which may refill the whole object from the
        // database's record.
        submittedCaseSensitive = user.CaseSensitive.Get() == 1;
        if (kernel.UserDb->FindPrimaryUser(found)) raise(kDupPrimary);
        keepIdentifier = primaryFromEnterprise(kernel, user);
    }
    // An identifier taken from the enterprise database must survive, so that both sides know the
    // user by the same one. In every other case a new one replaces what the caller's record held.
    if (!keepIdentifier) newUuidFromName(user.Name.Get(), user.Id);

    user.CaseSensitive.Set(submittedCaseSensitive ? 0 : config.CaseSensitive.Get());
    copyPolicy(config, user);
    // The digest is handed the user as well as the password, so it follows the identifier, case
    // rule and policy.
    PasswordDigest(password, user, user.PasswordDigest);

    randomKey(kernel, user.OwnKey);
    user.SecondKey = user.OwnKey;
    randomKey(kernel, user.OtpKey);
    user.WorkstationKey = kernel.WorkstationKey;

    GenerateUserKeyPair(kernel, user, config.KeySizeNew.Get());
    user.KeySize.Set(config.KeySizeNew.Get());

    user.OneTime.Set(0);
    user.MustChange.Set(1);
    user.FullRecord = 1;
    user.ReservedArea.Free();

    // Every key, the digest and the key pair must be final here; a value changed after sealing
    // would no longer agree with the sealed areas.
    SealKeys(kernel, user);
    BuildSecondKeyAreas(kernel, user);

    // A user whose mini record would not fit is refused before either
    // record is stored.
    if (!user.IsClass(kKeyListUserClass) && user.Loggable.IsSet()) kernel.MiniDb->CheckMini(user);
    kernel.UserDb->PutUser(user);
    SaveMiniRecord(kernel, user);
    return 1;
}

// Differs from AddUser in that the new user must become the kernel's current user before its own
// record can be signed. Only the user database has to be open, and no mini record is saved.
void CreateKernelUser(CKVXKernel& kernel, CKVXUSER& user, CKVXPASSWORD& password) {
    if (!kernel.UserDb) raise(kNotOpen);
    user.Name.Set(libraryStrings().load(kKernelUserNameString));
    user.UserClass.Set(kInternalUserClass);
    user.Loggable.Set(0);
    user.Disabled.Set(0);
    user.OneTime.Set(0);
    user.MustChange.Set(0);
    stampDates(user);
    newUuidFromName(user.Name.Get(), user.Id);

    PasswordDigest(password, user, user.PasswordDigest);
    randomKey(kernel, user.OwnKey);
    user.SecondKey = user.OwnKey;
    randomKey(kernel, user.OtpKey);
    user.WorkstationKey = kernel.WorkstationKey;
    GenerateUserKeyPair(kernel, user, kernel.Config.KeySizeNew.Get());
    user.FullRecord = 1;
    user.ReservedArea.Free();

    // The kernel user signs from now on; its own areas need it as the
    // kernel's user too.
    kernel.KernelUser = user;
    kernel.CurrentUser = user;
    SealKeys(kernel, user);
    BuildSecondKeyAreas(kernel, user);
    // Copied again because the copies above were taken before the key areas were built. PutUser()
    // signs as the current user, which therefore has to be the completed one.
    kernel.KernelUser = user;
    kernel.CurrentUser = user;
    kernel.UserDb->PutUser(user);
}

std::string GuestInitialPassword() {
    return readSetting(kSettingsKey, kGuestPasswordValue, kDefaultGuestPassword)
        .value_or(std::string(kDefaultGuestPassword));
}

void CreateGuestUser(CKVXKernel& kernel, CKVXUSER& user) {
    if (!kernel.UserDb) raise(kNotOpen);
    const CKVXWSConfig& config = kernel.Config;
    CKVXPASSWORD password;
    {
        std::string initial = GuestInitialPassword();
        password.Set(initial);
        // The plain text is overwritten before the string gives its memory back; from here on only
        // the password object carries it.
        win::secureWipe(initial.data(), initial.size());
    }

    user.Name.Set(libraryStrings().load(kGuestNameString));
    user.Description.Set(libraryStrings().load(kGuestDescriptionString));
    // The guest takes its identifier from guestIdentifier(), where the other users made here get
    // one through newUuidFromName().
    user.Id.Set(guestIdentifier());
    user.UserClass.Set(kGuestUserClass);
    user.Disabled.Set(1);
    user.Loggable.Set(1);
    user.FullRecord = 1;
    user.Origin.Set(kLocalUserOrigin);
    user.MustChange.Set(0);
    user.GuestLogons.Set(5);

    copyPolicy(config, user);
    user.CaseSensitive.Set(config.CaseSensitive.Get());
    PasswordDigest(password, user, user.PasswordDigest);
    randomKey(kernel, user.OwnKey);
    user.SecondKey = user.OwnKey;
    user.WorkstationKey = kernel.WorkstationKey;
    GenerateUserKeyPair(kernel, user, kGuestKeyBits);
    user.KeySize.Set(kGuestKeyBits);

    SealKeys(kernel, user);
    BuildSecondKeyAreas(kernel, user);
    kernel.UserDb->PutUser(user);
    SaveMiniRecord(kernel, user);
}

}  // namespace osv::kvx

namespace kvx = osv::kvx;

extern "C" {

// Checks the right to manage users before it looks at the arguments. The dates are stamped in a
// copy, and the caller's record is written only after AddUser returns, so a refused add leaves it
// as it was.
KVX_API int32_t KVXUserAdd(tdKVXUSER* record, char* password, tdKVXVALIDATE* status) {
    return kvx::kernelExport(
        status,
        [&](CKVXKernel& kernel) {
            kvx::requireUserManagement(kernel);
            if (!record || !password) kvx::raise(kvx::kBadArea);
            // The five dates of the new user are now, whatever the caller's
            // record held.
            tdKVXUSER stamped = *record;
            const tdKVXDATE now = CKVXDATE().Get();
            // The dates lie 8 bytes apart: 226, 234, 242, 250 and 258. They are addressed by byte
            // offset, so a change of the record's layout must be carried over to this list.
            for (std::size_t at : {226u, 234u, 242u, 250u, 258u})
                kvx::writePublicDate(now, reinterpret_cast<std::uint8_t*>(&stamped) + at);
            CKVXUSER user;
            user.UserFromPublic(stamped);
            // Nobody but the super user makes a super user.
            if (!kvx::mayManageUser(kernel.CurrentUser, user)) kvx::raise(kvx::kNoRights);
            CKVXPASSWORD text;
            text.SetFromField(password);
            kvx::AddUser(kernel, user, text);
            // Gives the caller the user as stored, including the identifier and flags that AddUser
            // chose.
            user.UserToPublic(*record);
            if (!user.IsClass(kvx::kInternalUserClass))
                kernel.Audit(kvx::kEventAddUser, user.Name.Get(), kvx::AuditClassName(user));
            return 1;
        },
        kvx::kGuardFileErrors | kvx::kGuardDriverErrors);
}

}  // extern "C"
