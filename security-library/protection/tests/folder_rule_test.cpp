// Folder rules and the pass that puts a folder's files under its rule, on
// real labels with a real osvskd: which rules are accepted, that the rule's
// protection comes back whatever the readers do, and what a pass does to
// each kind of file in the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/driver/control_client.h"
#include "platform/driver/testing/service_process.h"
#include "platform/win/attributes.h"
#include "platform/win/byte_order.h"
#include "platform/win/registry.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/driver-client/sk_functions.h"
#include "security-library/protection/background_pass.h"
#include "security-library/protection/directory_rule.h"
#include "security-library/protection/korvid.h"
#include "security-library/protection/label_layout.h"
#include "security-library/protection/product_directory.h"
#include "security-library/protection/secure_directory_list.h"
#include "security-library/protection/secure_file.h"
#include "security-library/protection/tests/support/label_fixture.h"
#include "security-library/protection/tests/support/recording_file_io.h"
#include "security-library/protection/tests/support/test_files.h"

namespace osv::kvx::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr int kGhostKeys = 5;

bool readOnly(const fs::path& p) {
    return (win::getFileAttributes(p.string()) & win::kAttributeReadOnly) != 0;
}

class FolderRuleTest : public LabelTest {
  protected:
    void SetUp() override {
        LabelTest::SetUp();
        KORVID_ShutdownNeverEncryptList();
        fs::create_directories(product);
        win::Registry::create(win::RegRoot::LocalMachine, kProductKey)
            .writeString("Directory", product.string());
        fs::create_directory(folder);
        service = std::make_unique<osv::driver::testing::ServiceProcess>();
    }
    void TearDown() override {
        if (service) {
            EXPECT_TRUE(osv::driver::ControlClient().status().overrides.empty()) << "an override was left";
        }
        KORVID_ShutdownNeverEncryptList();
        SKClose();
        service.reset();
    }

    fs::path rulePath() const {
        return folder / "~ Files in this folder are automatically encrypted and decrypted.acl";
    }

