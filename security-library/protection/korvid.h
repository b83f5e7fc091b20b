#pragma once
// The KORVID_ helpers of the security library that the agent and the
// control center share: the product's registry key and directory, folder
// rules and the passes that put a folder's files under its rule, the
// driver's "file in use" question, the never-encrypt and never-decrypt
// lists, the RC4 and checksum of the list files, and the wildcard matcher.
#include <stdint.h>

#include "security-library/kvx.h"

#ifdef __cplusplus
extern "C" {
#endif

// The product directory (the string value "Directory" of the product's key
// HKEY_LOCAL_MACHINE "SOFTWARE\Quenlark\Ostrival") into out (260 bytes): 1;
// or 0 with out empty after a message box ("Quivane Error": 607 when the key
// cannot be opened, 606 when the value cannot be read or does not fit).
KVX_API int KORVID_GetHalvoricDirectory(char* out);

// The product's registry key, opened, or null when it cannot be opened; the
// caller closes it with KORVID_CloseRegistryKey.
typedef struct KORVID_KEY KORVID_KEY;
KVX_API KORVID_KEY* KORVID_GetRegistryKey(void);
KVX_API void KORVID_CloseRegistryKey(KORVID_KEY* key);

// The folder's rule (its rule file, a label without a body) read into a
// newly constructed label of the handle: 1, and the caller destroys the label
// with KVXLabelDestructor; 0 with no label object left when the folder has no
// readable rule. A rule whose signer was deleted from the user database still
// counts. The rule file's protection and read-only attribute are lifted only
// while it is read, and restored whatever happens.
KVX_API int KORVID_ReadDirectoryRule(const char* folder, tdKVXFILE* label);

// 1 when the driver reports the file open, pending or being encrypted; 0
// otherwise, and 0 after a message box ("Error talking to Ostrival VxD.")
// when the driver cannot be reached.
KVX_API int KORVID_IsFileInUse(const char* path);

// A request to put a folder's files under its rule again, 267 bytes.
#pragma pack(push, 1)
typedef struct KORVID_UPDATEREQUEST {
    char folder[261];  // zero-terminated
    int16_t type;      // 1 the rule's cipher changed, 2 its label changed
    int32_t release;   // 1: the pass frees the request (it was made by KORVID_UpdateFilesInBackground)
} KORVID_UPDATEREQUEST;
#pragma pack(pop)

// Marks the folder in the protected-folder list (type 1 or 2) and starts the
// pass on a thread of its own: 1; 0 for another type, a folder that cannot
// be marked, or a thread that cannot be started (after a message box).
KVX_API int KORVID_UpdateFilesInBackground(const char* folder, uint16_t type);
// Runs the pass on the caller's thread without marking the folder: 1 (also
// for a type that makes the pass do nothing), 0 when no request can be made.
KVX_API int KORVID_UpdateFilesInForeground(const char* folder, uint16_t type);
// The pass: each file of the folder (not its subfolders) is put under the
// folder's rule, a plain file encrypted, a protected one re-encrypted in one
// pass (left as it was when that fails). Files on the never-encrypt list,
// the rule file and files in use are left alone; a plain file that cannot be
// encrypted is handed to the driver. Passes over one folder run one after
// the other, from any processes. The folder is marked in step only when
// every file is done, so that the verify pass runs it again otherwise.
// 1 when the pass ran, 0 for a type other than 1 and 2.
KVX_API int KORVID_UpdateFilesAfterRuleChange(KORVID_UPDATEREQUEST* request);

// Builds the process's never-encrypt list afresh (the built-in patterns, the
// two names of the folder rule file, NEVERENC.DAT) and hands NEVERDEC.DAT's
// programs to the driver: 1 built, 2 failed. After a failure the list keeps
// the patterns it got so far and answers with them.
KVX_API uint16_t KORVID_BuildNeverEncryptList(void);
// 1 when the full path matches a pattern of the list, else 0. Rebuilds the
// list first when the driver says the list files changed (or does not
// answer) or when there is none. Safe from any number of threads.
KVX_API int KORVID_FileOnNeverEncryptList(const char* path);
// Forgets the list; the next lookup builds it again.
KVX_API void KORVID_ShutdownNeverEncryptList(void);

// RC4 (method 1002: the first 20 keystream bytes dropped) of the buffer in
// place, under a fresh key schedule; 1. A cipher failure (no key bytes) is
// thrown as CKVXException, as the library's cipher calls do; callers are C++.
KVX_API int KORVID_EncryptRC4(uint8_t* buffer, uint16_t length, const uint8_t* key, uint16_t keyLength);
KVX_API int KORVID_DecryptRC4(uint8_t* buffer, uint16_t length, const uint8_t* key, uint16_t keyLength);

// 0x20E5 plus the sum of the bytes (each unsigned), cut to 16 bits.
KVX_API uint16_t KORVID_Checksum(const uint8_t* bytes, uint16_t length);

// The wildcard matcher (see wildcard_match.h): 1 match, 2 the pattern ended
// before the text, 3 the text ended before the pattern, 4 a set did not
// match, 5 a literal did not match, 6 a malformed pattern.
KVX_API int KORVID_MatchWildcard(const char* pattern, const char* text);

#ifdef __cplusplus
}
static_assert(sizeof(KORVID_UPDATEREQUEST) == 267);
static_assert(offsetof(KORVID_UPDATEREQUEST, type) == 261);
static_assert(offsetof(KORVID_UPDATEREQUEST, release) == 263);
#endif
