#pragma once
// The cipher request record: one per running encryption, decryption,
// signature or encoding request. It lives inside one process and holds
// pointers, so it keeps the native layout; the fields keep their order.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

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

#ifdef __cplusplus
}
#endif
