// The File Protection page's logic over a fake driver: the delay in the
// registry, the Advanced dialog's answers, the folder list and the never
// lists in a product directory.
#include <gtest/gtest.h>

#include <filesystem>

#include "control-center/file_protection_logic.h"
#include "control-center/never_list_logic.h"
#include "platform/win/registry.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/protection/never_encrypt_entry.h"
#include "security-library/protection/never_list_file.h"
#include "security-library/protection/never_list_key.h"
#include "security-library/protection/tests/support/list_files.h"

namespace osv::mirka::testing {
namespace {

namespace fs = std::filesystem;

// Lists its files and folders by index and returns false past the end, which is how a caller
// learns to stop. The other calls succeed and are recorded for the test.
class FakeDriver : public ProtectionDriver {
  public:
    bool setQuivaneDelay(std::uint32_t seconds) override {
        delays.push_back(seconds);
        return true;
    }
    bool enumFileObject(std::uint32_t index, DriverPathPair& entry) override {
        if (index >= files.size()) return false;
        entry = files[index];
        return true;
    }
    bool enumQuivaneFolder(std::uint32_t index, DriverPathPair& folder) override {
        if (index >= folders.size()) return false;
        folder = folders[index];
        return true;
    }
    bool quivaneScan(std::uint32_t window, std::uint32_t command) override {
        scans.push_back({window, command});
        return true;
    }
    bool setReloadFlag() override {
        ++reloads;
        return true;
    }
    std::vector<std::uint32_t> delays;
    std::vector<DriverPathPair> files, folders;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> scans;
    int reloads = 0;
};

// The delay counts as stored only if its value holds exactly four bytes; no key, no value or two
// bytes all read as 20. Applying stores it as four binary bytes and passes the same number to the
// driver.
TEST(MirkaDelay, ReadFallsBackTo20AndApplyWritesFourBytesThenTellsTheDriver) {
    osv::testing::TempRoot root;
    FakeDriver driver;
    EXPECT_EQ(readReencryptionDelay(), 20u);  // no key
    auto key = win::Registry::create(win::RegRoot::LocalMachine, kAutocryptKey);
    EXPECT_EQ(readReencryptionDelay(), 20u);  // a key without the value
    key.writeBinary(kDelayValue, std::vector<std::uint8_t>{1, 2});
    EXPECT_EQ(readReencryptionDelay(), 20u);  // not 4 bytes
    // Lowest byte first, so 45, 0, 0, 0 reads as 45.
    key.writeBinary(kDelayValue, std::vector<std::uint8_t>{45, 0, 0, 0});
    EXPECT_EQ(readReencryptionDelay(), 45u);

    // Removes the key made above, so the first apply has to create it again.
    win::Registry::deleteKeyTree(win::RegRoot::LocalMachine, kAutocryptKey);
    for (std::uint32_t delay : {20u, 60u}) {  // a second Apply writes again
        EXPECT_TRUE(applyReencryptionDelay(delay, driver));
        const auto value =
            win::Registry::open(win::RegRoot::LocalMachine, kAutocryptKey)->readValue(kDelayValue);
        ASSERT_TRUE(value);
        EXPECT_EQ(value->type, win::RegType::Binary);
        EXPECT_EQ(value->data.size(), 4u);
        EXPECT_EQ(readReencryptionDelay(), delay);
    }
    EXPECT_EQ(driver.delays, (std::vector<std::uint32_t>{20, 60}));
}

// The dialog accepts 5 to 120. Anything else gives message 11368, keeps the dialog open and puts
// the old number back into the edit. Typing the old number closes it with nothing accepted, so the
// caller has no change to apply.
TEST(MirkaDelay, TheAdvancedDialogJudgesTheSpinsAnswer) {
    struct Row {
        const char* typed;
        std::uint32_t message;
        // Empty both for a refusal and for an unchanged number; `close` tells the two apart.
        std::optional<std::uint32_t> accepted;
        bool close;
        const char* shown;  // the edit afterwards
    };
    const Row rows[] = {
        {"200", 11368, std::nullopt, false, "20"},
        {"4", 11368, std::nullopt, false, "20"},
        {"abc", 11368, std::nullopt, false, "20"},
        {"5", 0, 5u, true, "5"},
        {"120", 0, 120u, true, "120"},
        {"20", 0, std::nullopt, true, "20"},  // unchanged: Cancel
    };
    for (const Row& r : rows) {
        ui::UpDownModel spin;
        openDelaySpin(spin, 20);
        spin.setText(r.typed);
        const DelayVerdict v = judgeDelay(spin, 20);
        EXPECT_EQ(v.verdict.message, r.message) << r.typed;
        EXPECT_EQ(v.verdict.focus, r.message ? kEditDelay : 0u) << r.typed;
        EXPECT_EQ(v.accepted, r.accepted) << r.typed;
        EXPECT_EQ(v.close, r.close) << r.typed;
        EXPECT_EQ(spin.text(), r.shown) << r.typed;
    }
    ui::UpDownModel spin;
    openDelaySpin(spin, 20);
    // One arrow moves the delay by 5, and at 120 it reports that nothing moved.
    EXPECT_TRUE(spin.arrow(true));
    EXPECT_EQ(spin.position(), 25);
    openDelaySpin(spin, 120);
    EXPECT_FALSE(spin.arrow(true));
}

TEST(MirkaQuivaneFolders, FoldersAndTheirPendingFilesInOrder) {
    FakeDriver driver;
    driver.files = {
        {"/home/a/docs/one.txt", "/home/a/docs/one.txt"},
        {"/x/ignored", ""},                              // no second path: not pending
        {"/home/a/DOCS/Two.txt", "/elsewhere/Two.txt"},  // first path in the folder
        {"/home/a/mail/m.eml", "/home/a/mail/m.eml"},
        {"/home/a/docs/sub/deep.txt", "/home/a/docs/sub/deep.txt"},  // not directly in it
    };
    // One folder ends in a slash and one is the root: both keep their text as given, and the root
    // gets no lines, because no file lies directly in it.
    driver.folders = {{"/home/a/docs", "/home/a/docs"}, {"/home/a/mail/", "/home/a/mail/"}, {"/", "/"}};
    const FolderListing l = listQuivaneFolders(driver);
    EXPECT_EQ(l.pending, 4u);
    std::vector<std::string> texts;
    // The mark adds two characters, and file lines carry four spaces of their own, hence the six
    // spaces in the expected texts.
    for (const FolderListLine& line : l.lines) texts.push_back((line.folder ? "F " : "  ") + line.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"F /home/a/docs", "      one.txt", "      Two.txt",
                                               "F /home/a/mail/", "      m.eml", "F /"}));
    EXPECT_EQ(pendingCountText(4), "4 decrypted Quivane files awaiting re-encryption.");

