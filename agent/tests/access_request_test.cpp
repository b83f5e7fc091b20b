// The access thread's answer to one request: who may use a file, who may use
// a folder (through its rule), and what is answered without asking.
#include "agent/access_request.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "agent/decrypt_request.h"
#include "agent/encrypt_request.h"
#include "agent/tests/support/protected_files.h"
#include "platform/driver/records.h"
#include "platform/driver/rule_file_names.h"
#include "security-library/protection/directory_rule.h"
#include "security-library/protection/tests/support/label_fixture.h"
#include "security-library/protection/tests/support/test_files.h"

namespace osv::korvid {
namespace {

namespace fs = std::filesystem;
using kvx::testing::writeFile;

class AccessRequestTest : public kvx::testing::SecretFolderTest {
  protected:
    // A protected file of the user `keys` names.
    void sealAs(const char* user, int keys, const fs::path& p) {
        SecretFolderTest::sealAs(user, keys, p, "some plaintext");
    }
    // The folder's rule, made by the user `keys` names.
    void ruleBy(const char* user, int keys) {
        // The rule is made while the named user is current. Going back to ALICE afterwards makes
        // her the one who asks in the request that follows, whoever made the rule.
        become(user, keys);
        kvx::testing::writeRuleFile(folder, newLabelImage(), false);
        become("ALICE", kvx::testing::kAliceKeys);
    }

