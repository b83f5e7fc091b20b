// A folder copied from a protected one: the copy gets the rule and joins the
// list; a copy that cannot be made whole leaves nothing behind and lists
// nothing.
#include "agent/folder_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "agent/tests/support/protected_files.h"
#include "platform/driver/rule_file_names.h"
#include "platform/win/attributes.h"
#include "platform/win/registry.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "security-library/protection/product_directory.h"
#include "security-library/protection/secure_directory_list.h"
#include "security-library/protection/tests/support/label_fixture.h"
#include "security-library/protection/tests/support/test_files.h"

namespace osv::korvid {
namespace {

namespace fs = std::filesystem;
using kvx::testing::readAll;
using kvx::testing::writeFile;

// Gives copyFolderRule a listed source folder with a rule and a fresh target, then checks three
// things together: the returned result, the rule file in the target and the target's place in the
// directory list. SetUp makes the product folder, the source and its list entry in that order,
// since each later step builds on the earlier ones. The tests vary the HIDEACL registry value, the
// rule files or the length of the target's path to reach each outcome.
class FolderCopyTest : public kvx::testing::LabelTest {
  protected:
    void SetUp() override {
        LabelTest::SetUp();
        // The list lives in the product's folder.
        kvx::testing::installProductAt(root_.dir() / "product");
        fs::create_directory(source);
        writeFile(rule(source), "the source folder's rule, as its label bytes");
        ASSERT_TRUE(kvx::testing::listFolder(source));
    }

    static fs::path rule(const fs::path& folder) { return folder / driver::kRuleFileName; }

    // Walks the list with GetFirst, then GetNext, until one returns zero, and compares only the
    // long path; each buffer holds 260 characters and the terminating null.
    bool listed(const fs::path& folder) {
        CKVXSecureDirectoryList list;
        tdKVXVALIDATE status{};
        char longPath[261] = {};
        char shortPath[261] = {};
        for (int more = list.GetFirst(longPath, shortPath, nullptr, &status); more;
             more = list.GetNext(longPath, shortPath, nullptr, &status))
            if (folder == longPath) return true;
        return false;
    }

    fs::path source = root_.dir() / "Secret";
};

TEST_F(FolderCopyTest, TheCopyGetsTheRuleAndIsListed) {
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "HIDEACL 1" : "no HIDEACL");
        win::Registry::create(win::RegRoot::LocalMachine, "SOFTWARE\\Quenlark\\Ostrival\\HIDEACL")
            .writeString("", hidden ? "1" : "0");
        // Each pass needs a target of its own: a second copy into the same folder would meet the
        // first one's rule and end in NotOpened.
        const fs::path copy = root_.dir() / (hidden ? "Hidden copy" : "Copy");
        fs::create_directory(copy);
        EXPECT_EQ(copyFolderRule(copy.string(), source.string()), FolderCopyResult::Listed);
        EXPECT_EQ(readAll(rule(copy)), readAll(rule(source)));
        EXPECT_TRUE(listed(copy));
        const std::uint32_t attributes = win::getFileAttributes(rule(copy).string());
        const std::uint32_t hiddenSystem = win::kAttributeHidden | win::kAttributeSystem;
        // Both bits or neither: with HIDEACL 1, a rule that is only hidden or only system fails
        // here.
        EXPECT_EQ(attributes & hiddenSystem, hidden ? hiddenSystem : 0u);
        // The rule is kept read-only, as the library keeps every rule.
        EXPECT_NE(attributes & win::kAttributeReadOnly, 0u);
    }
}

TEST_F(FolderCopyTest, ACopyThatCannotBeMadeWholeListsNothing) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& copy)> prepare;
        FolderCopyResult result;
        const char* targetRuleAfter;  // nullptr: none
    };
    // The order matters, because the cases share one source and nothing restores it: the first
    // runs with its rule intact, the second turns the rule into a folder, and the third removes
    // that folder.
    const Case cases[] = {
        {"the target already has a rule",
         [](const fs::path& copy) { writeFile(rule(copy), "a rule of its own"); },
         FolderCopyResult::NotOpened, "a rule of its own"},
        {"the source rule cannot be read",
         [this](const fs::path&) {
             fs::remove(rule(source));
             // Opens, but every read fails.
             fs::create_directory(rule(source));
         },
         FolderCopyResult::CopyFailed, nullptr},
        {"the source has no rule", [this](const fs::path&) { fs::remove_all(rule(source)); },
         FolderCopyResult::NotOpened, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path copy = root_.dir() / ("Copy" + std::to_string(n++));
        fs::create_directory(copy);
        c.prepare(copy);
        EXPECT_EQ(copyFolderRule(copy.string(), source.string()), c.result);
        // A rule the target had before must keep its bytes; in the other cases no partial rule may
        // remain.
        if (c.targetRuleAfter)
            EXPECT_EQ(readAll(rule(copy)), c.targetRuleAfter);
        else
            EXPECT_FALSE(fs::exists(rule(copy)));
        EXPECT_FALSE(listed(copy));
    }
}

TEST_F(FolderCopyTest, ARulePathPastTheLimitIsNotCut) {
    // The folder's own path fits; with the rule's name it would not.
    fs::path copy = root_.dir();
    while (rule(copy).string().size() <= 260) copy /= "ten-chars_";
    // Each turn of the loop adds 11 characters, a separator and the name, so it stops with the
    // rule's path at 261 to 271.
    fs::create_directories(copy);
    // Were the folder itself too long, the result below would say nothing about the rule's name
    // being counted.
    ASSERT_LT(copy.string().size(), 260u);
    EXPECT_EQ(copyFolderRule(copy.string(), source.string()), FolderCopyResult::PathTooLong);
    EXPECT_FALSE(fs::exists(rule(copy)));
    EXPECT_FALSE(listed(copy));
}

}  // namespace
}  // namespace osv::korvid