    // A rule signed by the current user (or by `signer`, a user this
    // workstation does not know).
    void writeRule(std::uint16_t type, bool signedByGhost = false) {
        CKVXLABEL rule;
        rule.New(kernel());
        if (type != label::kTypeKeyed) rule.SetType(kernel(), type);
        if (signedByGhost) become("GHOST", kGhostKeys);
        const Bytes image = rule.WriteToBuffer(kernel());
        if (signedByGhost) become("ALICE", kAliceKeys);
        if (fs::exists(rulePath())) win::setReadOnly(rulePath().string(), false);
        std::ofstream(rulePath(), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        win::setReadOnly(rulePath().string(), true);
    }
    void ghostDeleted() {
        CKVXUSER ghost;
        ghost.Name.Set("GHOST");
        ghost.Id.Set(uuidOf("GHOST"));
        kernel().DeletedList.Add(ghost);
    }

    // Protected under a new label of the current user with this method.
    void protect(const fs::path& p, std::uint16_t method) {
        tdKVXFILE h{};
        tdKVXVALIDATE st{};
        ASSERT_EQ(KVXLabelConstructor(&h, &st), 1);
        ASSERT_EQ(KVXLabelNew(&h, &st), 1);
        ASSERT_EQ(KVXLabelSetEncryption(&h, method, &st), 1);
        CKVXSecureFile file;
        EXPECT_EQ(file.Encrypt(p.c_str(), &h, nullptr, nullptr, &st), 1) << st.code;
        KVXLabelDestructor(&h, &st);
    }
    bool isProtected(const fs::path& p) {
        CKVXSecureFile file;
        tdKVXVALIDATE st{};
        return file.IsFileSecure(p.c_str(), &st) == 1;
    }
    std::string opened(const fs::path& p) {
        const fs::path copy = root_.dir() / "opened.tmp";
        fs::remove(copy);
        fs::copy_file(p, copy);
        CKVXSecureFile file;
        tdKVXVALIDATE st{};
        EXPECT_EQ(file.Decrypt(copy.c_str(), nullptr, nullptr, &st), 1) << p << ": " << st.code;
        return readAll(copy);
    }
    Bytes keysOf(const fs::path& p) {
        CKVXLABEL label;
        label.Read(kernel(), p.string());
        tdKVXLABELKEYS keys{};
        label.GetKeys(kernel(), keys);
        return Bytes(keys.key, keys.key + 16);
    }
    std::uint16_t methodOf(const fs::path& p) {
        return win::loadU16(reinterpret_cast<const std::uint8_t*>(readAll(p).data()) + label::kMethodAt);
    }
    int folderState() {
        CKVXSecureDirectoryList list;
        tdKVXVALIDATE st{};
        char l[261];
        char s[261];
        std::uint16_t state = 99;
        for (int ok = list.GetFirst(l, s, &state, &st); ok; ok = list.GetNext(l, s, &state, &st))
            if (folder.string() == l) return state;
        return -1;
    }
    void listFolder(std::uint16_t type) {
        osv::testing::ScriptedMessageBoxes yes({win::kIdYes});
        CKVXSecureDirectoryList list;
        tdKVXVALIDATE st{};
        ASSERT_EQ(list.Add(folder.c_str(), 0, 0, &st), 1);
        ASSERT_EQ(
            type == 1 ? list.EncryptTypeChanged(folder.c_str(), &st) : list.LabelChanged(folder.c_str(), &st),
            1);
    }

    fs::path product = root_.dir() / "product";
    fs::path folder = root_.dir() / "Secret";
    osv::testing::ScriptedMessageBoxes boxes;
    std::unique_ptr<osv::driver::testing::ServiceProcess> service;
};

// Which rules count: a missing one and a forged one leave no label object; a
// rule whose signer was deleted counts. The rule is read-only again after
// every read.
TEST_F(FolderRuleTest, WhichRulesCount) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int result;
    };
    const std::vector<Case> cases = {
        {"no rule file", [] {}, 0},
        {"a rule of the current user", [&] { writeRule(label::kTypeKeyed); }, 1},
        {"a rule signed by someone unknown", [&] { writeRule(label::kTypeKeyed, true); }, 0},
        {"a rule whose signer was deleted", [&] { ghostDeleted(); }, 1},
        {"a rule cut short",
         [&] {
             std::string b = readAll(rulePath());
             win::setReadOnly(rulePath().string(), false);
             writeFile(rulePath(), b.substr(0, 100));
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        tdKVXFILE h{};
        h.label = reinterpret_cast<CKVXLABEL*>(1);  // what a caller's handle may hold from before
        EXPECT_EQ(KORVID_ReadDirectoryRule(folder.c_str(), &h), c.result);
        if (c.result) {
            EXPECT_NE(h.label, nullptr);
            tdKVXVALIDATE st{};
            EXPECT_EQ(KVXLabelDestructor(&h, &st), 1);
        } else {
            EXPECT_EQ(h.label, nullptr);
        }
        if (fs::exists(rulePath())) {
            EXPECT_TRUE(readOnly(rulePath()));
        }
    }
}

// Lifts nest: only the last restore puts the attribute back, so one reader
// never makes the rule read-only under another. Two threads reading one rule
// a thousand times each never fail, and the rule ends read-only.
TEST_F(FolderRuleTest, LiftsAreCountedPerPath) {
    writeRule(label::kTypeKeyed);
    {
        RuleProtectionLift outer(rulePath().string());
        EXPECT_FALSE(readOnly(rulePath()));
        { RuleProtectionLift inner(rulePath().string()); }
        EXPECT_FALSE(readOnly(rulePath())) << "the inner restore came under the outer reader";
    }
    EXPECT_TRUE(readOnly(rulePath()));

    std::atomic<int> failures{0};
    auto reader = [&] {
        for (int i = 0; i < 1000; ++i) {
            tdKVXFILE h{};
            if (KORVID_ReadDirectoryRule(folder.c_str(), &h) != 1) {
                ++failures;
                continue;
            }
            tdKVXVALIDATE st{};
            KVXLabelDestructor(&h, &st);
        }
    };
    std::thread a(reader);
    std::thread b(reader);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(readOnly(rulePath()));
}

// The folder of every kind of file: after a pass the plain file is protected
// under the rule, the protected one is under the rule with a new key, and the
// never-listed file, the rule, a file in a subfolder and a file the current
// user may not open are byte for byte as they were; the folder is in step.
TEST_F(FolderRuleTest, APassPutsTheFolderUnderItsRule) {
    writeRule(label::kTypeBuilding);
    const fs::path plain = folder / "plain.doc";
    const fs::path labelled = folder / "labelled.doc";
    const fs::path never = folder / "tool.exe";
    const fs::path bobs = folder / "bobs.doc";
    const fs::path sub = folder / "Sub";
    fs::create_directory(sub);
    writeFile(plain, "plain text");
    writeFile(labelled, std::string(9000, 'l'));
    writeFile(never, "a program");
    writeFile(bobs, "only for bob");
    writeFile(sub / "inner.doc", "one level down");
    protect(labelled, 1013);
    become("BOB", kBobKeys);
    protect(bobs, 1012);
    become("ALICE", kAliceKeys);
    const Bytes keysBefore = keysOf(labelled);
    const std::string neverBefore = readAll(never);
    const std::string bobsBefore = readAll(bobs);
    const std::string ruleBefore = readAll(rulePath());
    listFolder(2);
    ASSERT_EQ(folderState(), 2);

    ASSERT_EQ(KORVID_UpdateFilesInForeground(folder.c_str(), 2), 1);

    EXPECT_TRUE(isProtected(plain));
    EXPECT_EQ(opened(plain), "plain text");
    EXPECT_EQ(methodOf(labelled), 1012) << "the rule's cipher";
    EXPECT_NE(keysOf(labelled), keysBefore) << "a new key under the rule";
    EXPECT_EQ(opened(labelled), std::string(9000, 'l'));
    EXPECT_EQ(readAll(never), neverBefore);
    EXPECT_EQ(readAll(bobs), bobsBefore);
    EXPECT_EQ(readAll(rulePath()), ruleBefore);
    EXPECT_EQ(readAll(sub / "inner.doc"), "one level down");
    EXPECT_EQ(folderState(), 0);
}

// Types other than 1 and 2 change nothing; the foreground form still
// answers 1, the background one 0 and leaves the folder unmarked.
TEST_F(FolderRuleTest, OtherTypesChangeNothing) {
    writeRule(label::kTypeKeyed);
    writeFile(folder / "a.doc", "stays plain");
    listFolder(1);
    {
        CKVXSecureDirectoryList list;
        tdKVXVALIDATE st{};
        ASSERT_EQ(list.DirInSync(folder.c_str(), &st), 1);
    }
    EXPECT_EQ(KORVID_UpdateFilesInBackground(folder.c_str(), 3), 0);
    EXPECT_EQ(KORVID_UpdateFilesInForeground(folder.c_str(), 3), 1);
    KORVID_UPDATEREQUEST request{};
    std::strcpy(request.folder, folder.c_str());
    request.type = 0;
    EXPECT_EQ(KORVID_UpdateFilesAfterRuleChange(&request), 0);
    EXPECT_EQ(readAll(folder / "a.doc"), "stays plain");
    EXPECT_EQ(folderState(), 0);
}

// A plain file that cannot be encrypted is handed to the driver, and the
// folder keeps its mark so that the verify pass runs the pass again.
TEST_F(FolderRuleTest, AFailedFileKeepsTheMark) {
    std::uint32_t answer = 0;
    ASSERT_EQ(SKInitialize(1, &answer), 0) << "the pass runs in the agent";
    writeRule(label::kTypeKeyed);
    const fs::path p = folder / "stubborn.doc";
    writeFile(p, "will not encrypt");
    listFolder(1);
    {
        RecordingFileIo io;
        io.failCall(1);
        ScopedFileIo scoped(io);
        ASSERT_EQ(KORVID_UpdateFilesInForeground(folder.c_str(), 1), 1);
    }
    EXPECT_EQ(readAll(p), "will not encrypt");
    EXPECT_EQ(folderState(), 1);
    const auto files = osv::driver::ControlClient().status().files;
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const auto& f) { return f.path == p.string(); }))
        << "queued with the driver";
    SKShutdown();
}