    CKVXSecureFile file;
};

TEST_F(AccessRequestTest, AnswersByWhatIsAskedAbout) {
    struct Case {
        const char* what;
        std::uint16_t operation;
        std::function<std::string()> make;  // the first path
        bool succeeds;
        std::uint16_t status;  // when it must be this exact code (0: any failure)
    };
    // All rows work in one folder, so their order counts: BOB's rule is written where ALICE's was.
    // In the last row a component of 250 characters makes the rule's path too long, and the answer
    // must be an ordinary "not found".
    const Case cases[] = {
        {"a file of a member", 0,
         [&] {
             sealAs("ALICE", kvx::testing::kAliceKeys, folder / "a.doc");
             return (folder / "a.doc").string();
         },
         true, driver::result::kSuccess},
        {"a file of another user", 0,
         [&] {
             sealAs("BOB", kvx::testing::kBobKeys, folder / "b.doc");
             return (folder / "b.doc").string();
         },
         false, 0},
        {"a missing file", 0, [&] { return (folder / "missing.doc").string(); }, false,
         driver::result::kNotFound},
        {"a folder named as a file", 0, [&] { return folder.string(); }, false, driver::result::kNotFound},
        {"the folder, its rule by a member", driver::kAccessFolder,
         [&] {
             // The test does not create any.doc, yet the answer must be success: a folder
             // operation is decided by the rule of the folder around the path, not by the file the
             // path names.
             ruleBy("ALICE", kvx::testing::kAliceKeys);
             return (folder / "any.doc").string();
         },
         true, driver::result::kSuccess},
        {"the folder, its rule by another", driver::kAccessFolderAlt,
         [&] {
             // The second folder operation must consult the rule as well. The row's status is 0,
             // so it asks only for a failure and leaves the code open.
             ruleBy("BOB", kvx::testing::kBobKeys);
             return (folder / "any.doc").string();
         },
         false, 0},
        {"the folder, its rule's path too long", driver::kAccessFolder,
         [&] { return (folder / std::string(250, 'x') / "any.doc").string(); }, false,
         driver::result::kNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        driver::FileRequest request;
        request.accessOperation = c.operation;
        // make() runs here and not when the table is built, so each row's files and rule are set
        // up just before its own request.
        request.firstPath = c.make();
        // One CKVXSecureFile serves all the rows, as it would serve request after request; a
        // refused file must leave nothing in it that changes the next answer.
        handleAccessRequest(file, request);
        EXPECT_EQ(request.status == driver::result::kSuccess, c.succeeds) << request.status;
        if (c.status) {
            EXPECT_EQ(request.status, c.status);
        }
    }
}

TEST_F(AccessRequestTest, AFolderAnswerWipesTheSecondFileWhateverTheAnswer) {
    const fs::path second = root_.dir() / "decrypted copy.tmp";
    // The pass with a rule comes first and the second pass removes that rule, so the two differ
    // only in whether the folder has one.
    for (const bool hasRule : {true, false}) {
        SCOPED_TRACE(hasRule ? "with a rule" : "no rule");
        if (hasRule)
            ruleBy("ALICE", kvx::testing::kAliceKeys);
        else
            fs::remove(kvx::ruleFilePath(folder.string()));
        // Written anew in each pass, because the request of the pass before has deleted it.
        writeFile(second, "a plaintext copy the driver no longer needs");
        driver::FileRequest request;
        request.accessOperation = driver::kAccessFolder;
        request.firstPath = (folder / "any.doc").string();
        request.secondPath = second.string();
        handleAccessRequest(file, request);
        EXPECT_EQ(request.status, hasRule ? driver::result::kSuccess : driver::result::kNotFound);
        // The record must stop naming the copy as well as the copy being gone, and this holds for
        // the failed answer too.
        EXPECT_TRUE(request.secondPath.empty());
        EXPECT_FALSE(fs::exists(second));
    }
}

// The request threads hand the driver back the record it sent: whatever the
// answer, the OEM flag comes back as delivered and the paths (one code page
// on this system, so converted as they are) name what they named.
TEST_F(AccessRequestTest, TheOemFlagAndThePathsComeBackAsDelivered) {
    // Each \xc3\xa9 is the two-byte UTF-8 form of an accented e. Plain ASCII names would pass
    // through a wrong conversion unchanged and hide it; these bytes would not.
    const fs::path protectedFile = folder / "R\xc3\xa9sum\xc3\xa9 prot\xc3\xa9g\xc3\xa9.doc";
    sealAs("ALICE", kvx::testing::kAliceKeys, protectedFile);
    const fs::path plainFile = folder / "\xc3\xa9t\xc3\xa9.txt";
    writeFile(plainFile, "plain");
    struct Handler {
        const char* name;
        std::function<void(driver::FileRequest&)> handle;
        fs::path path;
    };
    // The OEM pass runs on the files the ANSI pass has already handled, so a path may by then be
    // encrypted or decrypted. That is why only a non-zero status is required of each handler
    // below.
    const Handler handlers[] = {
        {"access", [&](driver::FileRequest& r) { handleAccessRequest(file, r); }, protectedFile},
        {"encrypt", [&](driver::FileRequest& r) { handleEncryptRequest(file, r); }, plainFile},
        {"decrypt", [&](driver::FileRequest& r) { handleDecryptRequest(file, r); }, protectedFile},
    };
    for (const std::uint8_t flags : {std::uint8_t{0}, driver::kFlagOemPaths}) {
        for (const Handler& h : handlers) {
            SCOPED_TRACE(std::string(h.name) + (flags ? " OEM" : " ANSI"));
            driver::FileRequest sent;
            sent.firstPath = h.path.string();
            sent.flags = flags;
            // The request goes through its encoded bytes before and after the handler, so a flag
            // or path lost in decoding, in handling or in encoding would show in the comparison at
            // the end.
            const driver::Bytes record = sent.encode();
            std::optional<driver::FileRequest> request =
                driver::FileRequest::decode(record.data(), record.size());
            ASSERT_TRUE(request);
            h.handle(*request);
            EXPECT_NE(request->status, 0) << "answered";
            const driver::Bytes answer = request->encode();
            std::optional<driver::FileRequest> back =
                driver::FileRequest::decode(answer.data(), answer.size());
            ASSERT_TRUE(back);
            EXPECT_EQ(back->flags, flags);
            EXPECT_EQ(back->firstPath, sent.firstPath);
        }
    }
}

}  // namespace
}  // namespace osv::korvid
