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

namespace {

// The names the library's dynamic symbol table defines, read from its file.
std::set<std::string> definedDynamicSymbols(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    if (file.size() < sizeof(Elf64_Ehdr)) return names;
    Elf64_Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    auto section = [&](std::size_t i) {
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
            if (sym.st_shndx == SHN_UNDEF || sym.st_name == 0) continue;
            if (ELF64_ST_BIND(sym.st_info) == STB_LOCAL) continue;
            names.insert(file.data() + strings.sh_offset + sym.st_name);
        }
    }
    return names;
}

TEST(LabelLibrary, ExportsEveryLabelFunctionAndNoLabelClass) {
    const std::set<std::string> exported = definedDynamicSymbols(OSV_KVX_LIBRARY);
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
    EXPECT_EQ(std::size(names), 29u);
    for (const char* name : names) EXPECT_TRUE(exported.count(name)) << name;
    for (const std::string& name : exported) {
        EXPECT_EQ(name.find("LABEL"), std::string::npos) << name;
        EXPECT_EQ(name.find("ACLENTRY"), std::string::npos) << name;
        EXPECT_EQ(name.find("ACLLIST"), std::string::npos) << name;
    }
}

}  // namespace
