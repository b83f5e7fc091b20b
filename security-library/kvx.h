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

// ---- labels ----------------------------------------------------------------------
// The label object behind a label handle; programs only pass its pointer on.
#ifdef __cplusplus
class CKVXLABEL;
#else
typedef struct CKVXLABEL CKVXLABEL;
#endif

// A label handle: owned by the caller, who fills the path (or an open file
// descriptor) in. It lives in one process and holds a pointer, so it keeps
// the native layout.
typedef struct tdKVXFILE {
    char name[256];      // the file's path, zero-terminated (at most 255 bytes)
    int32_t fileHandle;  // an open descriptor, or -1: open the file by name
    CKVXLABEL* label;    // set by KVXLabelConstructor, cleared by KVXLabelDestructor
} tdKVXFILE;

#pragma pack(push, 1)

// A label's key block, 32 bytes: the file key, then the initialisation vector.
typedef struct tdKVXLABELKEYS {
    uint8_t key[16];
    uint8_t iv[16];
} tdKVXLABELKEYS;

// The first 42 bytes of an access-list entry, little-endian, as
// KVXLabelUserInfo hands them out.
typedef struct tdKVXACLENTRY {
    uint16_t length;  // 42 + wrappedLength
    tdKVXUUID id;
    tdKVXDATE keyDate;  // the date of the user's public key when the key was wrapped
    uint16_t type;      // 3401 user entry, 3402 group entry
    uint16_t versionMajor;
    uint16_t versionMinor;
    uint16_t rights;
    uint16_t encryptType;  // 3301
    uint16_t wrappedLength;
} tdKVXACLENTRY;

#pragma pack(pop)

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
// prefix counts are read (its first word, the length, is read first; below
// 28 it is code 7), and the record is left as it was. Only the super user
// imports a super user or over the super user's name (31).
KVX_API int32_t KVXUserImport(tdKVXUSERTRANSFER* request, void* record, tdKVXVALIDATE* status);

// ---- passwords ----------------------------------------------------------------------
// The current user changes the own password: the old one must be right, the
// new one pass the workstation's rules and be none of the user's history.
// Both digests are written into the block.
KVX_API int32_t KVXPasswordSet(tdKVXPWCHANGE* change, tdKVXVALIDATE* status);
// A super or primary user with right 0x20 sets another local user's
// password (new password only); the user must change it at the next logon.
// Only the super user sets the super user's password (31).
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

// ---- reading users ------------------------------------------------------------------
// The user the record names, by name, or by identifier when the name is empty,
// written back into it. Clears the status code first. Nobody logged on in this
// process: code 19; no such user: code 10.
KVX_API int32_t KVXUserGet(tdKVXUSER* user, tdKVXVALIDATE* status);
// The user logged on in this process. Nobody logged on: code 19.
KVX_API int32_t KVXUserGetCurrent(tdKVXUSER* user, tdKVXVALIDATE* status);
// The number of users (the count is set to 0 first). Nobody logged on: 19.
KVX_API int32_t KVXUserGetCount(uint16_t* count, tdKVXVALIDATE* status);
// Up to count user names, 100 bytes each, one after another, in index order.
KVX_API int32_t KVXUserGetList(char* names, uint16_t count, tdKVXVALIDATE* status);
// The last user who logged on, upper case, zero-filled into 100 bytes.
KVX_API int32_t KVXUserLastLog(char* name, tdKVXVALIDATE* status);
// Kept for outside callers: 1, whatever it is given; touches nothing.
KVX_API int32_t KVXUserIsPWValid(const char* password, tdKVXVALIDATE* status);
// Changes the public values of the user with the record's identifier (the
// name among them; never the class) and writes the user back as stored.
// Needs a current super or primary user with right 0x20 (19, 31); only the
// super user changes the super user's record, and rights change only when
// the super user gives them to another user of class 4002-4004 (31
// otherwise). An unknown identifier is code 10, a name another user has (or
// a record of another version holds, see KVXUserAdd) is code 22.
KVX_API int32_t KVXUserSet(tdKVXUSER* user, tdKVXVALIDATE* status);
// Gives every user who may log on at the boot lock the workstation key, to
// be sealed at the user's next password change, which each must make. Needs
// a current super or primary user with right 0x20 (19, 31). A user who
// cannot be read fails it with code 1 and nothing changed.
KVX_API int32_t KVXUserPunchDosFat(tdKVXVALIDATE* status);

