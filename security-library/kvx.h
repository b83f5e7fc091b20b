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

#ifdef __cplusplus
}
static_assert(sizeof(tdKVXVALIDATE) == 28);
static_assert(offsetof(tdKVXVALIDATE, unattended) == 22);
static_assert(offsetof(tdKVXVALIDATE, keyReturned) == 24);
#endif