// A background pass marks the folder, runs on its own thread and ends in
// step; two passes over one folder at once take their turns and leave every
// file protected once, whole.
TEST_F(FolderRuleTest, BackgroundPassesTakeTurns) {
    writeRule(label::kTypeKeyed);
    std::vector<fs::path> files;
    for (int i = 0; i < 6; ++i) {
        files.push_back(folder / ("f" + std::to_string(i) + ".doc"));
        writeFile(files.back(), std::string(20000 + i, static_cast<char>('a' + i)));
    }
    listFolder(1);
    ASSERT_EQ(KORVID_UpdateFilesInBackground(folder.c_str(), 1), 1);
    ASSERT_EQ(KORVID_UpdateFilesInBackground(folder.c_str(), 1), 1);
    waitForFolderPasses();
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(opened(files[i]), std::string(20000 + i, static_cast<char>('a' + i))) << files[i];
    EXPECT_EQ(folderState(), 0);
}

}  // namespace
}  // namespace osv::kvx::testing

namespace osv::kvx::testing {
namespace {

// The product's key as a handle: there once the key is, null before.
TEST(RegistryKey, OpensOnlyAnExistingKey) {
    osv::testing::TempRoot root;
    EXPECT_EQ(KORVID_GetRegistryKey(), nullptr);
    win::Registry::create(win::RegRoot::LocalMachine, kProductKey);
    KORVID_KEY* key = KORVID_GetRegistryKey();
    EXPECT_NE(key, nullptr);
    KORVID_CloseRegistryKey(key);
}

// "In use" is the driver's status of the file; without a driver the answer
// is 0, after a box that says so.
TEST_F(FolderRuleTest, InUseIsTheDriversWord) {
    std::uint32_t answer = 0;
    ASSERT_EQ(SKInitialize(1, &answer), 0);
    const fs::path idle = folder / "idle.doc";
    const fs::path queued = folder / "queued.doc";
    writeFile(idle, "x");
    writeFile(queued, "x");
    ASSERT_EQ(SKAddFileObject(queued.c_str()), 0);
    EXPECT_EQ(KORVID_IsFileInUse(idle.c_str()), 0);
    EXPECT_EQ(KORVID_IsFileInUse(queued.c_str()), 1);
    SKShutdown();
    SKClose();
    service.reset();
    osv::testing::ScriptedMessageBoxes seen;
    EXPECT_EQ(KORVID_IsFileInUse(idle.c_str()), 0);
    ASSERT_EQ(seen.shown().size(), 1u);
    EXPECT_EQ(seen.shown()[0].caption, "Quivane Error");
    EXPECT_EQ(seen.shown()[0].text, "Error talking to Ostrival VxD.");
}

}  // namespace
}  // namespace osv::kvx::testing
