// The library's registry settings: names, defaults, the 300-byte buffer.
#include "security-library/kernel/registry_settings.h"
#include "platform/win/machine_root.h"
#include "platform/win/registry.h"
#include "security-library/core/library_strings.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"

namespace osv::kvx::testing {
namespace {

// Checks how the kernel reads and writes its registry settings, and how the directories among them
// decide where the database files lie. Each test has its own temporary root and kernel, writes
// values straight to the registry or through the setters, and reads them back by the other route.
// A directory setting reaches the database objects only through ReadDirectories.
class Settings : public ::testing::Test {
  protected:
    // Creates the key if it is missing, so a test can write to an empty registry.
    void write(std::string_view key, std::string_view value, std::string_view text) {
        win::Registry::create(win::RegRoot::LocalMachine, key).writeString(value, text);
    }
    osv::testing::TempRoot root_;
    CKVXKernel kernel_;
};

TEST_F(Settings, ValuesAndTheirDefaults) {
    const std::string boot = win::MachineRoot::current().bootDir().string() + "/";
    const std::string labelDefault = libraryStrings().load(1503);
    // Pins the text itself; otherwise the rows below would only compare the string table with
    // itself.
    ASSERT_EQ(labelDefault, "Use Ostrival Explorer Extensions to decrypt this file.");
    struct Case {
        const char* what;
        std::string stored;  // "" = value missing
        void (CKVXKernel::*get)(std::string&);
        std::string expected;
    };
    // With its terminator, 299 characters exactly fill the 300-byte buffer. One more does not fit,
    // and the default is returned instead of a shortened text.
    const std::string longest(299, 'p'), tooLong(300, 'p');
    const Case cases[] = {
        {"Product", "", &CKVXKernel::GetProduct, boot},
        {"Product", "/opt/ostrival/", &CKVXKernel::GetProduct, "/opt/ostrival/"},
        {"Product", longest, &CKVXKernel::GetProduct, longest},
        {"Product", tooLong, &CKVXKernel::GetProduct, boot},
        {"Root", "", &CKVXKernel::GetRoot, boot},
        {"Root", "/srv/root/", &CKVXKernel::GetRoot, "/srv/root/"},
        {"LabelInfo", "", &CKVXKernel::GetLabelInfo, labelDefault},
        {"LabelInfo", "Encrypted here.", &CKVXKernel::GetLabelInfo, "Encrypted here."},
        {"LabelInfo", tooLong, &CKVXKernel::GetLabelInfo, labelDefault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " = " + c.stored.substr(0, 20));
        // Clears what the previous row wrote, so an empty "stored" really means a missing value.
        win::Registry::deleteKeyTree(win::RegRoot::LocalMachine, "Software\\Quenlark");
        if (!c.stored.empty()) write(kSettingsKey, c.what, c.stored);
        // Shows that the getter replaces the caller's text even when it falls back to the default.
        std::string out = "leftover";
        (kernel_.*c.get)(out);
        EXPECT_EQ(out, c.expected);
    }
}

TEST_F(Settings, ConsoleDatabasePath) {
    std::string path = "leftover bytes";
    kernel_.GetConsoleDbPath(path);
    // This setting has no default path: a missing value gives an empty string.
    EXPECT_EQ(path, "");
    write(kEnterpriseKey, "ConsoleDB", "/srv/enterprise/THVDUSER.DB");
    kernel_.GetConsoleDbPath(path);
    EXPECT_EQ(path, "/srv/enterprise/THVDUSER.DB");
    // Reading created the key when it was missing; the value stays missing.
    EXPECT_TRUE(win::Registry::open(win::RegRoot::LocalMachine, "Software\\Quenlark\\Ostrival\\Enterprise"));
}

TEST_F(Settings, SettersWriteStrings) {
    kernel_.SetProduct("/p/");
    kernel_.SetRoot("/r/");
    kernel_.SetLabelInfo("label");
    auto key = win::Registry::open(win::RegRoot::LocalMachine, "Software\\Quenlark\\Ostrival\\KVX");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->readString("Product"), "/p/");
    EXPECT_EQ(key->readString("Root"), "/r/");
    EXPECT_EQ(key->readString("LabelInfo"), "label");
    EXPECT_EQ(key->readValue("Product")->type, win::RegType::String);
}

TEST_F(Settings, DatabaseFilesFollowTheDirectories) {
    kernel_.ReadDirectories();
    kernel_.CreateDatabaseObjects();
    const std::string boot = win::MachineRoot::current().bootDir().string() + "/";
    EXPECT_EQ(kernel_.UserDb->FileName(), boot + "HVUSER.OSV");
    kernel_.SetProduct("/p");
    kernel_.SetRoot("/r/");
    // The existing database objects take the new paths without being created again. "/p" gains a
    // slash and "/r/" does not get a second one.
    kernel_.ReadDirectories();
    EXPECT_EQ(kernel_.UserDb->FileName(), "/p/HVUSER.OSV");
    EXPECT_EQ(kernel_.ConfigDb->FileName(), "/p/HVCFG.OSV");
    EXPECT_EQ(kernel_.HistoryDb->FileName(), "/p/HVHIST.OSV");
    EXPECT_EQ(kernel_.DeleteListDb->FileName(), "/p/HVDELLST.OSV");
    // Only this file follows Root; the four above follow Product.
    EXPECT_EQ(kernel_.MiniDb->FileName(), "/r/HVMINI.OSV");
}

}  // namespace
}  // namespace osv::kvx::testing
