/*
 * Gives a test a product folder, named by the registry's "Directory" value, in which to write
 * enciphered never lists and then ask the library about paths.
 */
#pragma once
// A machine root with a product directory registered, the process's never
// list forgotten before and after, and message boxes answered by script.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/win/registry.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/driver-client/sk_functions.h"
#include "security-library/protection/korvid.h"
#include "security-library/protection/product_directory.h"
#include "security-library/protection/tests/support/list_files.h"

namespace osv::kvx::testing {

class NeverListFixture : public ::testing::Test {
  protected:
    // Neither list file exists yet. The folder must, because writeBytes opens a plain ofstream,
    // which creates no folders and whose failure goes unreported.
    void SetUp() override {
        KORVID_ShutdownNeverEncryptList();
        product = root.dir() / "product";
        std::filesystem::create_directories(product);
        productKey().writeString("Directory", product.string());
    }
    // Runs before the members are destroyed, so the list is dropped while root still exists.
    void TearDown() override {
        KORVID_ShutdownNeverEncryptList();
        SKClose();
    }

    static win::Registry productKey() {
        return win::Registry::create(win::RegRoot::LocalMachine, kProductKey);
    }

    std::filesystem::path neverEnc() const { return product / "NEVERENC.DAT"; }
    std::filesystem::path neverDec() const { return product / "NEVERDEC.DAT"; }
    // Replaces the whole file; checksums and count come out right unless the TestList overrides
    // them.
    void writeNeverEnc(const TestList& list) const { writeBytes(neverEnc(), encodeTestList(list)); }
    void writeNeverDec(const TestList& list) const { writeBytes(neverDec(), encodeTestList(list)); }

    // Only a result of exactly 1 counts as listed.
    static bool onList(const std::string& path) { return KORVID_FileOnNeverEncryptList(path.c_str()) == 1; }

    osv::testing::TempRoot root;
    osv::testing::ScriptedMessageBoxes boxes;
    // Empty until SetUp; before that neverEnc() would be the relative path "NEVERENC.DAT".
    std::filesystem::path product;
};

}  // namespace osv::kvx::testing
