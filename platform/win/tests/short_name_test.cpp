#include "platform/win/short_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "platform/win/file_error.h"
#include "platform/win/testing/temp_root.h"

namespace fs = std::filesystem;
using namespace osv::win;

namespace {

const char* const kRuleFile = "~ Files in this folder are automatically encrypted and decrypted.acl";

void touch(const fs::path& p) {
    std::ofstream(p) << "x";
}

// Short names of a list of names with no birth times: ties go by name.
std::map<std::string, std::string> aliasesOf(const std::vector<std::string>& names,
                                             const FolderShortNames::BirthLookup& birth = {}) {
    return FolderShortNames(names, birth).all();
}

}  // namespace

TEST(ShortName, KnowsWhichNamesFit) {
    struct Case {
        const char* name;
        bool fits;
    };
    const Case cases[] = {
        {"README.TXT", true},   {"readme.txt", true},         {"A", true},          {"12345678.123", true},
        {"~FILES~1.ACL", true}, {"$X{1}.&#!", true},          {"123456789", false}, {"a.1234", false},
        {"a.b.c", false},       {".profile", false},          {"abc.", false},      {"my file", false},
        {"a+b.txt", false},     {"\xC3\xA9t\xC3\xA9", false}, {"", false},          {"a[1]", false},
    };
    for (const Case& c : cases) EXPECT_EQ(fitsShortName(c.name), c.fits) << c.name;
}

