/* An outside program using the security library's crypto functions: it
   knows only kvx.h, loads libkvx.so at run time and finds each function by
   name. It starts the library in a fresh machine root of its own and prints
   one line per check; the exit status is nonzero when any check fails.

   Usage: kvx_crypto_client <path of libkvx.so> */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "security-library/kvx.h"

/* Loads the library given on the command line, looks its functions up by name and puts them
   through known-answer and round-trip checks, counting what fails. Setup has a fixed order: the
   temporary machine root goes into the environment before the library is loaded, the library is
   started before it is used, and it is stopped before it is unloaded. Setup errors exit with 2, a
   missing function or a failed check with 1, and a run without failures with 0. */
static int failures = 0;

/* Counts a failure and returns, so later checks still run. A caller whose next step needs an
   earlier result has to chain it with ok itself. */
static void check(int ok, const char* what) {
    printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok) ++failures;
}

static int removeEntry(const char* path, const struct stat* st, int flag, struct FTW* ftw) {
    (void)st;
    (void)flag;
    (void)ftw;
    return remove(path);
}

/* A function of the library by name, with the type kvx.h gives it. */
#define RESOLVE(name)                                                     \
    __typeof__(name)* p##name = (__typeof__(name)*)dlsym(library, #name); \
    if (!p##name) {                                                       \
        printf("FAIL %s is not exported\n", #name);                       \
        ++failures;                                                       \
    }

/* Init, one update and final of the dispatcher; the bytes produced. */
static unsigned runMethod(int (*init)(tdKVXCRYPT*, tdKVXVALIDATE*),
                          int (*update)(tdKVXCRYPT*, tdKVXVALIDATE*),
                          int (*final)(tdKVXCRYPT*, tdKVXVALIDATE*), uint16_t method, int encrypt,
                          uint8_t* key, const uint8_t* iv, const uint8_t* in, unsigned n, uint8_t* out,
                          unsigned room) {
    tdKVXCRYPT rq;
    tdKVXVALIDATE status;
    unsigned produced;
    /* Zeroing leaves the fields not set below in a defined state. The same rq then passes through
       init, update and final, and the function returns 0 as soon as one of them fails, so the
       caller reads 0 bytes as failure. */
    memset(&rq, 0, sizeof rq);
    memset(&status, 0, sizeof status);
    rq.method = method;
    rq.direction = (int16_t)encrypt;
    rq.key = key;
    rq.keyLength = 16;
    rq.iv = iv;
    rq.ivLength = 16;
    if (!init(&rq, &status)) return 0;
    rq.input = in;
    rq.inputLength = (uint16_t)n;
    rq.output = out;
    rq.outputRoom = (uint16_t)room;
    if (!update(&rq, &status)) return 0;
    /* Saved before final puts its own count in the same field. Final writes behind what update
       produced: after 24 bytes in a room of 128 it would get out + 24 and a room of 104, and the
       sum of both counts is the total. */
    produced = rq.outputProduced;
    rq.output = out + produced;
    rq.outputRoom = (uint16_t)(room - produced);
    if (!final(&rq, &status)) return 0;
    return produced + rq.outputProduced;
}

int main(int argc, char** argv) {
    char root[] = "/tmp/kvx-client-XXXXXX";
    void* library;
    tdKVXVALIDATE status;
    if (argc != 2) {
        fprintf(stderr, "usage: %s <libkvx.so>\n", argv[0]);
        return 2;
    }
    if (!mkdtemp(root) || setenv("OSTRIVAL_ROOT", root, 1) != 0) {
        perror("machine root");
        return 2;
    }
    /* RTLD_NOW makes an unresolved function fail here instead of in the middle of a check, and
       RTLD_LOCAL keeps the library's names out of the global scope, so they are reached through
       this handle. */
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    {
        /* A missing name is counted and the lookups go on, so one run lists them all. The exit
           after the last lookup comes before the first call through a pointer that might be null. */
        RESOLVE(KVXIntlInit)
        RESOLVE(KVXTerm)
        RESOLVE(KVXMethodCount)
        RESOLVE(KVXMethodList)
        RESOLVE(KVXHashInit)
        RESOLVE(KVXHashUpdate)
        RESOLVE(KVXHashFinal)
        RESOLVE(KVXGenerateKeyPair)
        RESOLVE(KVXSignatureCreateBER)
        RESOLVE(KVXSignatureVerifyBER)
        RESOLVE(KVXEncryptPublicKey)
        RESOLVE(KVXDecryptPrivateKey)
        RESOLVE(KVXCryptoInit)
        RESOLVE(KVXCryptoUpdate)
        RESOLVE(KVXCryptoFinal)
        RESOLVE(KVXEncode)
        RESOLVE(KVXDecode)
        RESOLVE(KVXCreateRandomKey)
        RESOLVE(KVXGenerateUUID)
        if (failures) return 1;

        /* Without an installation the databases stay closed; the crypto
           services work all the same. */
        memset(&status, 0, sizeof status);
        pKVXIntlInit(1, &status);
        printf("info library started (status %d/%d)\n", status.code, status.reason);

        {
            uint16_t count = 0;
            tdKVXMETHODINFO list[2];
            /* list has room for exactly the two methods expected. Its entries are compared only
               after the call returned 1, because they are uninitialized before. */
            check(pKVXMethodCount(&count, &status) == 1 && count == 2, "method count is 2");
            check(pKVXMethodList(list, sizeof list, &status) == 1 && list[0].methodId == 1012 &&
                      list[1].methodId == 1013 && strcmp(list[0].name, "International RC4") == 0,
                  "method list holds 1012 and 1013");
        }
        {
            static const uint8_t expected[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                                 0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
            uint8_t digest[16];
            tdKVXHASH hash;
            memset(&hash, 0, sizeof hash);
            hash.data = (const uint8_t*)"abc";
            hash.dataLength = 3;
            hash.digest = digest;
            hash.digestRoom = 16;
            check(pKVXHashInit(&hash, &status) && pKVXHashUpdate(&hash, &status) &&
                      pKVXHashFinal(&hash, &status) && memcmp(digest, expected, 16) == 0,
                  "MD5 of \"abc\"");
        }
        {
            uint8_t publicKey[300], privateKey[1200], signature[256], sealed[256], opened[256];
            static const char message[] = "signed by an outside program";
            static const uint8_t secret[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
            tdKVXKEYPAIR pair;
            tdKVXCRYPT rq;
            int ok;
            memset(&pair, 0, sizeof pair);
            pair.publicKey = publicKey;
            pair.privateKey = privateKey;
            pair.publicRoom = sizeof publicKey;
            pair.privateRoom = sizeof privateKey;
            /* A 512-bit modulus makes blocks of 64 bytes, well within the 256-byte arrays. */
            pair.modulusBits = 512;
            ok = pKVXGenerateKeyPair(&pair, &status);
            check(ok && pair.publicLength > 0 && pair.privateLength > 0, "key pair of 512 bits");

            memset(&rq, 0, sizeof rq);
            rq.key = privateKey;
            rq.keyLength = pair.privateLength;
            rq.input = (const uint8_t*)message;
            rq.inputLength = sizeof message - 1;
            rq.output = signature;
            rq.outputRoom = sizeof signature;
            ok = ok && pKVXSignatureCreateBER(&rq, &status);
            rq.key = publicKey;
            rq.keyLength = pair.publicLength;
            /* For verification, output holds the signature to check, so its room field becomes the
               signature's actual length. */
            rq.outputRoom = rq.outputProduced;
            check(ok && pKVXSignatureVerifyBER(&rq, &status), "signature made and verified");
            /* Nothing but the length changes: the same signature is now held against the first 3
               of 28 bytes and must be refused with code 3. */
            rq.inputLength = 3;
            check(!pKVXSignatureVerifyBER(&rq, &status) && status.code == 3,
                  "signature of another text refused");

            memset(&rq, 0, sizeof rq);
            rq.key = publicKey;
            rq.keyLength = pair.publicLength;
            rq.input = secret;
            rq.inputLength = sizeof secret;
            rq.output = sealed;
            rq.outputRoom = sizeof sealed;
            ok = pKVXEncryptPublicKey(&rq, &status);
            rq.key = privateKey;
            rq.keyLength = pair.privateLength;
            rq.input = sealed;
            /* The length of the sealed block is read here, before decryption reports its own count
               in the same field. */
            rq.inputLength = rq.outputProduced;
            rq.output = opened;
            rq.outputRoom = sizeof opened;
            ok = ok && pKVXDecryptPrivateKey(&rq, &status);
            check(ok && rq.outputProduced == sizeof secret && memcmp(opened, secret, sizeof secret) == 0,
                  "public encryption, private decryption");
        }
        {
            static const uint8_t iv[16] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
            static const char text[] = "forty-bit methods for everyone";
            uint16_t methods[2] = {1012, 1013};
            int i;
            for (i = 0; i < 2; ++i) {
                uint8_t key[16], cipher[128], back[128];
                unsigned n, m;
                char what[64];
                check(pKVXCreateRandomKey(key, sizeof key, &status) == 1, "random key");
                /* sizeof counts the terminating zero too, so 31 bytes are encrypted, and the zero
                   has to come back as well. */
                n = runMethod(pKVXCryptoInit, pKVXCryptoUpdate, pKVXCryptoFinal, methods[i], 1, key, iv,
                              (const uint8_t*)text, sizeof text, cipher, sizeof cipher);
                m = runMethod(pKVXCryptoInit, pKVXCryptoUpdate, pKVXCryptoFinal, methods[i], 0, key, iv,
                              cipher, n, back, sizeof back);
                snprintf(what, sizeof what, "method %u encrypts and decrypts", methods[i]);
                /* n > 0 is tested first, so a failed encryption does not lead to comparing an
                   unfilled cipher array; m is checked before back for the same reason. */
                check(n > 0 && memcmp(cipher, text, sizeof text) != 0 && m == sizeof text &&
                          memcmp(back, text, sizeof text) == 0,
                      what);
            }
        }
        {
            static const char bytes[] = "Man";
            uint8_t text[16], back[8];
            tdKVXCRYPT rq;
            int ok;
            memset(&rq, 0, sizeof rq);
            rq.input = (const uint8_t*)bytes;
            rq.inputLength = 3;
            rq.output = text;
            rq.outputRoom = sizeof text;
            /* 3 bytes are 24 bits, or four groups of 6: 19, 22, 5 and 46, which base64 writes as
               T, W, F and u. No padding is needed. */
            ok = pKVXEncode(&rq, &status) && rq.outputProduced == 4 && memcmp(text, "TWFu", 4) == 0;
            rq.input = text;
            rq.inputLength = 4;
            rq.output = back;
            rq.outputRoom = sizeof back;
            ok = ok && pKVXDecode(&rq, &status) && rq.outputProduced == 3 && memcmp(back, "Man", 3) == 0;
            check(ok, "base64 encode and decode");
        }
        {
            tdKVXUUID id;
            /* Static storage starts as zeros, so the comparison shows just that the library filled
               in something. */
            static const tdKVXUUID zero;
            check(pKVXGenerateUUID("outside", &id, &status) == 1 && memcmp(&id, &zero, sizeof id) != 0,
                  "identifier from a name");
        }
        check(pKVXTerm(&status) == 1, "library stopped");
    }
    dlclose(library);
    /* FTW_DEPTH visits a directory after its contents, as remove needs it empty. FTW_PHYS does not
       follow symbolic links, so a link is removed itself and not what it points to. */
    nftw(root, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    printf("%s\n", failures ? "checks failed" : "all checks passed");
    return failures ? 1 : 0;
}
