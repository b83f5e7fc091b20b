// The encrypt thread's answer to one request where no folder rule applies:
// what each kind of first path gets, and that a protected file the user
// cannot decrypt is never encrypted over (10, untouched).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "agent/encrypt_request.h"
#include "agent/tests/support/protected_files.h"
#include "security-library/protection/tests/support/label_fixture.h"
#include "security-library/protection/tests/support/test_files.h"

namespace osv::korvid {
namespace {

using osv::kvx::testing::readAll;
using osv::kvx::testing::writeFile;

namespace fs = std::filesystem;

class EncryptRequestTest : public kvx::testing::SecretFolderTest {
  protected:
    CKVXSecureFile file;
};

TEST_F(EncryptRequestTest, AnswersWithoutARule) {
    struct Case {
        const char* what;
        std::function<void(driver::FileRequest&)> make;
        std::uint16_t status;
        bool unchanged;      // the first file's bytes are as before
        bool secondCleared;  // the second path was cleared and its file wiped
    };
    const fs::path second = folder / "second.tmp";
    const Case cases[] = {
        {"missing", [&](driver::FileRequest& r) { r.firstPath = (folder / "missing.doc").string(); }, 4, true,
         false},
        {"another user's protected file",
         [&](driver::FileRequest& r) {
             sealAs("BOB", kvx::testing::kBobKeys, folder / "bob.doc", "bob's words");
             r.firstPath = (folder / "bob.doc").string();
         },
         10, true, false},
        {"plaintext, no rule",
         [&](driver::FileRequest& r) {
             writeFile(folder / "plain.doc", "plain words");
             r.firstPath = (folder / "plain.doc").string();
         },
         10, true, false},
        // Without a rule nothing is attempted, so the second file stays.
        {"empty, with a second file",
         [&](driver::FileRequest& r) {
             writeFile(folder / "empty.doc", "");
             writeFile(second, "the second file");
             r.firstPath = (folder / "empty.doc").string();
             r.secondPath = second.string();
         },
         10, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        driver::FileRequest r;
        r.status = 99;
        c.make(r);
        const std::string before = readAll(r.firstPath);
        handleEncryptRequest(file, r);
        EXPECT_EQ(r.status, c.status);
        if (c.unchanged) {
            EXPECT_EQ(readAll(r.firstPath), before);
        }
        if (c.secondCleared) {
            EXPECT_TRUE(r.secondPath.empty());
            EXPECT_FALSE(fs::exists(second));
        } else if (!r.secondPath.empty()) {
            EXPECT_TRUE(fs::exists(r.secondPath));
        }
    }
}

}  // namespace
}  // namespace osv::korvid
