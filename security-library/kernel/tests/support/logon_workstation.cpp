/*
 * Fills a workstation's databases with users who hold real keys and password digests, then logs
 * them on through KVXUserAuthenticate. The constructor draws the workstation key, stores the
 * kernel user, and only then adds the optional key holders and the configuration. addUser takes
 * the same path as the kernel user: digest, random keys, sealing, second key areas, user record,
 * mini record. newProcess replaces the whole workstation with one opened from what is stored,
 * while heldBlock_ stays open.
 */
#include "security-library/kernel/tests/support/logon_workstation.h"

#include <algorithm>
#include <stdexcept>

#include "security-library/core/status.h"
#include "security-library/kernel/key_areas.h"
#include "security-library/kernel/logon.h"
#include "security-library/kernel/password_digest.h"
#include "security-library/kernel/user_operations.h"

namespace osv::kvx::testing {
namespace {

// Returns a copy of the bytes, because generateKeyPair's key objects end with that function.
Bytes itemBytes(CryptoKeyObject key, CryptoInfoType form) {
    void* value = nullptr;
    if (CryptoGetKeyInfo(&value, key, form) != 0) throw std::runtime_error("key has no DER form");
    const auto* item = static_cast<const CryptoByteItem*>(value);
    return Bytes(item->data, item->data + item->len);
}

void randomKey(CKVXKernel& kernel, CKVXSYMKEY& key) {
    SecureArray<CKVXSYMKEY::kKeyLength> bytes;
    kernel.RandomBytes(bytes->data(), CKVXSYMKEY::kKeyLength);
    key.Set(bytes->data());
}

// Zero means failure and becomes an exception, for example "user record: code 16 reason 0".
void check(int ok, const tdKVXVALIDATE& status, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string(what) + ": code " + std::to_string(status.code) + " reason " +
                                 std::to_string(status.reason));
}

// An internal user known by its public key only.
void storeKeyHolder(CKVXKernel& kernel, const char* name, const tdKVXUUID& id, int keys) {
    CKVXUSER user;
    user.Name.Set(name);
    TestWorkstation::giveKeys(user, keys);
    user.Id.Set(id);
    // The private half goes before the key objects are rebuilt, so the rebuilt objects match a
    // record that has only the public key.
    user.PrivateKey.Clear();
    user.RebuildKeyObjects();
    user.UserClass.Set(kInternalUserClass);
    user.Disabled.Set(1);
    user.Loggable.Set(0);
    kernel.UserDb->PutUser(user);
}

}  // namespace

// Seeds the generator before drawing the pair and throws if either step fails; the public DER
// comes first in the result.
UserKeys generateKeyPair(std::uint16_t bits) {
    KernelCrypto crypto;
    if (!crypto.SeedRandom()) throw std::runtime_error("no random generator");
    toolkit::KeyObject publicKey, privateKey;
    tdKVXVALIDATE status{};
    if (!crypto.GenerateKeyPair(publicKey.slot(), privateKey.slot(), bits, &status))
        throw std::runtime_error("key generation failed");
    return UserKeys{itemBytes(publicKey.get(), KeyInfoPublicBER),
                    itemBytes(privateKey.get(), KeyInfoPrivateBER)};
}

LogonWorkstation::LogonWorkstation(Options options)
    : heldBlock_(SharedUserBlock::openOrCreate()), ws_(std::make_unique<TestWorkstation>()) {
    CKVXKernel& k = kernel();
    // Drawn before any user exists, since every user stored with sealed keys gets this same key.
    randomKey(k, k.WorkstationKey);

    // The kernel user first: it seals its own own key under its public key
    // and signs everything after it.
    CKVXUSER kernelUser;
    kernelUser.Name.Set("KVX_KERNEL");
    TestWorkstation::giveKeys(kernelUser, kKernelKeys);
    kernelUser.UserClass.Set(kInternalUserClass);
    kernelUser.Loggable.Set(0);
    kernelUser.FullRecord = 1;
    kernelUser.KeySize.Set(512);
    CKVXPASSWORD password;
    password.Set(kKernelPassword);
    PasswordDigest(password, kernelUser, kernelUser.PasswordDigest);
    randomKey(k, kernelUser.OwnKey);
    kernelUser.SecondKey = kernelUser.OwnKey;
    randomKey(k, kernelUser.OtpKey);
    kernelUser.WorkstationKey = k.WorkstationKey;
    // Set before anything is sealed or stored, because the calls below work through k and records
    // are signed by its user.
    k.KernelUser = kernelUser;
    k.CurrentUser = kernelUser;
    SealKeys(k, kernelUser);
    BuildSecondKeyAreas(k, kernelUser);
    k.UserDb->PutUser(kernelUser);
    SaveMiniRecord(k, kernelUser);

    // The holder's record is put in the user database before it is loaded into the same kernel.
    if (options.console) {
        storeKeyHolder(k, "KVX_CONSOLE", consoleUserIdentifier(), kConsoleKeys);
        LoadConsoleUser(k);
    }
    if (options.holder) {
        storeKeyHolder(k, "KVX_OTP", otpUserIdentifier(), kHolderKeys);
        LoadOtpUser(k);
    }
    storeConfig();
}