    FakeDriver empty;
    const FolderListing none = listQuivaneFolders(empty);
    EXPECT_EQ(none.pending, 0u);
    EXPECT_TRUE(none.lines.empty());
}

// Gives the tests a product directory of their own below a temporary root, a recorder for message
// boxes and a fake driver. `root` is declared first, so it is destroyed last, after whatever uses
// the directory.
class NeverListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        product = root.dir() / "product";
        std::filesystem::create_directories(product);
    }
    // The names as the protection library reads them, checked against the
    // test's own reader (a textbook RC4 over the layout written out by hand).
    std::vector<std::string> stored(std::string_view name) {
        // Two readers that share no code must agree on the names. A mistake made alike by the
        // library's writer and its reader would go unnoticed if the file were only read back by
        // the library.
        const fs::path path = product / std::string(name);
        const kvx::SecureBytes key = kvx::neverListKey();
        const kvx::NeverListContents library =
            kvx::readNeverListFile(path.string(), {key.data(), key.size()});
        const kvx::testing::DecodedTestList independent =
            kvx::testing::decodeTestList(kvx::testing::readBytes(path));
        EXPECT_TRUE(library.complete);
        EXPECT_EQ(independent.tag, "TOSVHDRSG");
        EXPECT_EQ(independent.count, library.names.size());
        EXPECT_EQ(independent.names, library.names);
        return library.names;
    }
    osv::testing::TempRoot root;
    osv::testing::ScriptedMessageBoxes boxes;
    std::filesystem::path product;
    FakeDriver driver;
};

