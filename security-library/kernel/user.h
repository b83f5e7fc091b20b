#pragma once
// CKVXUSER: one user of the workstation inside the library: identity, class
// and rights, the password policy in force when the password was set, the
// password digest, the RSA key pair, four 16-byte keys and the sealed key
// areas that recover them. The kernel keeps the current user and the three
// internal users; every operation on users builds further ones as locals.
//
// Every key, digest and key area is held in memory that is wiped when it
// goes (CKVXSYMKEY, CKVXBuffer, CKVXPASSHASH, the toolkit's key objects).
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win/secure_memory.h"
#include "security-library/core/buffer.h"
#include "security-library/core/date.h"
#include "security-library/core/key_provider.h"
#include "security-library/core/key_values.h"
#include "security-library/core/toolkit/toolkit.h"
#include "security-library/core/uuid.h"
#include "security-library/core/value_classes.h"
#include "security-library/kernel/plugins.h"
#include "security-library/kernel/user_record_fields.h"
#include "security-library/kvx.h"

namespace osv::kvx {

// Rights bits of a user.
constexpr std::uint32_t kRightClearAudit = 0x01;
constexpr std::uint32_t kRightLogonMessage = 0x02;
constexpr std::uint32_t kRightScreenLockTimeout = 0x04;
constexpr std::uint32_t kRightConfiguration = 0x08;  // password rules and workstation configuration
constexpr std::uint32_t kRightUninstall = 0x10;
constexpr std::uint32_t kRightManageUsers = 0x20;  // also other users' passwords
constexpr std::uint32_t kRightKeyLength = 0x40;
constexpr std::uint32_t kRightBootLock = 0x80;

// Names of the guest and the internal users (strings of the library).
constexpr std::uint32_t kConsoleUserNameString = 1100;
constexpr std::uint32_t kKernelUserNameString = 1101;
constexpr std::uint32_t kGuestNameString = 1102;
constexpr std::uint32_t kOtpUserNameString = 1103;

// Fixed identifiers: the guest's sixteen bytes 0x22; the console user's and
// the one-time-password holder's fifteen bytes 0x11 and one byte 0x22 or
// 0x33; four zero bytes after each.
tdKVXUUID guestIdentifier();
tdKVXUUID consoleUserIdentifier();
tdKVXUUID otpUserIdentifier();

}  // namespace osv::kvx

class CKVXUSER {
  public:
    // Every member at its default: class 4003, origin 3501, loggable,
    // case-sensitive, five guest logons, maximum life 5000, history 3501,
    // reserved word 3700, every date now; no keys.
    CKVXUSER();
    // A new object given what assignment copies.
    CKVXUSER(const CKVXUSER& other);
    // What the kernel's current user takes from a user: members 1-30 (name
    // to private key value), the workstation key copy, the one-time-password
    // key, must change, the first nine key areas, members 48-52 and the three
    // further areas; the key objects are rebuilt from the copied keys and the
    // key provider, when the source holds one, is asked for a reference of
    // this object's own. The own key, the second key, the own key under
    // kernel key and the key-provider record are not copied.
    CKVXUSER& operator=(const CKVXUSER& other);
    ~CKVXUSER();

    // Back to a new object's values, every key and area wiped.
    void Clear();

    // ---- conversions to and from the public record ----------------------------
    // Fills the 318 bytes; 300 and 302 become 0, 286 keeps what it held.
    void UserToPublic(std::uint8_t* record) const;
    void UserToPublic(tdKVXUSER& record) const { UserToPublic(reinterpret_cast<std::uint8_t*>(&record)); }
    // Sets the members from the 318 bytes through their checks, in order:
    // name, description, identifier, drive locks; disabled, loggable, class,
    // origin; last logon, second and key dates; the password-policy copies;
    // the switches, rights and guest logons; last change and password dates;
    // must change and the 8-bit flag; then the four words taken as given; the
    // reserved area is emptied. A check that fails throws code 2 with its
    // class number and leaves the earlier steps applied.
    void UserFromPublic(const std::uint8_t* record);
    void UserFromPublic(const tdKVXUSER& record) {
        UserFromPublic(reinterpret_cast<const std::uint8_t*>(&record));
    }

    bool IsClass(std::uint16_t userClass) const { return UserClass.IsClass(userClass); }
    bool HasRight(std::uint32_t right) const { return (Rights.Get() & right) != 0; }

    // Rebuilds both key objects from the key values (an empty value leaves
    // its object empty). Toolkit errors: code 3.
    void RebuildKeyObjects();

    // ---- members, in the order of the user's definition ----------------------------
    CKVXUSERNAME Name;  // upper case, at most 100 bytes
    CKVXUUID Id;
    CKVXUSERCLASS UserClass;
    CKVXUSERDESC Description;
    CKVXUSHORT ReservedWord{3700};
    CKVXDATE LastLogonDate;
    CKVXDATE SecondDate;
    CKVXDATE KeyDate;
    CKVXDATE LastChangeDate;
    CKVXDATE PasswordDate;
    CKVXDISABLED Disabled;
    CKVXLOGGABLE Loggable;
    CKVXCREATION Origin;
    CKVXPASSHASH PasswordDigest;  // in memory only
    CKVXMAXLIFE MaxLife;
    CKVXMINLIFE MinLife;
    CKVXPROMPT Prompt;
    CKVXGRACE Grace;
    CKVXMINLEN MinLength;
    CKVXHISTORY History;
    CKVXBOOL ReservedFlag;
    CKVXALPHA LettersAndDigits;
    CKVXMIXED MixedCase;
    CKVXCASESEN CaseSensitive;
    CKVXONETIME OneTime;
    CKVXGUESTCOUNT GuestLogons;
    CKVXDRIVELOCKS DriveLocks;
    CKVXRIGHTS Rights;
    CKVXPublicKey PublicKey;
    CKVXPrivateKey PrivateKey;  // only after unsealing
    osv::kvx::toolkit::KeyObject PublicKeyObject;
    osv::kvx::toolkit::KeyObject PrivateKeyObject;
    CKVXSYMKEY OwnKey;
    CKVXSYMKEY SecondKey;
    CKVXSYMKEY WorkstationKey;  // the workstation key's copy
    CKVXSYMKEY OtpKey;
    CKVXMustChange MustChange;
    // The ten key areas.
    CKVXBuffer ReservedArea;
    CKVXBuffer KeyCheckValue;
    CKVXBuffer OwnKeyUnderPassword;
    CKVXBuffer HolderCopy;
    CKVXBuffer WorkstationKeyArea;
    CKVXBuffer KernelKeyArea;
    CKVXBuffer SecondKeyUnderPassword;
    CKVXBuffer SecondKeyUnderPublicKey;
    CKVXBuffer PrivateKeyUnderOwnKey;
    CKVXBuffer OwnKeyUnderKernelKey;
    CKVXSkipHistory SkipHistory;
    CKVXHighAscii HighAscii;
    CKVXBOOL ReservedFlagWord;  // set without a check
    CKVXUserKeySize KeySize;
    std::uint32_t FullRecord = 0;  // the record carries a private key and its areas
    CKVXBuffer KeyCopy;
    CKVXBuffer OtpKeyUnderPublicKey;
    CKVXBuffer OtpKeyForHolder;
    CKVXKeyProvider KeyProvider;
    std::shared_ptr<osv::kvx::KeyProviderInterface> KeyProviderInterface;

  private:
    void copyAssigned(const CKVXUSER& other);
};