// ---- logon messages and workstation requests ------------------------------------
#pragma pack(push, 1)
// A logon text, 260 bytes, little-endian.
typedef struct tdKVXWSMESSAGE {
    int16_t number;  // 1001-1006; 1001-1003 are the logon message's three lines
    int16_t length;  // written by KVXWSMessageGet
    char text[256];  // zero-terminated, at most 254 bytes
} tdKVXWSMESSAGE;
#pragma pack(pop)
#ifdef __cplusplus
static_assert(sizeof(tdKVXWSMESSAGE) == 260);
#endif

// The text with the message's number: 1, or 0 when there is none (length 0,
// empty text) or its signature does not check (the text handed out all the
// same). A number outside 1001-1006: code 7.
KVX_API int32_t KVXWSMessageGet(tdKVXWSMESSAGE* message, tdKVXVALIDATE* status);
// Stores the text for a current user with right 0x02 (else 31); the boot
// lock's copy follows. A number outside 1001-1006 or a text over 254 bytes
// or without its terminator: code 7.
KVX_API int32_t KVXWSMessageSet(tdKVXWSMESSAGE* message, tdKVXVALIDATE* status);
// A user with right 0x10 proves the password (the request's user is logged
// on when nobody is; otherwise the logged-on user's password is asked) and
// receives the workstation key in the first 16 bytes of the password field;
// the agent is told to shut down for the uninstall. Status word 22 nonzero:
// no password, only a logged-on user with the right; word 24 says whether the
// key came. Code 9 for a wrong password, 31 for a missing right.
KVX_API int32_t KVXIsOkToUninstall(tdKVXLOGON* request, tdKVXVALIDATE* status);
// The same for right 0x80 and the boot lock: operation 1 (add) returns no
// key, any other (remove) the workstation key.
KVX_API int32_t KVXIsOkToChangeBootLock(tdKVXLOGON* request, uint16_t* operation, tdKVXVALIDATE* status);
// Nonzero when the identifier is on the deleted-identifier list.
KVX_API int32_t KVXIsUuidDeleted(tdKVXUUID* id);
// The named user's mini record as stored, unchecked, into 8192 bytes (zero
// after the record). 0 when the user has none. No logon is needed, but while
// the user must change the password the record's workstation key area holds
// the workstation key unsealed: those 16 bytes come zeroed (and the record's
// signature then no longer holds) unless the caller is logged on as that
// user or holds right 0x10.
KVX_API int32_t KVXWSGetMiniUser(char* name, void* buffer, tdKVXVALIDATE* status);
// Which boot-lock removal markers exist: 1 when either does, and *second
// set to 1 when "\tREMOVE2" does (else 0). Neither: 0 with code 10. Nobody
// logged on: 19.
// Asks the boot side to remove the boot lock: adds the marker "\tREMOVE2"
// (second nonzero) or "\tREMOVE1" as an internal user, with the rights and
// codes of KVXUserAdd (22 when it exists already).
KVX_API int32_t KVXRequestBootlockRemove(int32_t second, tdKVXVALIDATE* status);
// Withdraws the request: deletes both markers as KVXUserDelete does; 1, the
// status untouched.
KVX_API int32_t KVXCancelBootlockRemove(tdKVXVALIDATE* status);
KVX_API int32_t KVXQueryBootlockRemove(int32_t* second, tdKVXVALIDATE* status);
// Groups and products have no work: each returns 1 and reads nothing.
KVX_API int32_t KVXWSGroupAdd(void);
KVX_API int32_t KVXWSGroupDelete(void);
KVX_API int32_t KVXWSGroupGet(void);
KVX_API int32_t KVXWSGroupGetCount(void);
KVX_API int32_t KVXWSGroupGetList(void);
KVX_API int32_t KVXWSGroupSet(void);
KVX_API int32_t KVXWSProductAdd(void);
KVX_API int32_t KVXWSProductDelete(void);
KVX_API int32_t KVXWSProductGet(void);
KVX_API int32_t KVXWSProductGetCount(void);
KVX_API int32_t KVXWSProductGetList(void);
KVX_API int32_t KVXWSProductSet(void);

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
// zero-terminated); a super or primary user with right 0x20 only, and a
// super user only by the super user (31). The user's identifier, dates and
// policy copies come back in the record.
// A record of a version other than 1.7 reads only through a record converter,
// and none ships: every read of it fails with 32 and lookups by name pass it
// by, but it still holds its name. Adding, importing or renaming to a name
// that such a record holds is code 22, as for any user of that name.
KVX_API int32_t KVXUserAdd(tdKVXUSER* user, char* password, tdKVXVALIDATE* status);
// Deletes the named user: right 0x20 (the super user only by the super
// user), or a key-list user, or a user the enterprise console deleted.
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