// Password rules are taken from the kernel's configuration as it stands at the call, so a test
// that wants other rules changes Config first.
CKVXUSER LogonWorkstation::addUser(const UserToAdd& toAdd) {
    CKVXKernel& k = kernel();
    const CKVXWSConfig& config = k.Config;
    CKVXUSER user;
    user.Name.Set(toAdd.name);
    user.Description.Set("User " + toAdd.name);
    TestWorkstation::giveKeys(user, toAdd.keys);
    // A given pair replaces the keys from giveKeys. Each half may have at most 65535 bytes, the
    // most its 16-bit length can carry, and the key objects are rebuilt once both are in place.
    if (toAdd.keyPair) {
        CKVXBuffer bytes;
        bytes.Set(toAdd.keyPair->publicDer.data(),
                  static_cast<std::uint16_t>(toAdd.keyPair->publicDer.size()));
        user.PublicKey.SetBytes(bytes);
        bytes.Set(toAdd.keyPair->privateDer.data(),
                  static_cast<std::uint16_t>(toAdd.keyPair->privateDer.size()));
        user.PrivateKey.SetBytes(bytes);
        user.RebuildKeyObjects();
    }
    if (toAdd.id) user.Id.Set(*toAdd.id);
    user.UserClass.Set(toAdd.userClass);
    user.Rights.Set(toAdd.rights);
    user.Origin.Set(toAdd.origin);
    user.CaseSensitive.Set(config.CaseSensitive.Get());
    user.LettersAndDigits.Set(config.LettersAndDigits.Get());
    user.MixedCase.Set(config.MixedCase.Get());
    user.MinLength.Set(config.MinLength.Get());
    user.MaxLife.Set(config.MaxLife.Get());
    user.MinLife.Set(config.MinLife.Get());
    user.History.Set(config.History.Get());
    user.MustChange.Set(toAdd.mustChange ? 1 : 0);
    user.OneTime.Set(toAdd.oneTime ? 1 : 0);
    user.Disabled.Set(toAdd.disabled ? 1 : 0);
    user.Grace.Set(toAdd.grace);
    user.GuestLogons.Set(toAdd.guestLogons);
    user.KeySize.Set(512);
    user.FullRecord = 1;

    CKVXPASSWORD password;
    password.Set(toAdd.password);
    // The digest is given the user as well as the password, so the name and rules are filled in by
    // now.
    PasswordDigest(password, user, user.PasswordDigest);
    randomKey(k, user.OwnKey);
    user.SecondKey = user.OwnKey;
    randomKey(k, user.OtpKey);
    user.WorkstationKey = k.WorkstationKey;
    // All four keys must be set before this point, or the sealed areas would lack them.
    SealKeys(k, user);
    BuildSecondKeyAreas(k, user);
    k.UserDb->PutUser(user);
    SaveMiniRecord(k, user);
    return user;
}

// Config changes live only in the current kernel until this stores them; newProcess would drop
// them otherwise.
void LogonWorkstation::storeConfig() {
    kernel().Config.RecordNumber = 1;
    kernel().ConfigDb->PutRecord(kernel().Config);
}

void LogonWorkstation::newProcess() {
    // The old workstation is destroyed first: assignment alone would build the new one while the
    // old still existed. References obtained from kernel() before this call are no longer valid.
    ws_.reset();
    ws_ = openExistingWorkstation();
}

// A name may fill its whole field, leaving no terminating zero, while the password is cut one byte
// short so the zeroed request always ends it.
std::pair<int, tdKVXVALIDATE> LogonWorkstation::logOn(std::string_view name, std::string_view password) {
    tdKVXLOGON request{};
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), sizeof request.name), request.name);
    std::copy_n(password.begin(), std::min<std::size_t>(password.size(), sizeof request.password - 1),
                request.password);
    tdKVXVALIDATE status{};
    const int result = KVXUserAuthenticate(&request, &status);
    return {result, status};
}

std::pair<int, tdKVXVALIDATE> LogonWorkstation::logOnWithResponse(std::string_view name,
                                                                  std::string_view response) {
    tdKVXLOGON request{};
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), sizeof request.name), request.name);
    std::copy_n(response.begin(), std::min<std::size_t>(response.size(), sizeof request.password - 1),
                request.password);
    // The response travels in the password field; this mark tells the two apart.
    request.response = 1;
    tdKVXVALIDATE status{};
    const int result = KVXUserAuthenticate(&request, &status);
    return {result, status};
}

// Clears just the two logon marks; CurrentUser and the shared block stay as they are.
void LogonWorkstation::forgetLogon() {
    kernel().LoggedOn = 0;
    kernel().AuthenticatedHere = 0;
}

// Looks the user up by name with the signature checked, and throws if that fails; "made" finds the
// record named "MADE".
CKVXUSER storedUser(CKVXKernel& kernel, std::string_view name) {
    CKVXUSER user;
    user.Name.Set(name);
    tdKVXVALIDATE status{};
    check(kernel.UserDb->GetUser(user, &status, 1), status, "user record");
    return user;
}

}  // namespace osv::kvx::testing
