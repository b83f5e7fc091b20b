/*
 * Looks up method names by number: four known methods give their text, while 999 and 1015 give an
 * empty string.
 */
#include <gtest/gtest.h>

#include "security-library/core/cipher_methods.h"

using namespace osv::kvx;

TEST(Dispatcher, MethodNamesComeFromTheStringTable) {
    EXPECT_EQ(methodName(kMethodFileLocking), "File Locking");
    EXPECT_EQ(methodName(kMethodRsaPublic), "RSA Public key");
    EXPECT_EQ(methodName(kMethodInternationalDes), "International DES");
    EXPECT_EQ(methodName(kMethodBlowfishCbc), "Blowfish CBC");
    EXPECT_EQ(methodName(999), "");
    EXPECT_EQ(methodName(1015), "");
}
