// CKVXKernel::CreateNewKernel: a workstation set up from the installer's
// block. The block is read and checked whole before anything is written;
// after that, a failure ends the installation with what was written before
// it left in place (the installer runs it again on a fresh folder).
#include "security-library/kernel/installation.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/win/secure_memory.h"
#include "platform/win/text.h"
#include "security-library/core/library_strings.h"
#include "security-library/core/status.h"
#include "security-library/core/value_classes.h"
#include "security-library/kernel/database_format.h"
#include "security-library/kernel/enterprise_library.h"
#include "security-library/kernel/installation_block.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/kernel_export.h"
#include "security-library/kernel/key_areas.h"
#include "security-library/kernel/logon.h"
#include "security-library/kernel/password_digest.h"
#include "security-library/kernel/user_add.h"
#include "security-library/kernel/user_operations.h"
#include "security-library/kernel/user_records.h"
#include "security-library/kernel/user_transfer.h"

namespace osv::kvx {
namespace {

constexpr std::uint32_t kConsoleDescriptionString = 1200;
constexpr std::uint32_t kHolderDescriptionString = 1203;
constexpr std::uint16_t kFirstMessage = 1001;

void randomKey(CKVXKernel& kernel, CKVXSYMKEY& key) {
    SecureArray<CKVXSYMKEY::kKeyLength> bytes;
    kernel.RandomBytes(bytes->data(), CKVXSYMKEY::kKeyLength);
    key.Set(bytes->data());
}

// Whether the user database in place holds users: an installation over it
// would truncate every file of the workstation.
bool holdsUsers(CKVXKernel& kernel) {
    if (!kernel.UserDb) return false;
    tdKVXVALIDATE status{};
    if (!kernel.UserDb->IsOpen() && !kernel.UserDb->Open(&status)) return false;
    std::uint16_t count = 0;
    kernel.UserDb->CountLive(count, &status);
    return count > 0;
}

// The five files, configuration first; a file that cannot be created does
// not stop the others, but the installation fails (code 6) after them:
// every later write to it would fail.
void createDatabaseFiles(CKVXKernel& kernel) {
    tdKVXVALIDATE first{};
    for (CKVXDatabase* db :
         {static_cast<CKVXDatabase*>(kernel.ConfigDb.get()), static_cast<CKVXDatabase*>(kernel.UserDb.get()),
          static_cast<CKVXDatabase*>(kernel.MiniDb.get()), static_cast<CKVXDatabase*>(kernel.HistoryDb.get()),
          static_cast<CKVXDatabase*>(kernel.DeleteListDb.get())}) {
        tdKVXVALIDATE status{};
        if (db && db->Create(&status)) continue;
        if (first.code == 0) first = status;
        if (first.code == 0) first.code = kFileSys;
    }
    if (first.code != 0) raise(kFileSys, first.code == kFileSys ? first.reason : 0);
}

void configure(CKVXWSConfig& config, const InstallationBlock& b) {
    config.WSConfigAssign(CKVXWSConfig());
    config.CaseSensitive.Set(b.caseSensitive);
    config.FlagWord4.Set(b.flagWord4);
    config.MixedCase.Set(b.mixedCase);
    config.LettersAndDigits.Set(b.lettersAndDigits);
    config.KeySizeNew.Set(b.keySize);
    config.MinLength.Set(b.minLength);
    config.MaxLife.Set(b.maxLife);
    config.MinLife.Set(b.minLife);
    config.History.Set(b.history);
    config.FlagWord8.Set(b.flagWord8);
    config.Auditing.Set(b.auditing);
    config.IdleMinutes.Set(b.idleMinutes);
    config.ConsolePath.Set(b.consoleDirectory);
}

// An internal user known by its public key only: the key of the block is
// parsed and encoded again, so that the stored key has its exact length.
void createKeyHolder(CKVXKernel& kernel, std::uint32_t nameString, std::uint32_t descriptionString,
                     const tdKVXUUID& id, std::span<const std::uint8_t> der) {
    CKVXUSER user;
    user.Name.Set(libraryStrings().load(nameString));
    user.Description.Set(libraryStrings().load(descriptionString));
    user.UserClass.Set(kInternalUserClass);
    user.Id.Set(id);
    user.Disabled.Set(1);
    user.Loggable.Set(0);
    SecureBytes copy(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(derElementLength(der)));
    CryptoByteItem item{copy.data(), static_cast<unsigned int>(copy.size())};
    toolkit::KeyObject key;
    kernel.PublicKeyFromBER(item, key.slot());
    user.PublicKey.SetFromKeyObject(key.get());
    user.PublicKeyObject = std::move(key);
    kernel.UserDb->PutUser(user);
}

KVXUserTransferFields importRequest(std::uint16_t userClass, std::uint32_t rights = 0) {
    KVXUserTransferFields request;
    request.userClass = userClass;
    request.acceptUnsigned = 1;
    request.rights = rights;
    return request;
}

CKVXUSER storedUser(CKVXKernel& kernel, const std::string& name) {
    CKVXUSER user;
    user.Name.Set(name);
    tdKVXVALIDATE status{};
    if (!kernel.UserDb->GetUser(user, &status, 1)) raise(status.code, status.reason);
    return user;
}

// The password "KVX_KERNEL" is sealed under when the installer gave none: 32
// random bytes, as text, that nobody keeps. Nothing unseals the kernel user
// by password then, as nothing should with an empty one.
void unknowablePassword(CKVXKernel& kernel, CKVXPASSWORD& password) {
    SecureArray<32> bytes;
    kernel.RandomBytes(bytes->data(), 32);
    static constexpr char kHex[] = "0123456789abcdef";
    SecureArray<65> text;
    for (std::size_t i = 0; i < 32; ++i) {
        (*text)[2 * i] = static_cast<std::uint8_t>(kHex[(*bytes)[i] >> 4]);
        (*text)[2 * i + 1] = static_cast<std::uint8_t>(kHex[(*bytes)[i] & 15]);
    }
    password.Set(std::string_view(reinterpret_cast<const char*>(text->data()), 64));
}

std::string lowerAscii(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void importSlots(CKVXKernel& kernel, const InstallationBlock& b, std::size_t first, std::size_t count,
                 std::uint16_t userClass) {
    for (std::size_t i = 0; i < count; ++i) {
        const InstallSlot slot = readInstallSlot(b.block, first + i * kInstallSlotSize);
        std::uint32_t offset = 0;
        if (kernel.UserDb->FindByName(win::toUpper(slot.name()), offset)) continue;
        importUserRecord(kernel, importRequest(userClass), slot.record.data(), ImportCaller::Library);
    }
}

// Refuses a missing block, a library not ready, and a workstation in use.
void checkMayInstall(CKVXKernel& kernel, const void* blockPointer) {
    if (!blockPointer) raise(kBadArea);
    if (!kernel.ReadyForLogon() || !kernel.UserDb) raise(kNotOpen);
    // Everything of a workstation in use would be truncated: only a user
    // with the uninstall right may set it up anew.
    if (holdsUsers(kernel) && !(kernel.LoggedOn && kernel.CurrentUser.HasRight(kRightUninstall)))
        raise(kNoRights);
}

// A new workstation key, the folders, the configuration and empty database
// files.
void prepareKernel(CKVXKernel& kernel, std::span<const std::uint8_t, kInstallationBlockSize> block,
                   const InstallationBlock& b) {
    // 2
    kernel.StirRandom(block.data(), static_cast<std::uint32_t>(block.size()));
    randomKey(kernel, kernel.WorkstationKey);

    // 3
    kernel.SetRoot(b.root);
    kernel.SetProduct(b.product);
    kernel.ReadDirectories();
    kernel.SetLabelInfo(libraryStrings().load(kLabelInfoDefaultString));

    // 4
    configure(kernel.Config, b);

    // 5
    createDatabaseFiles(kernel);
}

// The kernel user, under the installer's password or, without one, a
// password nobody knows.
void createKernelUser(CKVXKernel& kernel, const CKVXPASSWORD& password, bool emptyPassword,
                      tdKVXVALIDATE* status) {
    // 6
    if (status) kernel.StirRandom(status, 4);
    CKVXPASSWORD kernelPassword;
    if (emptyPassword)
        unknowablePassword(kernel, kernelPassword);
    else
        kernelPassword.Set(password.Get());
    CKVXUSER kernelUser;
    CreateKernelUser(kernel, kernelUser, kernelPassword);
    const SecureBytes form = WriteUserRecord(kernel.KernelUser);
    kernel.StirRandom(form.data(), static_cast<std::uint32_t>(form.size()));
}

// The console user and the one-time-password key holder, as the block asks.
void createKeyHolders(CKVXKernel& kernel, const InstallationBlock& b) {
    // 7, 8
    if (b.createConsole) {
        createKeyHolder(kernel, kConsoleUserNameString, kConsoleDescriptionString, consoleUserIdentifier(),
                        b.consoleKey);
        LoadConsoleUser(kernel);
    }
    if (b.createHolder) {
        createKeyHolder(kernel, kOtpUserNameString, kHolderDescriptionString, otpUserIdentifier(),
                        b.holderKey);
        LoadOtpUser(kernel);
    }
}

// The super user of the block's slot, when it carries one; its name, else "".
std::string importSuperUser(CKVXKernel& kernel, std::span<const std::uint8_t, kInstallationBlockSize> block,
                            const InstallationBlock& b) {
    // 9
    if (!b.importSuper) return {};
    const InstallSlot slot = readInstallSlot(block, install::kSuperSlot);
    if (slot.userClass() != kSuperUserClass) raise(kDupSuper);
    return importUserRecord(kernel, importRequest(slot.userClass(), slot.rights()), slot.record.data(),
                            ImportCaller::Library)
        .name;
}

// The primary user, imported or created, stored with the installer's rights
// unless it is the super user; `primary` holds it (its name at least).
void setUpPrimaryUser(CKVXKernel& kernel, std::span<const std::uint8_t, kInstallationBlockSize> block,
                      const InstallationBlock& b, const CKVXPASSWORD& password, bool emptyPassword,
                      const std::string& superName, CKVXUSER& primary) {
    // 10, 11: the primary user, imported or created.
    enum class Primary { None, Built, Stored } state = Primary::None;
    if (b.importPrimary) {
        const InstallSlot slot = readInstallSlot(block, install::kPrimarySlot);
        if (slot.privateKeyLength() == 0) raise(kNoPrivate);
        const std::string name = importUserRecord(kernel, importRequest(kPrimaryUserClass),
                                                  slot.record.data(), ImportCaller::Library)
                                     .name;
        primary = storedUser(kernel, name);
        primary.MustChange.Set(1);
        primary.Disabled.Set(0);
        randomKey(kernel, primary.SecondKey);
        primary.WorkstationKey = kernel.WorkstationKey;
        BuildSecondKeyAreas(kernel, primary);
        state = Primary::Built;
    } else {
        primary.Name.Set(b.primaryName);
        CKVXPASSWORD primaryPassword;
        if (emptyPassword)
            primaryPassword.Set(lowerAscii(b.primaryName));
        else
            primaryPassword.Set(password.Get());
        primary.CaseSensitive.Set(b.enterprise ? 1 : 0);
        tdKVXVALIDATE added{};
        CKVXPASSWORD forAdd;
        forAdd.Set(primaryPassword.Get());
        if (CreatePrimaryUser(kernel, primary, forAdd, &added)) {
            if (b.enterprise) kernel.Config.FlagWord9.Set(1);
            // A password nobody chose (the name) is changed at the first logon.
            primary.MustChange.Set(b.enterprise || emptyPassword ? 1 : 0);
            primary.Disabled.Set(0);
            randomKey(kernel, primary.SecondKey);
            // A user who need not change the password is unsealed through
            // the second key alone, which must then be the own key too.
            if (primary.MustChange.Get() == 0) primary.OwnKey = primary.SecondKey;
            PasswordDigest(primaryPassword, primary, primary.PasswordDigest);
            SealKeys(kernel, primary);
            BuildSecondKeyAreas(kernel, primary);
            state = Primary::Built;
        } else if (added.code == kCreateFirstImported) {
            // Taken from the enterprise database and stored as it came:
            // only the rights are the installer's.
            primary = storedUser(kernel, primary.Name.Get());
            state = Primary::Stored;
        } else if (!(added.code == kDuplicate && win::equalsNoCase(primary.Name.Get(), superName))) {
            raise(added.code, added.reason);
        }
    }

    // 12
    if (state != Primary::None) {
        primary.Rights.Set(b.rights);
        if (!win::equalsNoCase(primary.Name.Get(), superName)) {
            kernel.UserDb->PutUser(primary);
            if (state == Primary::Built) SaveMiniRecord(kernel, primary);
        }
    }
}

// The primary reported, the configuration record, the logon texts and the
// last user's name stored.
void storeConfiguration(CKVXKernel& kernel, const InstallationBlock& b, const CKVXUSER& primary) {
    // 13
    {
        tdKVXVALIDATE reported{};
        ReportPrimary(kernel, &reported);
    }

    // 14
    kernel.Config.RecordNumber = 1;
    kernel.ConfigDb->PutRecord(kernel.Config);

    // 15
    for (std::size_t i = 0; i < kInstallMessageCount; ++i)
        kernel.ConfigDb->PutText(b.messages[i], static_cast<std::uint16_t>(kFirstMessage + i));
    kernel.MiniDb->RefreshFixedBlock();
    kernel.MiniDb->SetLastUser(primary.Name.Get());
}

// The guest, stored enabled only when the block gives it logons.
void createGuest(CKVXKernel& kernel, const InstallationBlock& b) {
    // 16
    CKVXUSER guest;
    CreateGuestUser(kernel, guest);
    if (b.guestLogons != 0) {
        guest.Disabled.Set(0);
        guest.GuestLogons.Set(b.guestLogons);
        kernel.UserDb->PutUser(guest);
        SaveMiniRecord(kernel, guest);
    }
}

int installWorkstation(CKVXKernel& kernel, const void* blockPointer, tdKVXVALIDATE* status) {
    checkMayInstall(kernel, blockPointer);
    const std::span<const std::uint8_t, kInstallationBlockSize> block(
        static_cast<const std::uint8_t*>(blockPointer), kInstallationBlockSize);
    const InstallationBlock b = readInstallationBlock(block);

    // 1
    kernel.ConsoleUserLoaded = 0;
    kernel.OtpUserLoaded = 0;
    CKVXPASSWORD password;
    password.SetFromField(reinterpret_cast<const char*>(b.password.data()));
    const bool emptyPassword = password.Get().empty();

    prepareKernel(kernel, block, b);
    createKernelUser(kernel, password, emptyPassword, status);
    createKeyHolders(kernel, b);
    const std::string superName = importSuperUser(kernel, block, b);
    CKVXUSER primary;
    setUpPrimaryUser(kernel, block, b, password, emptyPassword, superName, primary);
    storeConfiguration(kernel, b, primary);
    createGuest(kernel, b);

    // 17, 18
    importSlots(kernel, b, install::kSecondarySlots, b.secondaryCount, kSecondaryUserClass);
    importSlots(kernel, b, install::kKeyListSlots, b.keyListCount, kKeyListUserClass);
    return 1;
}

}  // namespace

int CreatePrimaryUser(CKVXKernel& kernel, CKVXUSER& user, CKVXPASSWORD& password, tdKVXVALIDATE* status) {
    CKVXPASSWORD buffer;
    buffer.Set(password.Get());
    user.UserClass.Set(kPrimaryUserClass);
    return guardExport(status, [&] { return AddUser(kernel, user, buffer); });
}

int ReportPrimary(CKVXKernel& kernel, tdKVXVALIDATE* status) {
    if (!kernel.Config.FlagWord9.IsSet()) return 0;
    const std::unique_ptr<EnterpriseLibrary> library = EnterpriseLibrary::load();
    if (!library) return 0;
    try {
        if (!kernel.UserDb) raise(kNotOpen);
        SecureBytes data;
        if (!kernel.UserDb->FindPrimaryUser(data)) return 0;
        // The walk does not check signatures: the user is read again, by
        // name, with its signature checked, before it goes out re-signed.
        if (data.size() < kUserRecordFixedSize) raise(kBadArea);
        CKVXUSER user;
        user.Name.Set(win::readField(std::span<const std::uint8_t>(data.data() + kUserRecordNameAt, 100)));
        tdKVXVALIDATE read{};
        if (!kernel.UserDb->GetUser(user, &read, 1)) raise(read.code, read.reason);
        user.FullRecord = 1;
        SecureBytes buffer(kRecordLimit, 0);
        kernel.UserDb->BuildUserRecord(user, buffer.data());
        std::string consoleDb;
        kernel.GetConsoleDbPath(consoleDb);
        const std::optional<int> stored = library->writeUserRecord(consoleDb, buffer.data());
        return stored && static_cast<std::int16_t>(*stored) != 0 ? 1 : 0;
    } catch (const CKVXException& e) {
        if (status) e.Copy(status);
        return 0;
    }
}

void UserNameById(CKVXKernel& kernel, const std::uint8_t* id, std::string& name) {
    name.clear();
    if (!kernel.UserDb) raise(kNotOpen);
    name = kernel.UserDb->NameById(id);
}

void UuidByName(CKVXKernel& kernel, std::string_view name, std::array<std::uint8_t, 20>& id) {
    id.fill(0);
    if (!kernel.UserDb) raise(kNotOpen);
    id = kernel.UserDb->IdByName(name);
}

}  // namespace osv::kvx

int CKVXKernel::CreateNewKernel(const void* block, tdKVXVALIDATE* status) {
    return osv::kvx::guardExport(status, [&] { return osv::kvx::installWorkstation(*this, block, status); });
}

namespace kvx = osv::kvx;

extern "C" {

KVX_API int32_t KVXReportPrimary(tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& kernel) { return kvx::ReportPrimary(kernel, status); });
}

}  // extern "C"
