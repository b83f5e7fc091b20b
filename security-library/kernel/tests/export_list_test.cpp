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

namespace {

std::set<std::string> exportedSymbols(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    if (file.size() < sizeof(Elf64_Ehdr)) return names;
    Elf64_Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    const auto section = [&](std::size_t i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, file.data() + eh.e_shoff + i * eh.e_shentsize, sizeof sh);
        return sh;
    };
    for (std::size_t i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr sh = section(i);
        if (sh.sh_type != SHT_DYNSYM) continue;
        const Elf64_Shdr strings = section(sh.sh_link);
        for (std::size_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, file.data() + sh.sh_offset + off, sizeof sym);
            if (sym.st_shndx == SHN_UNDEF || sym.st_name == 0 || ELF64_ST_BIND(sym.st_info) == STB_LOCAL)
                continue;
            names.insert(file.data() + strings.sh_offset + sym.st_name);
        }
    }
    return names;
}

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
    const std::set<std::string> exported = exportedSymbols(OSV_KVX_LIBRARY);
    ASSERT_FALSE(exported.empty());
    for (const std::string& name : declared) EXPECT_TRUE(exported.count(name)) << name << " is not exported";
    // Which C++ names the library may export is the shared-library interface
    // test's business.
}

}  // namespace