// ---- labels ------------------------------------------------------------------------
// Every function takes a label handle first; all but the constructor, the
// two text functions, SetFileDate and the group stubs need a constructed
// label (else code 7). Changes stay in memory until KVXLabelWrite, which
// signs the label as the current user.
KVX_API int32_t KVXLabelConstructor(tdKVXFILE* file, tdKVXVALIDATE* status);
KVX_API int32_t KVXLabelDestructor(tdKVXFILE* file, tdKVXVALIDATE* status);
// A new label for the current user: the creator's entry and the
// workstation's recovery entry, a new file key wrapped for both.
KVX_API int32_t KVXLabelNew(tdKVXFILE* file, tdKVXVALIDATE* status);
// A new file key and IV, wrapped for every entry.
KVX_API int32_t KVXLabelResetKey(tdKVXFILE* file, tdKVXVALIDATE* status);
// Signs the label and writes its 662-byte header image into header.
KVX_API int32_t KVXLabelInfo(tdKVXFILE* file, void* header, tdKVXVALIDATE* status);
// The current user's file key and the IV; code 10 for a non-member.
KVX_API int32_t KVXLabelKeys(tdKVXFILE* file, tdKVXLABELKEYS* keys, tdKVXVALIDATE* status);
// Reads and checks the label of the handle's file (descriptor or name).
KVX_API int32_t KVXLabelRead(tdKVXFILE* file, tdKVXVALIDATE* status);
// Signs the label and writes it at the start of the handle's file.
KVX_API int32_t KVXLabelWrite(tdKVXFILE* file, tdKVXVALIDATE* status);
KVX_API int32_t KVXLabelSetAutoEncrypt(tdKVXFILE* file, uint32_t flag, tdKVXVALIDATE* status);
// 1000, 1001, 1002, 1005, 1006, 1008, 1012, 1013 or 1014.
KVX_API int32_t KVXLabelSetEncryption(tdKVXFILE* file, uint16_t method, tdKVXVALIDATE* status);
KVX_API int32_t KVXLabelSetCompression(tdKVXFILE* file, uint16_t compression, tdKVXVALIDATE* status);
// 3200..3203; 3201 makes a new key, 3202 drops the wrapped keys.
KVX_API int32_t KVXLabelSetType(tdKVXFILE* file, uint16_t type, tdKVXVALIDATE* status);
// Changes nothing.
KVX_API int32_t KVXLabelSetFileDate(tdKVXFILE* file, tdKVXDATE* date, tdKVXVALIDATE* status);
KVX_API int32_t KVXLabelIsCurrentUserMember(tdKVXFILE* file, tdKVXVALIDATE* status);
KVX_API int32_t KVXLabelIsUserMember(tdKVXFILE* file, const char* userName, tdKVXVALIDATE* status);
KVX_API int32_t KVXLabelUserAdd(tdKVXFILE* file, const char* userName, tdKVXVALIDATE* status);
KVX_API int32_t KVXLabelUserDelete(tdKVXFILE* file, const char* userName, tdKVXVALIDATE* status);
KVX_API int32_t KVXLabelUserAddUuid(tdKVXFILE* file, const tdKVXUUID* id, tdKVXVALIDATE* status);
KVX_API int32_t KVXLabelUserDeleteUuid(tdKVXFILE* file, const tdKVXUUID* id, tdKVXVALIDATE* status);
// The user entries whose users are not deleted.
KVX_API int32_t KVXLabelUserCount(tdKVXFILE* file, uint16_t* count, tdKVXVALIDATE* status);
KVX_API int32_t KVXLabelUserInfo(tdKVXFILE* file, const char* userName, tdKVXACLENTRY* entry,
                                 tdKVXVALIDATE* status);
