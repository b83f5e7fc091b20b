#pragma once
// Public interface of the security library KVX.
#include <stddef.h>
#include <stdint.h>

#define KVX_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// Status block: the last argument of the library's exported functions. The
// library writes code, reason and extra on failure; callers reserve 28 bytes.
typedef struct tdKVXVALIDATE {
    int16_t code;
    int16_t reason;
    int16_t extra;
    uint8_t reserved[16];
    uint16_t unattended;   // offset 22: KVXIsOkToUninstall's unattended request
    uint16_t keyReturned;  // offset 24: set to 1 when that request returned the key
    uint8_t reserved2[2];
} tdKVXVALIDATE;

// Public date: local calendar fields and a flag byte that conversions carry
// along unchanged. On disk: year as little-endian uint16, then one byte each.
typedef struct tdKVXDATE {
    uint16_t year;   // 1970..2038
    uint8_t month;   // 1..12
    uint8_t day;     // 1..31
    uint8_t hour;    // 0..23
    uint8_t minute;  // 0..59
    uint8_t second;  // 0..59
    uint8_t flag;
} tdKVXDATE;

// User and label identifier: 16 identifying bytes and 4 further bytes, all
// 20 of which count for identity.
typedef struct tdKVXUUID {
    uint8_t id[16];
    uint8_t extra[4];
} tdKVXUUID;

// Cipher request: one per running encryption, decryption, signature or
// encoding request. It lives inside one process and holds pointers, so it
// keeps the native layout; the fields keep their order.
typedef struct tdKVXCRYPT {
    int16_t status;  // set to 0 by init and update of toolkit methods
    uint8_t reserved1[2];
    uint16_t method;    // cipher method id, 1000-1014
    int16_t direction;  // nonzero = encrypt, 0 = decrypt
    uint8_t reserved2[20];
    void* key;             // key bytes; for 1003/1004 the address of a key-object handle variable
    uint16_t keyLength;    // bytes at key (symmetric methods)
    const uint8_t* input;  // bytes to process in this update
    uint16_t inputLength;
    uint8_t* output;          // where update and final write
    uint16_t outputRoom;      // bytes available at output
    uint16_t outputProduced;  // bytes written by the last update or final
    const uint8_t* iv;        // 8-byte initialisation vector
    int16_t ivLength;         // callers write 16; only the first 8 bytes are read
    uint8_t reserved3[6];
    void* algorithmObject;  // toolkit algorithm object, or the Blowfish state
    void* keyObject;        // toolkit key object
    int16_t prefixPending;  // method 1013: 1 until the first update
} tdKVXCRYPT;

// Hash record: owned by the caller, who clears it, points data at the bytes of
// the next update and digest at 16 bytes of room (digestRoom = 16). The MD5
// context follows (state, bit count low word first, waiting block).
typedef struct tdKVXHASH {
    uint8_t reserved[2];
    const uint8_t* data;
    uint16_t dataLength;
    uint8_t* digest;
    int16_t digestRoom;
    uint32_t state[4];
    uint32_t count[2];
    uint8_t buffer[64];
} tdKVXHASH;

#pragma pack(push, 1)

// Workstation configuration, 321 bytes, little-endian: what KVXWSConfigGet
// hands out and KVXWSConfigSet takes, and the body of every configuration
// record. The switches are 0 or 1.
typedef struct tdKVXWSCONFIG {
    tdKVXDATE date;          // written by KVXWSConfigSet, never read
    uint16_t flagWords[12];  // flag words 1-12; 2: direct disk access,
                             // 4 and 8: extended characters restricted,
                             // 9: report the primary user
    uint16_t alarmDuration;
    uint16_t badLockWord;
    uint16_t maxPasswordLife;  // days
    uint16_t minPasswordLife;  // days
    uint16_t minPasswordLength;
    uint16_t caseSensitive;
    uint16_t flagWord13;
    uint16_t rsaKeySizeNew;  // bits, for new users
    uint16_t rsaKeySizeLargest;
    uint16_t rsaKeySizeSmallest;
    uint16_t auditing;
    uint16_t historyDepth;
    uint16_t cipherMethod;
    char consolePath[255];  // enterprise databases; a full field has no terminator
    uint16_t idleMinutes;   // screen lock
    uint16_t lettersAndDigits;
    uint16_t mixedCase;
    uint16_t recordNumber;  // 1: the configuration
} tdKVXWSCONFIG;

