// The encrypt thread's answer to one request where no folder rule applies:
// what each kind of first path gets, and that a protected file the user
// cannot decrypt is never encrypted over: untouched, answered with the code
// that settles it (5 another user's, 6 a label no reader takes).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "agent/encrypt_request.h"
#include "agent/tests/support/protected_files.h"
#include "security-library/protection/label_layout.h"
#include "security-library/protection/tests/support/label_fixture.h"
#include "security-library/protection/tests/support/test_files.h"

namespace osv::korvid {
namespace {

using osv::kvx::testing::readAll;
using osv::kvx::testing::writeFile;

namespace fs = std::filesystem;

class EncryptRequestTest : public kvx::testing::SecretFolderTest {
  protected:
    std::size_t accessErrors() {
        return static_cast<std::size_t>(std::count_if(ws().audit().begin(), ws().audit().end(),
                                                      [](const auto& e) { return e.code == 12; }));
    }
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
         5, true, false},
        {"a protected file whose label no reader takes",
         [&](driver::FileRequest& r) {
             writeFile(folder / "damaged.doc", "damaged words");
             kvx::testing::sealFile(folder / "damaged.doc");
             // The domestic-edition flag: every reader refuses the label.
             std::fstream f(folder / "damaged.doc", std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(kvx::label::kDomesticAt);
             f.put(1);
             r.firstPath = (folder / "damaged.doc").string();
         },
         6, true, false},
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
        const std::size_t auditedBefore = accessErrors();
        driver::FileRequest r;
        r.status = 99;
        c.make(r);
        const std::string before = readAll(r.firstPath);
        handleEncryptRequest(file, r);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(accessErrors(), auditedBefore + (c.status == 5 ? 1 : 0)) << "one record for a refusal";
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

// Another account's file in the folder is not the user's to protect: under
// the folder's rule it would be sealed away from its owner. It is left as
// that account wrote it, and the answer settles it.
TEST_F(EncryptRequestTest, AnotherAccountsFileIsLeftAsItIs) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
    kvx::testing::writeRuleFile(folder, newLabelImage());
    const fs::path theirs = folder / "theirs.txt";
    writeFile(theirs, "another account's words");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    driver::FileRequest r;
    r.firstPath = theirs.string();
    handleEncryptRequest(file, r);
    EXPECT_EQ(r.status, driver::result::kNotMember);
    EXPECT_EQ(readAll(theirs), "another account's words");
    EXPECT_EQ(accessErrors(), 0u);
}

}  // namespace
}  // namespace osv::korvid