// 100-byte name slots, or 20-byte identifiers, into size bytes; code 7 when
// the next one does not fit (those written stay).
KVX_API int32_t KVXLabelListNames(tdKVXFILE* file, void* buffer, uint16_t size, tdKVXVALIDATE* status);
KVX_API int32_t KVXLabelListUuids(tdKVXFILE* file, void* buffer, uint16_t size, tdKVXVALIDATE* status);
KVX_API int32_t KVXLabelGroupAdd(tdKVXFILE* file, tdKVXVALIDATE* status);
KVX_API int32_t KVXLabelGroupDelete(tdKVXFILE* file, tdKVXVALIDATE* status);
// At most 255 bytes (else code 2, reason 83).
KVX_API int32_t KVXLabelSetFileName(tdKVXFILE* file, const char* path, tdKVXVALIDATE* status);
// Into at least 256 bytes, zero-terminated.
KVX_API int32_t KVXLabelGetFileName(tdKVXFILE* file, char* path, tdKVXVALIDATE* status);
// The "LabelInfo" text new labels carry: at most 255 bytes (else code 2,
// reason 84). Got into at least 256 bytes, zero-terminated.
KVX_API int32_t KVXLabelSetFileText(tdKVXFILE* file, const char* text, tdKVXVALIDATE* status);
KVX_API int32_t KVXLabelGetFileText(tdKVXFILE* file, char* text, tdKVXVALIDATE* status);

// ---- crypto and utility functions ------------------------------------------------
// Cipher method ids of tdKVXCRYPT::method. Outside callers may use the two
// the method list offers (1012, 1013); the others serve the system itself.
#define KVX_METHOD_FILE_LOCKING 1000
#define KVX_METHOD_DES_CBC 1001
#define KVX_METHOD_RC4 1002
#define KVX_METHOD_RSA_PUBLIC 1003
#define KVX_METHOD_RSA_PRIVATE 1004
#define KVX_METHOD_RC5 1005
#define KVX_METHOD_BLOWFISH 1006
#define KVX_METHOD_INTERNATIONAL_RC4 1012
#define KVX_METHOD_INTERNATIONAL_DES 1013
#define KVX_METHOD_BLOWFISH_CBC 1014

// The key-pair request of KVXGenerateKeyPair. Lives in one process and
// holds pointers, so it keeps the native layout.
typedef struct tdKVXKEYPAIR {
    uint8_t* publicKey;      // where the public key's BER bytes go
    uint8_t* privateKey;     // where the private key's BER bytes go
    uint16_t publicRoom;     // bytes available at publicKey
    uint16_t privateRoom;    // bytes available at privateKey
    uint16_t publicLength;   // set to the public key's length
    uint16_t privateLength;  // set to the private key's length
    uint16_t modulusBits;    // RSA modulus size asked for, 256..2048
} tdKVXKEYPAIR;

// One cipher method, 64 bytes.
typedef struct tdKVXMETHODINFO {
    char name[50];          // display name, zero-terminated; empty for an unknown id
    uint16_t blockCipher;   // 1: a block cipher
    uint16_t streamCipher;  // 1: a stream cipher
    uint16_t available;     // 1: callers may use the method
    uint16_t flag4;
    uint16_t flag5;
    uint32_t methodId;  // the id; 1000 for an unknown id
} tdKVXMETHODINFO;

// For every function here, the request's fields are the caller's; for
// tdKVXCRYPT the key field holds key bytes (keyLength of them), or for
// methods 1003 and 1004 and the signature functions without "BER" the
// address of a variable holding a key-object handle; the "BER" functions,
// KVXDecryptPrivateKey and KVXEncryptPublicKey take a key's BER bytes there.
// A null record is refused with code 7.