// A user as programs see it, 318 bytes, little-endian; also the first 318
// bytes of every user record. Names and descriptions are zero-filled and
// have no terminator when they fill the field.
typedef struct tdKVXUSER {
    char name[100];  // upper case
    char description[100];
    tdKVXUUID id;
    uint16_t origin;     // 3501 local, 3502 imported
    uint16_t userClass;  // 4001-4006
    uint16_t reservedFlagWord;
    tdKVXDATE lastLogon;
    tdKVXDATE secondDate;
    tdKVXDATE keyDate;
    tdKVXDATE lastChange;
    tdKVXDATE passwordDate;
    uint16_t disabled;
    uint16_t loggable;
    uint32_t rights;
    uint16_t maxPasswordLife;
    uint16_t minPasswordLife;
    uint16_t promptWord;
    uint16_t graceLogons;
    uint16_t minPasswordLength;
    uint16_t historyDepth;
    uint16_t notWritten;  // left as the caller had it
    uint16_t caseSensitive;
    uint16_t oneTimePassword;
    uint16_t reservedFlag;
    uint16_t lettersAndDigits;
    uint16_t mixedCase;
    uint16_t mustChange;
    uint16_t zero300;
    uint16_t zero302;
    uint16_t guestLogonsLeft;
    uint16_t reservedWord;
    uint16_t highAsciiPassword;
    uint32_t driveLocks;
    uint16_t keySize;  // RSA modulus bits
    uint16_t fullRecord;
} tdKVXUSER;

// The request of KVXUserImport and KVXUserExport, 368 bytes; zeroed by the
// caller before it fills it.
typedef struct tdKVXUSERTRANSFER {
    char name[100];  // export: the user
    uint8_t unused[258];
    uint16_t userClass;       // import: the class to give; 0 = 4003
    uint16_t acceptUnsigned;  // import: 1 = take the record without its signature check
    uint32_t rights;          // import: the rights to give; 0 = keep the record's
    uint16_t fullRecord;      // export: the full-record flag of the exported record
} tdKVXUSERTRANSFER;

// The password change of KVXPasswordSet and KVXPasswordUserSet, 546
// bytes; zeroed by the caller before it fills the passwords in.
typedef struct tdKVXPWCHANGE {
    char newPassword[256];  // zero-terminated, at most 255 bytes
    char oldPassword[256];  // KVXPasswordSet only
    uint8_t unused[2];
    uint8_t newDigest[16];  // written by the library
    uint8_t oldDigest[16];  // written by the library
} tdKVXPWCHANGE;

// The logon request of KVXUserAuthenticate, 358 bytes; zeroed by the caller.
typedef struct tdKVXLOGON {
    char name[100];      // a 100-byte name has no terminator
    char password[256];  // or the one-time-password response text
    int16_t response;    // 1: password holds a one-time-password response
} tdKVXLOGON;

// What KVXUserSetKeys hands out, 528 bytes, little-endian.
typedef struct tdKVXUSERKEYS {
    uint16_t size;  // 528, written by the library
    uint16_t publicKeyLength;
    uint16_t providerKey1Length;
    uint16_t providerKey2Length;
    uint8_t providerKey1[128];
    uint8_t providerKey2[128];
    uint8_t publicKey[264];  // DER
} tdKVXUSERKEYS;

#pragma pack(pop)

// ---- workstation configuration ------------------------------------------------
// Reads configuration record 1 into cfg; after a failed read cfg receives
// the values this process held.
KVX_API int32_t KVXWSConfigGet(tdKVXWSCONFIG* cfg, tdKVXVALIDATE* status);
// Stores cfg as configuration record 1, audits each changed policy value and
// hands back the values as stored, with the date of the change at offset 0.
KVX_API int32_t KVXWSConfigSet(tdKVXWSCONFIG* cfg, tdKVXVALIDATE* status);
// KVXWSConfigSet for a user with right 0x08.
KVX_API int32_t KVXWSPasswordSet(tdKVXWSCONFIG* cfg, tdKVXVALIDATE* status);

