/*
 * Reads a 64-bit ELF file whole into memory, walks its section headers to each dynamic symbol
 * table and gathers, as a sorted set, the names that table defines.
 */
#pragma once
// The names a shared library's dynamic symbol table defines for others,
// read from its file: what a program linking it can find.
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace osv::kvx::testing {

inline std::set<std::string> definedDynamicSymbols(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    // A path that cannot be opened reads as no bytes, so it too gives the empty set.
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
        // For a symbol table, sh_link is the index of the string section that st_name counts into.
        const Elf64_Shdr strings = section(sh.sh_link);
        for (std::size_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, file.data() + sh.sh_offset + off, sizeof sym);
            // Weak symbols stay in, since only local binding is turned away.
            if (sym.st_shndx == SHN_UNDEF || sym.st_name == 0 || ELF64_ST_BIND(sym.st_info) == STB_LOCAL)
                continue;
            names.insert(file.data() + strings.sh_offset + sym.st_name);
        }
    }
    return names;
}

}  // namespace osv::kvx::testing