TEST(ShortName, MakesTheClassicAlias) {
    struct Case {
        const char* longName;
        const char* alias;
    };
    const Case cases[] = {
        {kRuleFile, "~FILES~1.ACL"},
        {"Quarterly Report.doc", "QUARTE~1.DOC"},
        {"my file.txt", "MYFILE~1.TXT"},                 // a short basis still gets its tail
        {"letter.docx", "LETTER~1.DOC"},                 // extension cut to three
        {"a.b.c.txt", "ABC~1.TXT"},                      // inner dots dropped, last one splits
        {".profile", "PROFIL~1"},                        // leading dots dropped
        {"a+b,c;d=e[f]g.t+t", "A_B_C_~1.T_T"},           // characters a short name cannot hold
        {"\xC3\xA9t\xC3\xA9 2024.txt", "_T_202~1.TXT"},  // one '_' per character, not per byte
        {"v1.2.3", "V12~1.3"},
        {"...", "_~1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shortNameCandidate(shortNameParts(c.longName), 1), c.alias) << c.longName;
        EXPECT_EQ(aliasesOf({c.longName}).at(c.longName), c.alias) << c.longName;
    }
    ShortNameParts parts = shortNameParts("Quarterly Report.doc");
    EXPECT_EQ(shortNameCandidate(parts, 9), "QUARTE~9.DOC");
    EXPECT_EQ(shortNameCandidate(parts, 10), "QUART~10.DOC");
    EXPECT_EQ(shortNameCandidate(parts, 123456), "Q~123456.DOC");
}

TEST(ShortName, CompetingNamesTakeNumbersByAgeThenName) {
    std::vector<std::string> names = {"Quarterly Report 2024.doc",
                                      "Quarterly Report 2023.doc",
                                      "Quarterly Summary.doc",
                                      "QUARTE~2.DOC",
                                      "readme.txt",
                                      "notes about.txt"};
    // Without birth times: by name, skipping the number a real file holds.
    auto byName = aliasesOf(names);
    EXPECT_EQ(byName["Quarterly Report 2023.doc"], "QUARTE~1.DOC");
    EXPECT_EQ(byName["Quarterly Report 2024.doc"], "QUARTE~3.DOC");
    EXPECT_EQ(byName["Quarterly Summary.doc"], "QUARTE~4.DOC");
    EXPECT_EQ(byName["QUARTE~2.DOC"], "QUARTE~2.DOC");
    EXPECT_EQ(byName["readme.txt"], "readme.txt");
    EXPECT_EQ(byName["notes about.txt"], "NOTESA~1.TXT");

    // With birth times the oldest wins, so a newer file never moves an alias.
    std::map<std::string, FileTime> born = {{"Quarterly Summary.doc", 100},
                                            {"Quarterly Report 2024.doc", 200},
                                            {"Quarterly Report 2023.doc", 300}};
    auto byAge = aliasesOf(names, [&](const std::string& n) -> std::optional<FileTime> {
        auto it = born.find(n);
        if (it == born.end()) return std::nullopt;
        return it->second;
    });
    EXPECT_EQ(byAge["Quarterly Summary.doc"], "QUARTE~1.DOC");
    EXPECT_EQ(byAge["Quarterly Report 2024.doc"], "QUARTE~3.DOC");
    EXPECT_EQ(byAge["Quarterly Report 2023.doc"], "QUARTE~4.DOC");
}

TEST(ShortName, TenOrMoreCompetitorsShortenTheBasis) {
    std::vector<std::string> names;
    for (int i = 0; i < 11; ++i) names.push_back("Long document " + std::to_string(100 + i) + ".txt");
    auto aliases = aliasesOf(names);
    EXPECT_EQ(aliases["Long document 100.txt"], "LONGDO~1.TXT");
    EXPECT_EQ(aliases["Long document 108.txt"], "LONGDO~9.TXT");
    EXPECT_EQ(aliases["Long document 109.txt"], "LONGD~10.TXT");
    EXPECT_EQ(aliases["Long document 110.txt"], "LONGD~11.TXT");
}

// Thousands of like names take every free tail exactly once, skipping one a
// name holds as its own, whichever crowd (bases alike in what an alias keeps)
// they start in.
TEST(ShortName, ACrowdOfLikeNamesTakesEveryFreeTailOnce) {
    std::vector<std::string> names = {"FILE-~40.DOC", "file-10000.dat"};
    for (int i = 0; i < 3000; ++i) names.push_back("file-" + std::to_string(10000 + i) + ".doc");
    for (int i = 0; i < 20; ++i) names.push_back("file-" + std::to_string(20000 + i) + ".doc");
    const auto aliases = aliasesOf(names);
    std::set<std::string> taken;
    for (const auto& [name, alias] : aliases) EXPECT_TRUE(taken.insert(alias).second) << alias;
    // Tails 1-9 keep six characters of the basis, so "FILE-1" and "FILE-2"
    // have their own; from tail 10 on only five are kept, and both crowds
    // share the tails left free.
    std::set<std::string> expected = {"FILE-~40.DOC", "FILE-1~1.DAT"};
    for (const char* basis : {"FILE-1", "FILE-2"})
        for (unsigned n = 1; n <= 9; ++n) expected.insert(shortNameCandidate({basis, "DOC"}, n));
    for (unsigned n = 10; n <= 3012; ++n)
        if (n != 40) expected.insert(shortNameCandidate({"FILE-", "DOC"}, n));
    EXPECT_EQ(taken, expected);
}

TEST(ShortName, ResolvesAliasesInAFolder) {
    FolderShortNames folder({kRuleFile, "README.TXT", "letter.docx"}, {});
    EXPECT_EQ(folder.longNameOf("~FILES~1.ACL"), kRuleFile);
    EXPECT_EQ(folder.longNameOf("~files~1.acl"), kRuleFile);  // case ignored
    EXPECT_EQ(folder.longNameOf("readme.txt"), "README.TXT");
    EXPECT_EQ(folder.longNameOf("letter.docx"), "letter.docx");
    EXPECT_EQ(folder.longNameOf("LETTER~1.DOC"), "letter.docx");
    EXPECT_FALSE(folder.longNameOf("LETTER~2.DOC").has_value());
    EXPECT_EQ(folder.shortNameOf("README.TXT"), "README.TXT");
    EXPECT_FALSE(folder.shortNameOf("readme.txt").has_value());  // not an entry of that exact name
}

TEST(ShortName, ConvertsWholePathsOnDisk) {
    osv::testing::TempRoot temp;
    fs::path folder = temp.dir() / "Protected Folder";
    fs::create_directories(folder / "sub");
    touch(folder / kRuleFile);
    touch(folder / "sub" / "Annual Report.doc");
    const std::string base = temp.dir().string();

    // The temporary folder's own alias depends on what else lies in /tmp at the
    // moment (other tests come and go), so only the part below it is compared.
    const std::string shortRule = shortPathName((folder / kRuleFile).string());
    EXPECT_TRUE(shortRule.ends_with("/PROTEC~1/~FILES~1.ACL")) << shortRule;
    EXPECT_EQ(longPathName(base + "/PROTEC~1/~files~1.acl"), (folder / kRuleFile).string());
    EXPECT_EQ(longPathName(base + "/protec~1/sub/ANNUAL~1.DOC"),
              (folder / "sub" / "Annual Report.doc").string());
    EXPECT_EQ(longPathName(base + "/PROTEC~1/sub/../sub"), (folder / "sub" / ".." / "sub").string());
    const std::string shortDoc = shortPathName(base + "/PROTEC~1/sub/annual~1.doc");
    EXPECT_TRUE(shortDoc.ends_with("/PROTEC~1/sub/ANNUAL~1.DOC")) << shortDoc;  // "sub" is its own short name

    // The alias is the same from any working folder and through a relative path.
    ASSERT_EQ(::chdir(folder.c_str()), 0);
    EXPECT_EQ(shortPathName(kRuleFile), "~FILES~1.ACL");
    EXPECT_EQ(longPathName("~FILES~1.ACL"), kRuleFile);
    EXPECT_EQ(longPathName("./sub"), "./sub");

    struct Case {
        std::string path;
        FileCause cause;
    };
    const Case missing[] = {
        {base + "/PROTEC~1/nothing.txt", FileCause::FileNotFound},
        {base + "/PROTEC~9/~FILES~1.ACL", FileCause::BadPath},
    };
    for (const Case& c : missing) {
        for (auto fn : {&shortPathName, &longPathName}) {
            try {
                fn(c.path);
                FAIL() << c.path;
            } catch (const FileException& e) {
                EXPECT_EQ(e.cause(), c.cause) << c.path;
            }
        }
    }
}

TEST(ShortName, OnDiskTheOlderFileKeepsTheLowerNumber) {
    osv::testing::TempRoot temp;
    // Created in the opposite order of their names, a few clock ticks apart
    // (file systems stamp birth times with a coarse clock).
    touch(temp.dir() / "Quarterly Report B.doc");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    touch(temp.dir() / "Quarterly Report A.doc");
    FolderShortNames names(temp.dir().string());
    EXPECT_EQ(names.shortNameOf("Quarterly Report B.doc"), "QUARTE~1.DOC");
    EXPECT_EQ(names.shortNameOf("Quarterly Report A.doc"), "QUARTE~2.DOC");
}