// ---- exported user files ---------------------------------------------------------
// Writes the named user's record, signed by the current user, into buffer
// (size bytes, at least 8192): the contents of a "*.DEU" file, whose length
// is the u32 at its start.
KVX_API int32_t KVXUserExport(tdKVXUSERTRANSFER* request, void* buffer, uint32_t size, tdKVXVALIDATE* status);
// Stores the user of an exported record. Only the bytes the record's own
// prefix counts are read, and the record is left as it was.
KVX_API int32_t KVXUserImport(tdKVXUSERTRANSFER* request, void* record, tdKVXVALIDATE* status);

// ---- passwords ----------------------------------------------------------------------
// The current user changes the own password: the old one must be right, the
// new one pass the workstation's rules and be none of the user's history.
// Both digests are written into the block.
KVX_API int32_t KVXPasswordSet(tdKVXPWCHANGE* change, tdKVXVALIDATE* status);
// A super or primary user with right 0x20 sets another local user's
// password (new password only); the user must change it at the next logon.
KVX_API int32_t KVXPasswordUserSet(tdKVXUSER* user, tdKVXPWCHANGE* change, tdKVXVALIDATE* status);

// ---- logon ----------------------------------------------------------------------------
// Logs the user on in this process and names it in the shared block for the
// processes started afterwards. 1; 0 with code 27 and reason 2003, 2006,
// 2007 or 2008 when the user is logged on but should or must change the
// password; every other failure is code 9 with the inner reason (41 is kept).
KVX_API int32_t KVXUserAuthenticate(tdKVXLOGON* request, tdKVXVALIDATE* status);
// The current user types the password again (before administration): 1, or
// the unsealing's own failure (3 with the toolkit's number, or 26).
KVX_API int32_t KVXUserValidate(char* password, tdKVXVALIDATE* status);
// The user's public key and the keys of its outside key provider.
KVX_API int32_t KVXUserSetKeys(tdKVXUSER* user, tdKVXUSERKEYS* keys, tdKVXVALIDATE* status);

// ---- starting and stopping the library -----------------------------------------
// Mode 1: starts the library in this process (a second start is counted) and
// takes over the user logged on in the system, if any. 1, or 0 when a
// database could not be opened (the library is started all the same and
// owes a KVXTerm) or the start failed. Any other mode: 0, nothing done.
KVX_API int32_t KVXIntlInit(int16_t mode, tdKVXVALIDATE* status);
// Stops the library; the stop that matches the first start closes it. 1, or
// 0 with the status filled.
KVX_API int32_t KVXTerm(tdKVXVALIDATE* status);
// Sets up the workstation from the installation block.
KVX_API int32_t KVXCreateNewKernel(void* block, tdKVXVALIDATE* status);

// ---- adding and deleting users, the primary user's report -------------------
// Adds a user with a password (the buffer holds at least 256 bytes, the text
// zero-terminated); a super or primary user with right 0x20 only. The user's
// identifier, dates and policy copies come back in the record.
KVX_API int32_t KVXUserAdd(tdKVXUSER* user, char* password, tdKVXVALIDATE* status);
// Deletes the named user: right 0x20, or a key-list user, or a user the
// enterprise console deleted.
KVX_API int32_t KVXUserDelete(tdKVXUSER* user, tdKVXVALIDATE* status);
// The deleted-user agent's call for a user deleted in the enterprise
// database: remembers the identifier as deleted and deletes its user.
KVX_API int32_t KVXUserAddDeleteList(tdKVXUUID* identifier, tdKVXVALIDATE* status);
// Reports the primary user to the enterprise console's database when the
// configuration asks for it: 1 when the report was taken.
KVX_API int32_t KVXReportPrimary(tdKVXVALIDATE* status);
// The boot-safe value every process of the machine shares: stored and
// returned, and read back.
KVX_API uint32_t KVXSetBootsafePresent(uint32_t value);
KVX_API uint32_t KVXGetBootsafePresent(void);

