#pragma once
// Protected folders and files of a test workstation, made the way the
// library makes them: a file protected in place, a folder's rule file, and
// a folder added to the machine's list.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/attributes.h"
#include "platform/win/message_box.h"
#include "platform/win/registry.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "security-library/protection/directory_rule.h"
#include "security-library/protection/product_directory.h"
#include "security-library/protection/secure_directory_list.h"
#include "security-library/protection/secure_file.h"
#include "security-library/protection/tests/support/label_fixture.h"
#include "security-library/protection/tests/support/test_files.h"

namespace osv::kvx::testing {

// The product installed in `folder`: the folder made and named in the
// machine's registry.
inline void installProductAt(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    win::Registry::create(win::RegRoot::LocalMachine, kProductKey).writeString("Directory", folder.string());
}

// Protects the file in place under a new label of the current user (its
// automatic encryption set as given, else as a new label has it).
inline void sealFile(const std::filesystem::path& p, std::optional<bool> autoEncrypt = std::nullopt) {
    tdKVXFILE label{};
    tdKVXVALIDATE st{};
    ASSERT_EQ(KVXLabelConstructor(&label, &st), 1);
    ASSERT_EQ(KVXLabelNew(&label, &st), 1);
    if (autoEncrypt) {
        ASSERT_EQ(KVXLabelSetAutoEncrypt(&label, *autoEncrypt ? 1 : 0, &st), 1);
    }
    CKVXSecureFile sealer;
    EXPECT_EQ(sealer.Encrypt(p.c_str(), &label, nullptr, nullptr, &st), 1) << st.code;
    KVXLabelDestructor(&label, &st);
}

// Writes (or overwrites) the folder's rule file with a label image as
// stored; a rule the library made is read-only.
inline void writeRuleFile(const std::filesystem::path& folder, const std::vector<std::uint8_t>& image,
                          bool readOnly = true) {
    const std::string path = ruleFilePath(folder.string());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (readOnly) win::setReadOnly(path, true);
}

// Adds the folder to the machine's list of protected folders, answering
// Yes to the question the list asks.
inline ::testing::AssertionResult listFolder(const std::filesystem::path& folder) {
    osv::testing::ScriptedMessageBoxes yes({win::kIdYes});
    CKVXSecureDirectoryList list;
    tdKVXVALIDATE st{};
    if (list.Add(folder.c_str(), 0, 0, &st) == 1) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "could not list " << folder << ": " << st.code;
}

// A test on the folder "Secret" of its root, made at set-up, run as ALICE.
class SecretFolderTest : public LabelTest {
  protected:
    void SetUp() override {
        LabelTest::SetUp();
        std::filesystem::create_directory(folder);
    }
    // A protected file of the user `keys` names, holding `plain`.
    void sealAs(const char* user, int keys, const std::filesystem::path& p, const std::string& plain) {
        become(user, keys);
        writeFile(p, plain);
        sealFile(p);
        become("ALICE", kAliceKeys);
    }

    std::filesystem::path folder = root_.dir() / "Secret";
};

}  // namespace osv::kvx::testing
