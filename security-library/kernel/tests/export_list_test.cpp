// The public header and the shared library agree: every function kvx.h
// declares is exported.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "security-library/testing/dynamic_symbols.h"

namespace {

std::set<std::string> declaredFunctions(const std::string& header) {
    std::ifstream in(header);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    std::set<std::string> names;
    const std::regex declaration(R"((?:^|\n)KVX_API\s+[A-Za-z0-9_]+\s*\*?\s*([A-Za-z_][A-Za-z0-9_]*)\s*\()");
    for (auto it = std::sregex_iterator(s.begin(), s.end(), declaration); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1]);
    return names;
}

TEST(ExportList, EveryDeclaredFunctionIsExported) {
    const std::set<std::string> declared = declaredFunctions(OSV_KVX_HEADER);
    // The one-time-password and crypto functions among them.
    for (const char* name : {"KVXOTPChallengeWrite", "KVXOTPResponseRead", "KVXCryptoInit", "KVXMethodList",
                             "KVXRandom", "KVXGenerateHash", "KVXDecode"})
        EXPECT_TRUE(declared.count(name)) << name;
    const std::set<std::string> exported = osv::kvx::testing::definedDynamicSymbols(OSV_KVX_LIBRARY);
    ASSERT_FALSE(exported.empty());
    for (const std::string& name : declared) EXPECT_TRUE(exported.count(name)) << name << " is not exported";
    // Which C++ names the library may export is the shared-library interface
    // test's business.
}

}  // namespace