// The list shows 46 built-ins followed by the user's entries, up to 96 lines, which leaves room
// for 50. Entries are bare file names compared without regard to case, so the same name from
// another directory is a duplicate. Built-ins cannot be removed and are not written to the file.
TEST_F(NeverListTest, NeverEncryptKeepsTheBuiltInsAndCapsAt96) {
    NeverListLogic logic(NeverListLogic::Kind::Encrypt, true, product.string());
    logic.load();  // no file yet: the built-ins alone
    ASSERT_EQ(logic.lines().size(), 46u);
    EXPECT_EQ(logic.lines()[0], "*.386");
    EXPECT_FALSE(logic.removeEnabled());
    EXPECT_TRUE(logic.addEnabled());

    std::size_t at = 0;
    EXPECT_EQ(logic.add("/tmp/Report.DOC", &at), NeverListAdd::Added);
    EXPECT_EQ(at, 46u);
    EXPECT_EQ(logic.add("/elsewhere/report.doc", &at), NeverListAdd::Duplicate);
    EXPECT_EQ(logic.add("/x/AGENT.ID"), NeverListAdd::Duplicate);  // a built-in, by case
    // Each refused duplicate showed its own box; the entry that was added showed none.
    ASSERT_EQ(boxes.shown().size(), 2u);
    EXPECT_EQ(boxes.shown()[0].text, "Your selection is already in the list.");
    EXPECT_TRUE(logic.removeEnabled());

    logic.remove({0, 3, 45});  // built-ins stay
    EXPECT_EQ(logic.lines().size(), 47u);
    // The button state ends the loop: 47 lines plus file0 to file48 make 96.
    for (int i = 0; logic.addEnabled(); ++i) logic.add("/d/file" + std::to_string(i));
    EXPECT_EQ(logic.lines().size(), 96u);
    EXPECT_EQ(logic.add("/d/one-more"), NeverListAdd::Full);

    // OK creates the missing file with the 50 entries and sets the reload flag.
    EXPECT_TRUE(logic.ok(driver));
    EXPECT_EQ(driver.reloads, 1);
    const auto names = stored("NEVERENC.DAT");
    ASSERT_EQ(names.size(), 50u);
    // The directory is gone, but the capitals are kept as the user gave them.
    EXPECT_EQ(names[0], "Report.DOC");

    NeverListLogic again(NeverListLogic::Kind::Encrypt, true, product.string());
    again.load();
    EXPECT_EQ(again.lines().size(), 96u);
    again.remove({46, 47, 48, 95});
    again.restoreDefaults();
    // Restoring the defaults drops the user's remaining entries and leaves the 46 built-ins.
    EXPECT_EQ(again.lines().size(), 46u);
    EXPECT_TRUE(again.ok(driver));
    // An empty list is still written, as the old 50 names would otherwise come back on the next
    // load.
    EXPECT_TRUE(stored("NEVERENC.DAT").empty());
}

// This list has no built-ins, so there are no defaults to restore, and it stops at 10 entries
// although 12 are offered. The second constructor argument is false for a secondary user, who sees
// the stored entries but cannot change them.
TEST_F(NeverListTest, NeverDecryptHoldsTenAndASecondaryUserChangesNothing) {
    NeverListLogic logic(NeverListLogic::Kind::Decrypt, true, product.string());
    logic.load();
    EXPECT_TRUE(logic.lines().empty());
    EXPECT_FALSE(logic.removeEnabled());
    EXPECT_FALSE(logic.restoreEnabled());
    for (int i = 0; i < 12; ++i) logic.add("/usr/bin/tool" + std::to_string(i));
    EXPECT_EQ(logic.lines().size(), 10u);
    logic.remove({2});
    EXPECT_TRUE(logic.ok(driver));
    EXPECT_EQ(stored("NEVERDEC.DAT").size(), 9u);

    NeverListLogic secondary(NeverListLogic::Kind::Decrypt, false, product.string());
    secondary.load();
    EXPECT_EQ(secondary.lines().size(), 9u);
    EXPECT_FALSE(secondary.addEnabled());
    EXPECT_FALSE(secondary.removeEnabled());
    // The logic itself refuses the change, so the rule does not depend on the page disabling its
    // buttons.
    EXPECT_EQ(secondary.add("/usr/bin/new"), NeverListAdd::NotAllowed);
    secondary.remove({0});
    EXPECT_EQ(secondary.lines().size(), 9u);
    NeverListLogic secondaryEnc(NeverListLogic::Kind::Encrypt, false, product.string());
    secondaryEnc.load();
    EXPECT_FALSE(secondaryEnc.addEnabled());
    EXPECT_FALSE(secondaryEnc.removeEnabled());
    EXPECT_FALSE(secondaryEnc.restoreEnabled());
}

}  // namespace
}  // namespace osv::mirka::testing