// ---- audit -----------------------------------------------------------------------
// The event record of the audit log library (trelmark.h).
struct tagAuditEvent;
// Adds the event to the audit log: 0 when auditing is off or the event could
// not be added. The status block is not used.
KVX_API int32_t KVXAuditAdd(struct tagAuditEvent* event, tdKVXVALIDATE* status);
// The agent's start of auditing: takes the boot-time events into the log
// when auditing is enabled (else discards them) and sets the machine's
// audit-active flag. The flag, or 1 when auditing is disabled; 0 when the
// configuration cannot be read.
KVX_API int32_t InitializeAuditing(void);
// Follows the audit switch of the configuration: switching off records "Off"
// and stops auditing, switching on starts it and records "On"; either way
// the agent is told. The new flag when switched on, else 0.
KVX_API int32_t AuditConfigurationChange(void);
// While auditing is on: purges the log, or writes the shared buffer to it.
KVX_API int32_t PurgeTrelmark(void);
KVX_API int32_t FlushAuditBuffer(void);
// The agent's end of auditing; 1.
KVX_API int32_t ShutdownAuditing(void);

// ---- notifying the agent --------------------------------------------------------
// The agent registers its window and the id of each command; 1.
KVX_API int32_t PrepareForScreenLockChanges(uint32_t window, uint16_t id);
KVX_API int32_t PrepareForSecureDirChanges(uint32_t window, uint16_t id);
KVX_API int32_t PrepareForAuditChanges(uint32_t window, uint16_t id);
KVX_API int32_t PrepareForUninstall(uint32_t window, uint16_t id);
// Posts the command to the agent's window: 1 when posted, 0 when nothing is
// registered or the post failed.
KVX_API int32_t ScreenLockConfigurationChange(void);
KVX_API int32_t ShutdownKorvidForUninstall(void);

#ifdef __cplusplus
}
static_assert(sizeof(tdKVXDATE) == 8);
static_assert(sizeof(tdKVXUUID) == 20);
static_assert(sizeof(tdKVXVALIDATE) == 28);
static_assert(offsetof(tdKVXVALIDATE, unattended) == 22);
static_assert(offsetof(tdKVXVALIDATE, keyReturned) == 24);

static_assert(sizeof(tdKVXWSCONFIG) == 321);
static_assert(offsetof(tdKVXWSCONFIG, flagWords) == 8);
static_assert(offsetof(tdKVXWSCONFIG, alarmDuration) == 32);
static_assert(offsetof(tdKVXWSCONFIG, badLockWord) == 34);
static_assert(offsetof(tdKVXWSCONFIG, maxPasswordLife) == 36);
static_assert(offsetof(tdKVXWSCONFIG, minPasswordLife) == 38);
static_assert(offsetof(tdKVXWSCONFIG, minPasswordLength) == 40);
static_assert(offsetof(tdKVXWSCONFIG, caseSensitive) == 42);
static_assert(offsetof(tdKVXWSCONFIG, flagWord13) == 44);
static_assert(offsetof(tdKVXWSCONFIG, rsaKeySizeNew) == 46);
static_assert(offsetof(tdKVXWSCONFIG, rsaKeySizeLargest) == 48);
static_assert(offsetof(tdKVXWSCONFIG, rsaKeySizeSmallest) == 50);
static_assert(offsetof(tdKVXWSCONFIG, auditing) == 52);
static_assert(offsetof(tdKVXWSCONFIG, historyDepth) == 54);
static_assert(offsetof(tdKVXWSCONFIG, cipherMethod) == 56);
static_assert(offsetof(tdKVXWSCONFIG, consolePath) == 58);
static_assert(offsetof(tdKVXWSCONFIG, idleMinutes) == 313);
static_assert(offsetof(tdKVXWSCONFIG, lettersAndDigits) == 315);
static_assert(offsetof(tdKVXWSCONFIG, mixedCase) == 317);
static_assert(offsetof(tdKVXWSCONFIG, recordNumber) == 319);

