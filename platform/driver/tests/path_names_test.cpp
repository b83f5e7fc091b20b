// Paths as the driver matches them, and the names of the folders' rule files.
#include "platform/driver/path_names.h"
#include "platform/win/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/driver/rule_file_names.h"

namespace osv::driver {
namespace {

using namespace std::string_literals;

// Checks the text rules behind path matching, each with a table of inputs and expected results.
// normalPath resolves dots and repeated slashes to one absolute spelling and gives no value for
// relative, empty or NUL-holding text; parentFolderOf and leafNameOf split a path in that
// spelling. Case counts in paths, while equalsNoCase and the rule-file checks fold it.
TEST(PathNames, EveryPathHasOneNormalSpelling) {
    struct Case {
        std::string given;
        std::optional<std::string> normal;
    };
    const Case cases[] = {
        {"/data/Secret", "/data/Secret"},
        {"/data/Secret/", "/data/Secret"},
        {"/data//Secret///", "/data/Secret"},
        {"/data/./Secret/.", "/data/Secret"},
        {"/data/Other/../Secret", "/data/Secret"},
        {"/data/Secret/..", "/data"},
        {"/", "/"},
        {"//", "/"},
        {"/../..", "/"},
        {"/Data/SECRET", "/Data/SECRET"},  // case is kept: the file system tells names apart by it
        {"data/Secret", std::nullopt},
        {"./Secret", std::nullopt},
        {"", std::nullopt},
        {"/data/Sec\0ret"s, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(normalPath(c.given), c.normal);
    }
}

// The root is its own parent and has an empty leaf, so a loop that climbs with parentFolderOf has
// to stop at "/" itself: no empty parent ends it.
TEST(PathNames, ParentFolderAndLeafName) {
    struct Case {
        std::string path;
        std::string parent;
        std::string leaf;
    };
    const Case cases[] = {
        {"/data/Secret/report.txt", "/data/Secret", "report.txt"},
        {"/data/Secret", "/data", "Secret"},
        {"/report.txt", "/", "report.txt"},
        {"/", "/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(parentFolderOf(c.path), c.parent);
        EXPECT_EQ(leafNameOf(c.path), c.leaf);
    }
}

// Rule-file and program names fold as every name of the system does.
TEST(PathNames, NamesCompareIgnoringCaseAsThePlatformFoldsThem) {
    struct Case {
        std::string a;
        std::string b;
        bool same;
    };
    // The accented names are UTF-8 with two bytes per letter, so folding ASCII letters alone would
    // fail them.
    const Case cases[] = {
        {"EDIT.EXE", "edit.exe", true},
        {"Edit.Exe", "eDIT.eXE", true},
        {"", "", true},
        {"edit", "edit.exe", false},
        {"edit", "edat", false},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\xA9", true},  // "Été" and "éTé"
        {"[", "{", false},  // 0x5B and 0x7B differ by the case bit but are no letters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(win::equalsNoCase(c.a, c.b), c.same);
        EXPECT_EQ(win::equalsNoCase(c.b, c.a), c.same);
    }
}

TEST(RuleFileNames, EitherNameInAnyCaseAsTheLastComponent) {
    const std::string longName(kRuleFileName);
    struct Case {
        std::string path;
        bool ruleFile;
    };
    // The whole last component has to match: a leading x, a trailing .bak or four missing
    // characters at the end rule a name out. A folder called ~FILES~1.ACL does not make the
    // report.txt inside it a rule file.
    const Case cases[] = {
        {"/data/Secret/" + longName, true},
        {"/data/Secret/~ FILES IN THIS FOLDER ARE AUTOMATICALLY ENCRYPTED AND DECRYPTED.ACL", true},
        {"/data/Secret/~FILES~1.ACL", true},
        {"/data/Secret/~files~1.acl", true},
        {"/~FILES~1.ACL", true},
        {"/data/Secret/~FILES~1.ACL.bak", false},
        {"/data/Secret/x~FILES~1.ACL", false},
        {"/data/Secret/~FILES~2.ACL", false},
        {"/data/~FILES~1.ACL/report.txt", false},
        {"/data/Secret/" + longName.substr(0, longName.size() - 4), false},
        {"/data/Secret", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(isRuleFile(c.path), c.ruleFile);
    }
    EXPECT_TRUE(isRuleFileName("~files~1.acl"));
    EXPECT_FALSE(isRuleFileName("/data/~FILES~1.ACL")) << "a name, not a path";
}

}  // namespace
}  // namespace osv::driver
