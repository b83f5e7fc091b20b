// Every record in every database carries an MD5-with-RSA signature that an
// independent implementation (OpenSSL) accepts with the signer's public key.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <map>

#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/testing/openssl_reference.h"

namespace osv::kvx::testing {
namespace {

TEST_F(KernelTest, EveryRecordVerifiesWithOpenSSL) {
    // Records of every database, by two signers, some replaced in place and
    // some moved.
    ws().addUser("alice", 1, 4002, 30);
    // From here on ALICE signs with key pair 1, so the later addUser calls replace the alice
    // record written before the switch with one under her own signature.
    ws().becomeUser("ALICE", 1);
    ws().addUser("bob", 2);
    ws().addUser("alice", 1, 4002, 10);   // in place
    ws().addUser("alice", 1, 4002, 900);  // moved
    ASSERT_EQ(ws().mini().putMiniRecord(miniRecordData("ALICE", 50)), 1);
    ASSERT_EQ(ws().mini().SetLastUser("alice"), 1);
    ASSERT_EQ(ws().config().PutText("welcome", 1001), 1);
    ASSERT_EQ(ws().history().Put(historyBlock("ALICE", 1, 200)), 1);
    ASSERT_EQ(ws().history().Put(historyBlock("ALICE", 2, 1200)), 1);
    // Switching back gives the delete list entry the other signer, so the loop below checks
    // records under both public keys.
    ws().becomeUser("KVX_KERNEL", 0);
    Bytes gone(136, 0);
    std::copy_n("GONE", 4, gone.begin());
    ASSERT_EQ(ws().deleteList().Put(3501, gone), 1);

    const std::map<std::string, const Bytes*> keyOf = {{"KVX_KERNEL", &userKeys(0).publicDer},
                                                       {"ALICE", &userKeys(1).publicDer}};
    std::map<std::string, int> bySigner;
    CKVXDatabase* databases[] = {&ws().users(), &ws().mini(), &ws().config(), &ws().history(),
                                 &ws().deleteList()};
    int records = 0;
    for (CKVXDatabase* db : databases) {
        SCOPED_TRACE(db->ClassName());
        for (int ok = db->FindFirst(); ok; ok = db->FindNext()) {
            const Bytes slot(db->RecordBuffer(), db->RecordBuffer() + 8192);
            const std::size_t used = numberAt(slot, 4, 4);
            const std::size_t signedLength = numberAt(slot, 22, 4);
            // The signed part starts at byte 12 and the signature block follows it directly:
            // signer name first, signature length at +220, signature at +222. With a signed length
            // of 300 and a 128-byte signature, the block starts at 312 and the used length must be
            // 312 + 222 + 128 = 662.
            const std::size_t block = 12 + signedLength;
            const std::string signer(reinterpret_cast<const char*>(&slot[block]));
            const std::size_t s = numberAt(slot, block + 220, 2);
            EXPECT_EQ(used, block + 222 + s);
            // Must stop the test here, since keyOf.at below throws for a signer missing from the
            // map.
            ASSERT_TRUE(keyOf.count(signer)) << signer;
            EXPECT_TRUE(
                opensslVerifiesMd5Rsa(*keyOf.at(signer), &slot[12], signedLength, &slot[block + 222], s))
                << "record " << records << " signed by " << signer;
            ++bySigner[signer];
            ++records;
        }
    }
    // Eight in all: the three later writes of alice replace her record, and both history blocks of
    // ALICE count as one.
    EXPECT_EQ(records, 3 + 1 + 2 + 1 + 1);  // users, mini, texts 1001 and 1007, history, delete list
    EXPECT_EQ(bySigner["ALICE"], 2 + 1 + 2 + 1);
    // One user record this test does not write, and the delete list entry.
    EXPECT_EQ(bySigner["KVX_KERNEL"], 1 + 1);
}

}  // namespace
}  // namespace osv::kvx::testing