// The cipher dispatcher: method, direction, key, input and output as the
// request says; init once, update as often as needed, final once.
KVX_API int32_t KVXCryptoInit(tdKVXCRYPT* request, tdKVXVALIDATE* status);
KVX_API int32_t KVXCryptoUpdate(tdKVXCRYPT* request, tdKVXVALIDATE* status);
KVX_API int32_t KVXCryptoFinal(tdKVXCRYPT* request, tdKVXVALIDATE* status);
// MD5-with-RSA signature of the input into output (outputProduced set), and
// its check against the outputRoom bytes at output (code 3, reason 540 when
// it does not match), with a key in BER or a key object.
KVX_API int32_t KVXSignatureCreateBER(tdKVXCRYPT* request, tdKVXVALIDATE* status);
KVX_API int32_t KVXSignatureVerifyBER(tdKVXCRYPT* request, tdKVXVALIDATE* status);
KVX_API int32_t KVXSignatureCreate(tdKVXCRYPT* request, tdKVXVALIDATE* status);
KVX_API int32_t KVXSignatureVerify(tdKVXCRYPT* request, tdKVXVALIDATE* status);
// Step by step with the keys of the user logged on in this process (nobody:
// code 19); the init sets the request's key field.
KVX_API int32_t KVXSignatureInit(tdKVXCRYPT* request, tdKVXVALIDATE* status);
KVX_API int32_t KVXSignatureUpdate(tdKVXCRYPT* request, tdKVXVALIDATE* status);
KVX_API int32_t KVXSignatureFinal(tdKVXCRYPT* request, tdKVXVALIDATE* status);
KVX_API int32_t KVXVerifyInit(tdKVXCRYPT* request, tdKVXVALIDATE* status);
KVX_API int32_t KVXVerifyUpdate(tdKVXCRYPT* request, tdKVXVALIDATE* status);
KVX_API int32_t KVXVerifyFinal(tdKVXCRYPT* request, tdKVXVALIDATE* status);
// MD5 in steps; the final needs 16 bytes of digest room (else code 3,
// reason 536).
KVX_API int32_t KVXHashInit(tdKVXHASH* record, tdKVXVALIDATE* status);
KVX_API int32_t KVXHashUpdate(tdKVXHASH* record, tdKVXVALIDATE* status);
KVX_API int32_t KVXHashFinal(tdKVXHASH* record, tdKVXVALIDATE* status);
// MD5 of the record's data in one call: 1, or 0 with nothing written (no
// record, less than 16 bytes of digest room).
KVX_API int32_t KVXGenerateHash(tdKVXHASH* record);
// The named user's public key in BER; *length is set to room first, then to
// the key's length. A key longer than room: code 7.
KVX_API int32_t KVXGetPublicBER(const char* userName, uint8_t* out, uint16_t room, uint16_t* length,
                                tdKVXVALIDATE* status);
// The user's name for the identifier, zero-filled into 100 bytes; unknown:
// code 10.
KVX_API int32_t KVXGetUserName(const tdKVXUUID* identifier, char* name, tdKVXVALIDATE* status);
// The identifier of the named user; unknown: code 10.
KVX_API int32_t KVXGetUuid(const char* userName, tdKVXUUID* identifier, tdKVXVALIDATE* status);
// A random number below n; 0 for n = 0 or when none can be drawn.
KVX_API uint32_t KVXRandom(uint32_t n);
// A new RSA key pair in BER. A key longer than its room: code 7.
KVX_API int32_t KVXGenerateKeyPair(tdKVXKEYPAIR* pair, tdKVXVALIDATE* status);
// length random bytes.
KVX_API int32_t KVXCreateRandomKey(uint8_t* out, uint16_t length, tdKVXVALIDATE* status);
// An identifier made from the name (upper case, at most 100 characters,
// else code 2, reason 5) and the moment.
KVX_API int32_t KVXGenerateUUID(const char* name, tdKVXUUID* identifier, tdKVXVALIDATE* status);
// Base64: the input bytes as text at output (outputRoom at least twice the
// input; no terminating zero), and the text at input back to bytes within
// outputRoom. The text ends at inputLength when that is nonzero, else at
// its zero.
KVX_API int32_t KVXEncode(tdKVXCRYPT* request, tdKVXVALIDATE* status);
KVX_API int32_t KVXDecode(tdKVXCRYPT* request, tdKVXVALIDATE* status);
// One-shot RSA with a key in BER: private-key decryption and public-key
// encryption (the toolkit's failures as code 3 with its number).
KVX_API int32_t KVXDecryptPrivateKey(tdKVXCRYPT* request, tdKVXVALIDATE* status);
KVX_API int32_t KVXEncryptPublicKey(tdKVXCRYPT* request, tdKVXVALIDATE* status);
// One-shot Blowfish (ECB with its padding block) and RC4 with the
// request's key bytes.
KVX_API int32_t KVXEncryptBlowfish(tdKVXCRYPT* request, tdKVXVALIDATE* status);
KVX_API int32_t KVXDecryptBlowfish(tdKVXCRYPT* request, tdKVXVALIDATE* status);
KVX_API int32_t KVXEncryptRC4(tdKVXCRYPT* request, tdKVXVALIDATE* status);
KVX_API int32_t KVXDecryptRC4(tdKVXCRYPT* request, tdKVXVALIDATE* status);
// The cipher methods: one record; the number callers may use; their records
// into size bytes (code 7 when the next does not fit; those copied stay).
KVX_API int32_t KVXMethodInfo(tdKVXMETHODINFO* info, uint16_t method, tdKVXVALIDATE* status);
KVX_API int32_t KVXMethodCount(uint16_t* count, tdKVXVALIDATE* status);
KVX_API int32_t KVXMethodList(void* output, uint16_t size, tdKVXVALIDATE* status);

