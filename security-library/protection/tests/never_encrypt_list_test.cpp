// Building the never-encrypt list and looking paths up in it, without a
// driver (so every lookup rebuilds, as when the driver does not answer).
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/text.h"
#include "security-library/core/library_strings.h"
#include "security-library/protection/never_encrypt_entry.h"
#include "security-library/protection/never_list_key.h"
#include "security-library/protection/never_lists.h"
#include "security-library/protection/tests/support/never_list_fixture.h"

namespace {

using namespace osv::kvx::testing;
using osv::kvx::NeverEncryptKind;
namespace fs = std::filesystem;

// One rule file and what must come of it. `built` is the build's return value, 1 for success and 2
// for failure. The lookups are asked after a failed build too, because whatever was read before
// the failure still answers.
struct BuildCase {
    const char* what;
    std::optional<TestList> neverEnc;  // missing when not given
    std::uint16_t built;
    std::vector<std::pair<std::string, bool>> lookups;
};

// GoogleTest prints a parameter through this operator, so a failing case is reported by its `what`
// text. It has to stay in the namespace of BuildCase to be found.
std::ostream& operator<<(std::ostream& out, const BuildCase& c) {
    return out << c.what;
}

// The list is taken by value, so the caller's copy stays whole. Only the stored checksum changes,
// not the record's text, so the two no longer agree. at() throws if the table names a record that
// is not there.
TestList withChecksum(TestList list, std::size_t record, std::uint16_t checksum) {
    list.records.at(record).checksum = checksum;
    return list;
}
// Changes the announced count and leaves the records alone. With two records, a count of 1 hides
// the second, and a count of 3 makes the reader run out of file after both.
TestList withCount(TestList list, std::uint16_t count) {
    list.count = count;
    return list;
}
TestList withTag(TestList list, std::string tag) {
    list.tag = std::move(tag);
    return list;
}
// A list written under a key other than the one the build uses cannot be read by it, so this
// serves both for a mismatch and for a matching custom key.
TestList withKey(TestList list, std::string key) {
    list.key = std::move(key);
    return list;
}

const BuildCase kBuildCases[] = {
    {"both files missing",
     std::nullopt,
     1,
     {{"/work/setup.exe", true}, {"/work/~ENC1234.BAK", true}, {"/work/letter.doc", false}}},
    {"a folder and an extension",
     listOf({"/work/*.tmp"}),
     1,
     {{"/work/a.tmp", true},
      {"/WORK/A.TMP", true},
      {"/other/a.tmp", false},
      {"/work/sub/a.tmp", false},
      {"/work/a.tmpx", false}}},
    {"a folder and a name",
     listOf({"/work/notes?.txt"}),
     1,
     {{"/work/notes1.txt", true},
      {"/Work/NOTES2.TXT", true},
      {"/other/notes1.txt", false},
      {"/work/notes10.txt", false}}},
    {"a name anywhere",
     listOf({"report*.doc"}),
     1,
     {{"/a/report-2024.doc", true}, {"/b/REPORT.DOC", true}, {"/b/myreport.doc", false}}},
    {"an extension anywhere", listOf({"*.tmp"}), 1, {{"/x/y.tmp", true}, {"/x/y.tmpl", false}}},
    {"every name in a folder",
     listOf({"/cache/*.*"}),
     1,
     {{"/cache/a", true}, {"/cache/a.b", true}, {"/cache2/a.b", false}}},
    {"a set in a pattern", listOf({"[a-c]*.log"}), 1, {{"/x/build.log", true}, {"/x/debug.log", false}}},
    {"a bad checksum is skipped, later records read",
     withChecksum(listOf({"*.aaa", "*.bbb"}), 0, 0x1234),
     1,
     {{"/x/1.aaa", false}, {"/x/1.bbb", true}}},
    {"records past the count are ignored",
     withCount(listOf({"*.aaa", "*.bbb"}), 1),
     1,
     {{"/x/1.aaa", true}, {"/x/1.bbb", false}}},
    {"a wrong tag fails the build, the built-ins still answer",
     withTag(listOf({"*.aaa"}), "TOSVHDRSX"),
     2,
     {{"/work/setup.exe", true},
      {"/work/~FILES~1.ACL", true},
      {"/work/letter.doc", false},
      {"/x/1.aaa", false}}},
    {"a cut file fails the build, the records read still answer",
     withCount(listOf({"*.aaa", "*.bbb"}), 3),
     2,
     {{"/x/1.aaa", true}, {"/x/1.bbb", true}, {"/work/setup.exe", true}}},
    {"a file under another key fails the build",
     withKey(listOf({"*.aaa"}), "another key"),
     2,
     {{"/x/1.aaa", false}, {"/work/setup.exe", true}}},
};

class NeverEncryptBuild : public NeverListFixture, public ::testing::WithParamInterface<BuildCase> {};

TEST_P(NeverEncryptBuild, AnswersAsTheFileSays) {
    const BuildCase& c = GetParam();
    // With no list given the file stays missing, and the build has to create it and still return
    // 1.
    if (c.neverEnc) writeNeverEnc(*c.neverEnc);
    EXPECT_EQ(KORVID_BuildNeverEncryptList(), c.built);
    // With no driver, these lookups build the list again from the same files. A failed build must
    // therefore give the same answers each time it is repeated.
    for (const auto& [path, expected] : c.lookups) EXPECT_EQ(onList(path), expected) << path;
    // The build made NEVERDEC.DAT only when it got that far.
    EXPECT_EQ(fs::exists(neverDec()), c.built == 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, NeverEncryptBuild, ::testing::ValuesIn(kBuildCases));

// Each built-in pattern, by a name it puts on the list; and names that only
// look alike stay off.
struct BuiltInCase {
    const char* path;
    bool onList;
};

class NeverEncryptBuiltIn : public NeverListFixture, public ::testing::WithParamInterface<BuiltInCase> {};

// No rule file is written and no build is called: the lookup builds the list itself and creates
// the missing files empty. A hit can then come only from the built-in patterns or the rule file's
// two names.
TEST_P(NeverEncryptBuiltIn, IsOnTheListOrNot) {
    EXPECT_EQ(onList(GetParam().path), GetParam().onList) << GetParam().path;
}

const BuiltInCase kBuiltInCases[] = {
    {"/w/vmm.386", true},
    {"/w/AUTOEXEC.BAT", true},
    {"/w/x.bin", true},
    {"/w/x.cfg", true},
    {"/w/x.cmb", true},
    {"/w/COMMAND.COM", true},
    {"/w/x.dbn", true},
    {"/w/libx.dll", true},
    {"/w/x.dos", true},
    {"/w/setup.exe", true},
    {"/w/oem.inf", true},
    {"/w/win.ini", true},
    {"/w/link.lnk", true},
    {"/w/x.lst", true},
    {"/w/x.ncp", true},
    {"/w/main.obj", true},
    {"/w/x.olb", true},
    {"/w/x.ovl", true},
    {"/w/x.pif", true},
    {"/w/x.scr", true},
    {"/w/x.swp", true},
    {"/w/io.sys", true},
    {"/w/x.tbb", true},
    {"/w/x.vxd", true},
    {"/w/x.win", true},
    {"/w/HVMINI.OSV", true},
    {"/w/x.---", true},
    {"/w/agent.id", true},
    {"/w/DBLSPACE.000", true},
    {"/w/descript.ion", true},
    {"/w/drvspace.001", true},
    {"/w/extra.dat", true},
    {"/w/index.dat", true},
    {"/w/kelp.dat", true},
    {"/w/neverdec.dat", true},
    {"/w/NeverEnc.Dat", true},
    {"/w/schedule.dat", true},
    {"/w/securdir.lst", true},
    {"/w/stacker.log", true},
    {"/w/STACVOL.DSK", true},
    {"/w/virus.dat", true},
    {"/w/winboot.001", true},
    {"/w/~tmp.x", true},
    {"/w/__audit.olg", true},
    {"/w/__bootlk.x", true},
    {"/w/__ofid1.x", true},
    {"/w/~ Files in this folder are automatically encrypted and decrypted.acl", true},
    {"/w/~files~1.acl", true},
    {"/w/letter.doc", false},
    {"/w/data.dat", false},
    {"/w/agent.idx", false},
    {"/w/mydblspace.000", false},
    {"/w/stacker.txt", false},
    {"/w/x.exe.doc", false},
    {"/w/~tmp", false},
    {"/w/audit.olg", false},
    {"/w/README", false},
    {"/w/.profile", false},
};

INSTANTIATE_TEST_SUITE_P(Paths, NeverEncryptBuiltIn, ::testing::ValuesIn(kBuiltInCases));

// The built-ins in their order, then the rule file's two names, then the
// file's patterns; the newest is tried first.
TEST_F(NeverListFixture, EntriesAreTriedNewestFirst) {
    writeNeverEnc(listOf({"/work/*.tmp", "report*.doc"}));
    ASSERT_EQ(KORVID_BuildNeverEncryptList(), 1);
    const auto entries = osv::kvx::NeverLists::instance().entries();
    ASSERT_TRUE(entries);
    // 46 built-ins, the two names and the two patterns just written make 50 entries. A new
    // built-in changes the first number.
    ASSERT_EQ(entries->size(), 46u + 2 + 2);
    // report*.doc was written last, so it comes first. Names and extensions are stored in upper
    // case, while the folder keeps the case it was given, and an extension entry drops the star
    // and the dot.
    EXPECT_EQ((*entries)[0].kind, NeverEncryptKind::kName);
    EXPECT_EQ((*entries)[0].pattern, "REPORT*.DOC");
    EXPECT_EQ((*entries)[1].kind, NeverEncryptKind::kFolderExtension);
    EXPECT_EQ((*entries)[1].folder, "/work");
    EXPECT_EQ((*entries)[1].pattern, "TMP");
    EXPECT_EQ((*entries)[2].pattern, "~FILES~1.ACL");
    EXPECT_EQ((*entries)[3].pattern, osv::win::toUpper(osv::kvx::libraryStrings().load(608)));
    // The built-ins were added first, so they fill the back of the list in reverse. Of 50 entries,
    // built-in 0 sits at 49 and built-in 45 at 4, right behind the two names at 3 and 2.
    for (std::size_t k = 0; k < osv::kvx::kBuiltInNeverEncryptCount; ++k) {
        const auto built = osv::kvx::makeNeverEncryptEntry(osv::kvx::kBuiltInNeverEncryptPatterns[k]);
        ASSERT_TRUE(built);
        EXPECT_EQ((*entries)[entries->size() - 1 - k].pattern, built->pattern) << k;
    }
    EXPECT_EQ(entries->back().kind, NeverEncryptKind::kExtension);
    EXPECT_EQ(entries->back().pattern, "386");

    // After the shutdown there is no list, and entries() reports that instead of building a new
    // one as a lookup would.
    KORVID_ShutdownNeverEncryptList();
    EXPECT_FALSE(osv::kvx::NeverLists::instance().entries());
}

// The part before the extension decides: exactly one star makes an extension entry, and anything
// else, even two stars, a name entry that keeps the whole pattern. A folder in front selects the
// folder form of the same kind.
TEST(NeverEncryptEntry, KindFollowsTheNameWithoutItsExtension) {
    struct Row {
        const char* pattern;
        NeverEncryptKind kind;
        const char* folder;
        const char* stored;
    };
    const Row rows[] = {
        {"*.doc", NeverEncryptKind::kExtension, "", "DOC"},
        {"*", NeverEncryptKind::kExtension, "", ""},
        {"*.*", NeverEncryptKind::kExtension, "", "*"},
        {"~*.*", NeverEncryptKind::kName, "", "~*.*"},
        {"**.doc", NeverEncryptKind::kName, "", "**.DOC"},
        {"agent.id", NeverEncryptKind::kName, "", "AGENT.ID"},
        {"/work/*.tmp", NeverEncryptKind::kFolderExtension, "/work", "TMP"},
        {"/Work/a?.tmp", NeverEncryptKind::kFolderName, "/Work", "A?.TMP"},
        {"/*.tmp", NeverEncryptKind::kFolderExtension, "/", "TMP"},
        {"émile.txt", NeverEncryptKind::kName, "", "ÉMILE.TXT"},
    };
    for (const Row& r : rows) {
        const auto entry = osv::kvx::makeNeverEncryptEntry(r.pattern);
        ASSERT_TRUE(entry) << r.pattern;
        EXPECT_EQ(entry->kind, r.kind) << r.pattern;
        EXPECT_EQ(entry->folder, r.folder) << r.pattern;
        EXPECT_EQ(entry->pattern, osv::win::toUpper(r.stored)) << r.pattern;
    }
    // A pattern of 261 characters gives no entry at all; it is not cut to fit, which could make it
    // match other files.
    EXPECT_FALSE(osv::kvx::makeNeverEncryptEntry(std::string(261, 'x')));
}

// Missing files are made, each holding an empty list that the tests' reader
// reads; nothing else is left in the folder.
TEST_F(NeverListFixture, MissingFilesAreCreatedEmpty) {
    ASSERT_EQ(KORVID_BuildNeverEncryptList(), 1);
    for (const fs::path& file : {neverEnc(), neverDec()}) {
        const std::vector<std::uint8_t> bytes = readBytes(file);
        // An empty list is its header alone, 12 bytes, as a count of 0 leaves no record to follow.
        EXPECT_EQ(bytes.size(), 12u) << file;
        const DecodedTestList list = decodeTestList(bytes);
        EXPECT_EQ(list.tag, "TOSVHDRSG");
        EXPECT_EQ(list.count, 0);
    }
    // Counting the folder's entries would reveal a temporary file left behind by the creation.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(product)) ++entries;
    EXPECT_EQ(entries, 2u);
}

TEST_F(NeverListFixture, AnExistingFileIsLeftAsItIs) {
    // A file with a wrong tag exists but cannot be read. The build must fail and not replace it
    // with an empty list, as it does for a missing file, or the rules in it would be lost.
    writeNeverEnc(withTag(listOf({"*.aaa"}), "BROKEN"));
    const std::vector<std::uint8_t> before = readBytes(neverEnc());
    EXPECT_EQ(KORVID_BuildNeverEncryptList(), 2);
    EXPECT_EQ(readBytes(neverEnc()), before);
}

TEST_F(NeverListFixture, AMissingProductFolderFailsTheBuild) {
    // The value is set but names a folder that does not exist. Neither the build nor the lookup
    // after it may create that folder, so its absence is checked last.
    productKey().writeString("Directory", (product / "gone").string());
    EXPECT_EQ(KORVID_BuildNeverEncryptList(), 2);
    EXPECT_TRUE(onList("/work/setup.exe"));
    EXPECT_FALSE(fs::exists(product / "gone"));
}

// Without the product directory the build says why, touches no file, and
// the built-ins still answer.
TEST_F(NeverListFixture, WithoutTheDirectoryValueTheBuildFailsAfterABox) {
    const fs::path before = fs::current_path();
    // An empty working directory shows whether the build falls back to bare file names: a file
    // made that way would land here and fail the is_empty check.
    fs::create_directories(product / "cwd");
    fs::current_path(product / "cwd");
    productKey().deleteValue("Directory");
    EXPECT_EQ(KORVID_BuildNeverEncryptList(), 2);
    EXPECT_TRUE(onList("/work/setup.exe"));
    EXPECT_FALSE(onList("/work/letter.doc"));
    EXPECT_TRUE(fs::is_empty(product / "cwd"));
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow. The checks before this line are EXPECTs, which carry on after a failure, so a failed
    // one does not skip it.
    fs::current_path(before);

    const auto shown = boxes.shown();
    ASSERT_FALSE(shown.empty());
    // Only the first box is examined, because the lookups above build again and can show more.
    EXPECT_EQ(shown[0].caption, "Quivane Error");
    EXPECT_EQ(shown[0].text, "Error obtaining Ostrival directory name from registry.");

    // An empty directory would mean whatever folder the process runs in.
    productKey().writeString("Directory", "");
    EXPECT_EQ(KORVID_BuildNeverEncryptList(), 2);
}

TEST_F(NeverListFixture, ProductDirectoryComesFromTheRegistry) {
    char out[260];
    ASSERT_EQ(KORVID_GetHalvoricDirectory(out), 1);
    EXPECT_EQ(std::string(out), product.string());
    EXPECT_TRUE(boxes.shown().empty());

    // 260 characters and a terminator need 261 bytes, one more than the buffer has. The call must
    // fail with an empty string, not a shortened path that could name another folder.
    productKey().writeString("Directory", std::string(260, 'd'));
    EXPECT_EQ(KORVID_GetHalvoricDirectory(out), 0);
    EXPECT_EQ(std::string(out), "");

    osv::win::Registry::deleteKeyTree(osv::win::RegRoot::LocalMachine, osv::kvx::kProductKey);
    // The call before left the buffer empty. Filling it with x proves that this call writes the
    // empty string itself.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(KORVID_GetHalvoricDirectory(out), 0);
    EXPECT_EQ(std::string(out), "");

    const auto shown = boxes.shown();
    // One box for each failed call, in order. The texts differ: the first is for a directory value
    // that cannot be used, the second for a missing product key.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "Error obtaining Ostrival directory name from registry.");
    EXPECT_EQ(shown[1].text, "Error obtaining Ostrival directory key from registry.");
    EXPECT_EQ(shown[1].caption, "Quivane Error");
}

// The list key is a setting of the product's key; files written under the
// default key stay readable while it is not set.
TEST_F(NeverListFixture, TheListKeyIsASetting) {
    writeNeverEnc(listOf({"*.aaa"}));
    EXPECT_EQ(KORVID_BuildNeverEncryptList(), 1);
    EXPECT_TRUE(onList("/x/1.aaa"));

    // An empty value counts as not set, so the file written under the default key still reads.
    productKey().writeString("NeverListKey", "");
    EXPECT_EQ(KORVID_BuildNeverEncryptList(), 1);
    EXPECT_TRUE(onList("/x/1.aaa"));

    productKey().writeString("NeverListKey", "a key of our own");
    EXPECT_EQ(KORVID_BuildNeverEncryptList(), 2);
    EXPECT_FALSE(onList("/x/1.aaa"));
    // Both files have to be written again: the first build created NEVERDEC.DAT under the default
    // key, and left like that it would fail the build as well.
    writeNeverEnc(withKey(listOf({"*.bbb"}), "a key of our own"));
    writeNeverDec(withKey(listOf({"viewer.exe"}), "a key of our own"));
    EXPECT_EQ(KORVID_BuildNeverEncryptList(), 1);
    EXPECT_TRUE(onList("/x/1.bbb"));
    EXPECT_EQ(osv::kvx::NeverLists::instance().neverDecryptTable().programs[0], "viewer.exe");

    // A key the cipher cannot take fails every read; the built-ins stay.
    productKey().writeString("NeverListKey", std::string(300, 'k'));
    // The *.bbb pattern from the last good build is gone too: a failed build does not fall back on
    // the earlier list.
    EXPECT_EQ(KORVID_BuildNeverEncryptList(), 2);
    EXPECT_TRUE(onList("/x/setup.exe"));
    EXPECT_FALSE(onList("/x/1.bbb"));

    // A new file is made under the key that is set.
    productKey().writeString("NeverListKey", "a key of our own");
    // Only the pattern file is removed. NEVERDEC.DAT was written under this same key above, so it
    // still reads and the build can return 1.
    fs::remove(neverEnc());
    EXPECT_EQ(KORVID_BuildNeverEncryptList(), 1);
    EXPECT_EQ(decodeTestList(readBytes(neverEnc()), "a key of our own").tag, "TOSVHDRSG");
}

// The default is compared literally because list files already written depend on it: with another
// default they would no longer read.
TEST(NeverListKey, DefaultsToTheKeyTheListsAlwaysHad) {
    osv::testing::TempRoot root;
    const osv::kvx::SecureBytes key = osv::kvx::neverListKey();
    EXPECT_EQ(std::string(key.begin(), key.end()), "Yk7=Fw3^Np8~Hc6");
    osv::win::Registry::create(osv::win::RegRoot::LocalMachine, osv::kvx::kProductKey)
        .writeDword("NeverListKey", 7);
    // A number under this name is ignored, not turned into text, so the default key comes back.
    const osv::kvx::SecureBytes fromNumber = osv::kvx::neverListKey();
    EXPECT_EQ(std::string(fromNumber.begin(), fromNumber.end()), "Yk7=Fw3^Np8~Hc6");
}

TEST_F(NeverListFixture, ANullPathIsNotOnTheList) {
    EXPECT_EQ(KORVID_FileOnNeverEncryptList(nullptr), 0);
    // The name ends in .exe and would match a built-in pattern, but at 304 characters the path is
    // too long to be looked up and the answer is no.
    EXPECT_FALSE(onList(std::string(300, 'a') + ".exe"));
}

}  // namespace
