// The label functions are part of the shared library's interface: programs
// outside the system find them by name.
#include <elf.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "security-library/testing/dynamic_symbols.h"

namespace {

// Reads the dynamic symbols that the built library defines, so a function that compiles but is
// hidden from outside programs fails here.
TEST(LabelLibrary, ExportsEveryLabelFunctionAndNoLabelClass) {
    const std::set<std::string> exported = osv::kvx::testing::definedDynamicSymbols(OSV_KVX_LIBRARY);
    // Stops here when no symbols were read: the loop that looks for class names would pass on an
    // empty set.
    ASSERT_FALSE(exported.empty());
    const char* const names[] = {
        "KVXLabelConstructor",
        "KVXLabelDestructor",
        "KVXLabelNew",
        "KVXLabelResetKey",
        "KVXLabelInfo",
        "KVXLabelKeys",
        "KVXLabelRead",
        "KVXLabelWrite",
        "KVXLabelSetAutoEncrypt",
        "KVXLabelSetEncryption",
        "KVXLabelSetCompression",
        "KVXLabelSetType",
        "KVXLabelSetFileDate",
        "KVXLabelIsCurrentUserMember",
        "KVXLabelIsUserMember",
        "KVXLabelUserAdd",
        "KVXLabelUserDelete",
        "KVXLabelUserAddUuid",
        "KVXLabelUserDeleteUuid",
        "KVXLabelUserCount",
        "KVXLabelUserInfo",
        "KVXLabelListNames",
        "KVXLabelListUuids",
        "KVXLabelGroupAdd",
        "KVXLabelGroupDelete",
        "KVXLabelSetFileName",
        "KVXLabelGetFileName",
        "KVXLabelSetFileText",
        "KVXLabelGetFileText",
    };
    // A name lost from or added to the list by accident changes this count; update both when the
    // interface changes.
    EXPECT_EQ(std::size(names), 29u);
    for (const char* name : names) EXPECT_TRUE(exported.count(name)) << name;
    for (const std::string& name : exported) {
        // The search respects case, so KVXLabelNew passes while a symbol containing CKVXLABEL does
        // not. Mangled C++ names carry the class name as plain text, which is how an exported
        // member function is caught.
        EXPECT_EQ(name.find("LABEL"), std::string::npos) << name;
        EXPECT_EQ(name.find("ACLENTRY"), std::string::npos) << name;
        EXPECT_EQ(name.find("ACLLIST"), std::string::npos) << name;
    }
}

}  // namespace
