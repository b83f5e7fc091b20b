#pragma once
// The KORVID_ helpers of the security library that the agent and the
// control center share: the product directory, the never-encrypt and
// never-decrypt lists, the RC4 and checksum of the list files, and the
// wildcard matcher.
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
#endif