static_assert(sizeof(tdKVXUSER) == 318);
static_assert(offsetof(tdKVXUSER, description) == 100);
static_assert(offsetof(tdKVXUSER, id) == 200);
static_assert(offsetof(tdKVXUSER, origin) == 220);
static_assert(offsetof(tdKVXUSER, userClass) == 222);
static_assert(offsetof(tdKVXUSER, reservedFlagWord) == 224);
static_assert(offsetof(tdKVXUSER, lastLogon) == 226);
static_assert(offsetof(tdKVXUSER, secondDate) == 234);
static_assert(offsetof(tdKVXUSER, keyDate) == 242);
static_assert(offsetof(tdKVXUSER, lastChange) == 250);
static_assert(offsetof(tdKVXUSER, passwordDate) == 258);
static_assert(offsetof(tdKVXUSER, disabled) == 266);
static_assert(offsetof(tdKVXUSER, loggable) == 268);
static_assert(offsetof(tdKVXUSER, rights) == 270);
static_assert(offsetof(tdKVXUSER, maxPasswordLife) == 274);
static_assert(offsetof(tdKVXUSER, minPasswordLife) == 276);
static_assert(offsetof(tdKVXUSER, promptWord) == 278);
static_assert(offsetof(tdKVXUSER, graceLogons) == 280);
static_assert(offsetof(tdKVXUSER, minPasswordLength) == 282);
static_assert(offsetof(tdKVXUSER, historyDepth) == 284);
static_assert(offsetof(tdKVXUSER, notWritten) == 286);
static_assert(offsetof(tdKVXUSER, caseSensitive) == 288);
static_assert(offsetof(tdKVXUSER, oneTimePassword) == 290);
static_assert(offsetof(tdKVXUSER, reservedFlag) == 292);
static_assert(offsetof(tdKVXUSER, lettersAndDigits) == 294);
static_assert(offsetof(tdKVXUSER, mixedCase) == 296);
static_assert(offsetof(tdKVXUSER, mustChange) == 298);
static_assert(offsetof(tdKVXUSER, zero300) == 300);
static_assert(offsetof(tdKVXUSER, zero302) == 302);
static_assert(offsetof(tdKVXUSER, guestLogonsLeft) == 304);
static_assert(offsetof(tdKVXUSER, reservedWord) == 306);
static_assert(offsetof(tdKVXUSER, highAsciiPassword) == 308);
static_assert(offsetof(tdKVXUSER, driveLocks) == 310);
static_assert(offsetof(tdKVXUSER, keySize) == 314);
static_assert(offsetof(tdKVXUSER, fullRecord) == 316);

static_assert(sizeof(tdKVXUSERTRANSFER) == 368);
static_assert(offsetof(tdKVXUSERTRANSFER, userClass) == 358);
static_assert(offsetof(tdKVXUSERTRANSFER, acceptUnsigned) == 360);
static_assert(offsetof(tdKVXUSERTRANSFER, rights) == 362);
static_assert(offsetof(tdKVXUSERTRANSFER, fullRecord) == 366);

static_assert(sizeof(tdKVXPWCHANGE) == 546);
static_assert(offsetof(tdKVXPWCHANGE, oldPassword) == 256);
static_assert(offsetof(tdKVXPWCHANGE, newDigest) == 514);
static_assert(offsetof(tdKVXPWCHANGE, oldDigest) == 530);

static_assert(sizeof(tdKVXLOGON) == 358);
static_assert(offsetof(tdKVXLOGON, password) == 100);
static_assert(offsetof(tdKVXLOGON, response) == 356);

static_assert(sizeof(tdKVXUSERKEYS) == 528);
static_assert(offsetof(tdKVXUSERKEYS, publicKeyLength) == 2);
static_assert(offsetof(tdKVXUSERKEYS, providerKey1Length) == 4);
static_assert(offsetof(tdKVXUSERKEYS, providerKey2Length) == 6);
static_assert(offsetof(tdKVXUSERKEYS, providerKey1) == 8);
static_assert(offsetof(tdKVXUSERKEYS, providerKey2) == 136);
static_assert(offsetof(tdKVXUSERKEYS, publicKey) == 264);
#endif
