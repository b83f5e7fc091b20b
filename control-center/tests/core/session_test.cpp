// The session's start, the page table, the command line, the configuration
// write and the unlock-disk offer.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "control-center/command_line.h"
#include "control-center/page_table.h"
#include "control-center/product_path.h"
#include "control-center/session.h"
#include "control-center/tests/core/fake_library.h"
#include "control-center/unlock_disk_offer.h"
#include "platform/win/registry.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "platform/win/testing/temp_root.h"

namespace osv::mirka::testing {
namespace {

using Pages = std::vector<std::uint32_t>;

// Rights add pages for primary and super users only; a secondary user with every bit set still
// gets the common pages. Added pages go between 3104 and 100 in a fixed order, whatever bits are
// set. Page 3108 comes with the class alone, as the primary user without rights shows.
TEST(MirkaPageTable, PagesFollowClassAndRights) {
    const Pages common = {3100, 3103, 3101, 3104, 100};
    struct Case {
        const char* name;
        std::uint16_t userClass;
        std::uint32_t rights;
        Pages pages;
    } cases[] = {
        {"secondary user with every right", kSecondaryUserClass, 0xffffffff, common},
        {"primary user without rights", kPrimaryUserClass, 0, {3100, 3103, 3101, 3104, 3108, 100}},
        {"super user with every right",
         kSuperUserClass,
         0xff,
         {3100, 3103, 3101, 3104, 3105, 3106, 3109, 3107, 3108, 100}},
        {"primary user with rules and key size",
         kPrimaryUserClass,
         0x48,
         {3100, 3103, 3101, 3104, 3106, 3109, 3108, 100}},
        {"primary user with users and logon message",
         kPrimaryUserClass,
         0x22,
         {3100, 3103, 3101, 3104, 3105, 3107, 3108, 100}},
    };
    for (const Case& c : cases) EXPECT_EQ(pagesFor(c.userClass, c.rights), c.pages) << c.name;
    // The key chain page is the fourth, where import mode opens the sheet.
    EXPECT_EQ(pagesFor(kSecondaryUserClass, 0)[kKeyChainPageIndex], kPageKeyChain);
}

// The switch works in either case, and the blank after it is optional and not part of the path. A
// switch without a path still asks for the import and leaves the path empty. A line that does not
// begin with the switch gives neither.
TEST(MirkaCommandLine, SlashKOpensTheKeyChainWithThePath) {
    struct Case {
        const char* line;
        bool import;
        const char* path;
    } cases[] = {
        {"/k C:\\users\\bob.deu", true, "C:\\users\\bob.deu"},
        {"/K /home/bob/bob.deu", true, "/home/bob/bob.deu"},
        // Written right after the switch, the path keeps its first character.
        {"/k/home/bob.deu", true, "/home/bob.deu"},
        {"/k", true, ""},
        {"/k ", true, ""},
        {"/x file", false, ""},
        {"k file", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        const CommandLine cl = parseCommandLine(c.line);
        EXPECT_EQ(cl.keyChainImport, c.import) << c.line;
        EXPECT_EQ(cl.importPath, c.path) << c.line;
    }
    // Arguments are joined with single blanks, so a path that was split at its blank, here "my
    // file.deu", is whole again.
    EXPECT_EQ(joinArguments({"/k", "my", "file.deu"}), "/k my file.deu");
}

// The setup changes a fresh library before the session starts; a message of 0 means that the start
// succeeds.
struct StartCase {
    const char* name;
    std::function<void(FakeLibrary&)> setup;
    std::uint32_t message;
};

TEST(MirkaSession, StartFailuresNameTheirMessageAndStopTheLibrary) {
    const StartCase cases[] = {
        {"ready", [](FakeLibrary&) {}, 0},
        {"not installed", [](FakeLibrary& f) { f.initOk = false; }, 11346},
        {"configuration unreadable", [](FakeLibrary& f) { f.configReadable = false; }, 11346},
        {"nobody logged on", [](FakeLibrary& f) { f.loggedOn = false; }, 11358},
        {"guest", [](FakeLibrary& f) { f.user.userClass = kGuestUserClass; }, 11332},
    };
    for (const StartCase& c : cases) {
        FakeLibrary lib;
        c.setup(lib);
        {
            // The inner block ends the session before the counters are read, so what its
            // destructor does is counted too. One init has to be matched by exactly one term in
            // each row, including the one where the init itself fails.
            ControlCenterSession session(lib);
            EXPECT_EQ(session.start(), c.message) << c.name;
        }
        EXPECT_EQ(lib.inits, 1) << c.name;
        EXPECT_EQ(lib.terms, 1) << c.name;
    }
}

// The comparison covers chosen fields, not the whole structure: the alarm duration and the cipher
// method may differ without causing a write. A new row has to use a value other than the fake
// library's default, or there is no difference to find.
TEST(MirkaSession, ApplyWritesOnlyWhenAComparedFieldDiffers) {
    struct Case {
        const char* name;
        std::function<void(tdKVXWSCONFIG&)> edit;
        bool written;
    } cases[] = {
        {"nothing", [](tdKVXWSCONFIG&) {}, false},
        {"a field no page changes", [](tdKVXWSCONFIG& c) { c.alarmDuration = 7; }, false},
        {"cipher method", [](tdKVXWSCONFIG& c) { c.cipherMethod = 1003; }, false},
        {"auditing", [](tdKVXWSCONFIG& c) { c.auditing = 1; }, true},
        {"maximum life", [](tdKVXWSCONFIG& c) { c.maxPasswordLife = 91; }, true},
        {"minimum life", [](tdKVXWSCONFIG& c) { c.minPasswordLife = 11; }, true},
        {"minimum length", [](tdKVXWSCONFIG& c) { c.minPasswordLength = 7; }, true},
        {"history", [](tdKVXWSCONFIG& c) { c.historyDepth = 6; }, true},
        {"case", [](tdKVXWSCONFIG& c) { c.caseSensitive = 0; }, true},
        {"letters and digits", [](tdKVXWSCONFIG& c) { c.lettersAndDigits = 1; }, true},
        {"mixed case", [](tdKVXWSCONFIG& c) { c.mixedCase = 1; }, true},
        {"key size", [](tdKVXWSCONFIG& c) { c.rsaKeySizeNew = 576; }, true},
        {"idle minutes", [](tdKVXWSCONFIG& c) { c.idleMinutes = 3; }, true},
    };
    for (const auto& c : cases) {
        FakeLibrary lib;
        ControlCenterSession session(lib);
        ASSERT_EQ(session.start(), 0u);
        c.edit(session.edited());
        // The flag is set in each row, also where nothing was edited, so it is the comparison that
        // decides about the write and not the flag.
        session.configEdited = true;
        EXPECT_TRUE(session.ApplyWorkstationConfig()) << c.name;
        EXPECT_EQ(lib.configWrites, c.written ? 1 : 0) << c.name;
        // After a successful Apply the session sees no difference, whether it wrote or found
        // nothing to write.
        EXPECT_FALSE(session.configDiffers()) << c.name;
    }
}

// A failed write leaves both the flag and the differing value in place, so the user's edit is
// still there for another Apply.
TEST(MirkaSession, AFailedWriteShowsItsMessageAndKeepsTheEdit) {
    osv::testing::ScriptedMessageBoxes boxes;
    FakeLibrary lib;
    lib.configWritable = false;
    ControlCenterSession session(lib);
    ASSERT_EQ(session.start(), 0u);
    session.edited().historyDepth = 9;
    session.configEdited = true;
    EXPECT_FALSE(session.ApplyWorkstationConfig());
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "Unable to update configuration.");
    EXPECT_EQ(boxes.shown()[0].caption, "Tavisk Ostrival");
    EXPECT_EQ(boxes.shown()[0].style, win::kMbOk | win::kMbIconExclamation);
    EXPECT_TRUE(session.configEdited);
    EXPECT_TRUE(session.configDiffers());
}

// ---- the product folder and the unlock-disk offer ----------------------------------

class MirkaOfferTest : public ::testing::Test {
  protected:
    // The folder is only entered in the registry, not created. A test that does not call this runs
    // as if no product folder were known.
    void setProductFolder(const std::filesystem::path& dir) {
        win::Registry::create(win::RegRoot::LocalMachine, "SOFTWARE\\Quenlark\\Ostrival")
            .writeString("Directory", dir.string());
    }
    // A program of the product folder that leaves a mark when it runs.
    std::filesystem::path fakeProgram(const std::string& name) {
        const auto dir = root_.dir() / "product";
        std::filesystem::create_directories(dir);
        const auto program = dir / name;
        // The stream is a temporary and closes at the end of this statement, so the script is
        // complete on disk before anything can run it. The rights are set afterwards because a
        // newly written file is not executable.
        std::ofstream(program) << "#!/bin/sh\ntouch \"" << (dir / (name + ".ran")).string() << "\"\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        return program;
    }
    // The value is binary, four bytes with the lowest first: 01 00 00 00 reads as 1. A missing
    // key, a missing value and any other size all give an empty result, so comparing with 0 also
    // proves that a value was stored.
    std::optional<std::uint32_t> disabled() {
        const auto key =
            win::Registry::open(win::RegRoot::LocalMachine, "SOFTWARE\\Quenlark\\Ostrival\\MIRKA");
        if (!key) return std::nullopt;
        const auto bytes = key->readBinary("DisableUserPrompt");
        if (!bytes || bytes->size() != 4) return std::nullopt;
        // The top byte is widened before its shift, because a byte of 0x80 or more moved up by 24
        // bits does not fit a signed int.
        return (*bytes)[0] | (*bytes)[1] << 8 | (*bytes)[2] << 16 | std::uint32_t((*bytes)[3]) << 24;
    }
    // The program runs in a process of its own and may leave its mark some time after the offer
    // has returned, so the file is looked for every 20 ms until the time is up.
    bool ran(const std::string& name, std::chrono::milliseconds wait = std::chrono::milliseconds(3000)) {
        const auto mark = root_.dir() / "product" / (name + ".ran");
        const auto end = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < end) {
            if (std::filesystem::exists(mark)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // One last look catches a mark that appeared during the final sleep.
        return std::filesystem::exists(mark);
    }

    osv::testing::TempRoot root_;
};

// The path is built from the registry value alone. The folder "product" is never created in this
// test, so a result does not mean that the program exists.
TEST_F(MirkaOfferTest, WithoutAProductFolderNothingIsLookedUpElsewhere) {
    EXPECT_FALSE(BuildProductPath("TOBRINEL.EXE").has_value());
    setProductFolder(root_.dir() / "product");
    EXPECT_EQ(*BuildProductPath("TOBRINEL.EXE"), root_.dir() / "product" / "TOBRINEL.EXE");
}

TEST_F(MirkaOfferTest, OkStartsTheUtilityAndStoresTheCheckBox) {
    fakeProgram("tobrinel");
    setProductFolder(root_.dir() / "product");
    osv::testing::ScriptedMessageBoxes boxes;
    int asked = 0;
    // The first member of the answer starts the utility, the second is the check box that turns
    // the offer off. The return value tells that the offer was made, not what was answered: the
    // next test declines and gets true as well.
    EXPECT_TRUE(PromptEmergencyUnlockDisk([&] {
        ++asked;
        return OfferAnswer{true, false};
    }));
    EXPECT_EQ(asked, 1);
    // An unticked box is stored as 0 and not left out, and 0 does not stop a later offer.
    EXPECT_EQ(disabled(), 0u);
    EXPECT_TRUE(ran("tobrinel"));
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(MirkaOfferTest, ANonzeroDisableValueStopsTheOffer) {
    int asked = 0;
    const auto dialog = [&] {
        ++asked;
        return OfferAnswer{false, true};
    };
    EXPECT_TRUE(PromptEmergencyUnlockDisk(dialog));  // first time: the key is new
    EXPECT_EQ(disabled(), 1u);
    // The second call finds the 1 stored by the first and returns before the dialog, so the count
    // of questions stays at one.
    EXPECT_FALSE(PromptEmergencyUnlockDisk(dialog));
    EXPECT_EQ(asked, 1);
}

// Without a registered folder there is no path to start; with one, the path leads to a folder that
// was never made. Both end in the same message, and the offer still counts as made.
TEST_F(MirkaOfferTest, AUtilityThatDoesNotStartSaysSo) {
    struct Case {
        const char* name;
        bool folder;
    } cases[] = {{"no product folder", false}, {"no program in it", true}};
    for (const auto& c : cases) {
        // The whole tree goes, so neither the folder nor the stored check box of an earlier row
        // reaches the next one.
        win::Registry::deleteKeyTree(win::RegRoot::LocalMachine, "SOFTWARE\\Quenlark");
        if (c.folder) setProductFolder(root_.dir() / "empty");
        osv::testing::ScriptedMessageBoxes boxes;
        EXPECT_TRUE(PromptEmergencyUnlockDisk([] { return OfferAnswer{true, false}; })) << c.name;
        ASSERT_EQ(boxes.shown().size(), 1u) << c.name;
        EXPECT_EQ(boxes.shown()[0].text, "Unable to start Emergency UnLock utility.") << c.name;
    }
}

}  // namespace
}  // namespace osv::mirka::testing