// ---- one-time passwords --------------------------------------------------------
// Rooms of the texts: a challenge for a 2048-bit holder key (268 bytes) and
// a response (at most 40 bytes), terminating zero included. The library
// writes no more than these into the caller's text.
#define KVX_OTP_CHALLENGE_TEXT_SIZE 543
#define KVX_OTP_RESPONSE_TEXT_SIZE 81
// Area choice of KVXOTPChallengeWrite: 0 the copy for the one-time-password
// holder, any other value the copy another workstation of the user answers.
#define KVX_OTP_HOLDER_COPY 0
#define KVX_OTP_KEY_COPY 1

// Writes a challenge for the named user into text (room
// KVX_OTP_CHALLENGE_TEXT_SIZE). Unknown user: 10; an empty copy: 7 (key
// copy) or 13 (holder copy).
KVX_API int32_t KVXOTPChallengeWrite(const char* userName, char* text, void* unused, uint16_t area,
                                     tdKVXVALIDATE* status);
// The current user answers a key-copy challenge: response gets the text
// (room KVX_OTP_RESPONSE_TEXT_SIZE). room: the bytes the challenge may
// decode to (4..40). Nobody logged on: 19; a bad character: 10.
KVX_API int32_t KVXOTPChallengeRead(const char* userName, const char* challenge, uint16_t room,
                                    char* response, void* unused, tdKVXVALIDATE* status);
// Does nothing; 1.
KVX_API int32_t KVXOTPResponseWrite(void* unused1, void* unused2, tdKVXVALIDATE* status);
// Logs the named user on by the response to a challenge this workstation
// issued at most 20 minutes before (else 41); each challenge answers once.
// room: the bytes the response may decode to (at least 20). A process with
// a user logged on, or a disabled user: 9. The user must then choose a new
// password.
KVX_API int32_t KVXOTPResponseRead(const char* userName, const char* response, uint16_t room,
                                   tdKVXVALIDATE* status);

#ifdef __cplusplus
}
static_assert(sizeof(tdKVXDATE) == 8);
static_assert(sizeof(tdKVXMETHODINFO) == 64);
static_assert(offsetof(tdKVXMETHODINFO, blockCipher) == 50);
static_assert(offsetof(tdKVXMETHODINFO, methodId) == 60);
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
static_assert(offsetof(tdKVXFILE, fileHandle) == 256);
static_assert(sizeof(tdKVXLABELKEYS) == 32);
static_assert(sizeof(tdKVXACLENTRY) == 42);
static_assert(offsetof(tdKVXACLENTRY, id) == 2);
static_assert(offsetof(tdKVXACLENTRY, keyDate) == 22);
static_assert(offsetof(tdKVXACLENTRY, type) == 30);
static_assert(offsetof(tdKVXACLENTRY, rights) == 36);
static_assert(offsetof(tdKVXACLENTRY, encryptType) == 38);
static_assert(offsetof(tdKVXACLENTRY, wrappedLength) == 40);
#endif
