// The shared library's public surface is its 25 exports and nothing else: read from the file's
// own dynamic symbol table, so a symbol that leaks out (a helper, a template instance of ours,
// a copy of the log) fails here before a caller could bind to it.
#include <elf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/library/dll/CalcsDll.h"

namespace {

struct DynamicSymbol {
    std::string name;
    unsigned type;
};

// Defined symbols of default or protected visibility in the dynamic symbol table: what dlsym
// can find. Empty with a message on a malformed file.
std::vector<DynamicSymbol> ExportedSymbols(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<DynamicSymbol> out;
    auto inside = [&](std::uint64_t offset, std::uint64_t size) {
        return offset <= file.size() && size <= file.size() - offset;
    };
    Elf64_Ehdr header;
    if (!inside(0, sizeof header)) return error = "too short", out;
    std::memcpy(&header, file.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return error = "not a 64-bit ELF file", out;
    if (header.e_shentsize != sizeof(Elf64_Shdr) || !inside(header.e_shoff, std::uint64_t(header.e_shnum) * sizeof(Elf64_Shdr)))
        return error = "bad section table", out;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), file.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_DYNSYM) continue;
        if (section.sh_link >= sections.size()) return error = "bad string table link", out;
        const Elf64_Shdr& strings = sections[section.sh_link];
        if (!inside(section.sh_offset, section.sh_size) || !inside(strings.sh_offset, strings.sh_size))
            return error = "bad dynamic symbol table", out;
        for (std::uint64_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, file.data() + section.sh_offset + at, sizeof symbol);
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            const unsigned visibility = ELF64_ST_VISIBILITY(symbol.st_other);
            if (symbol.st_shndx == SHN_UNDEF || binding == STB_LOCAL) continue;
            if (visibility != STV_DEFAULT && visibility != STV_PROTECTED) continue;
            if (symbol.st_name >= strings.sh_size) return error = "bad symbol name", out;
            const char* name = file.data() + strings.sh_offset + symbol.st_name;
            out.push_back({std::string(name, strnlen(name, strings.sh_size - symbol.st_name)),
                           ELF64_ST_TYPE(symbol.st_info)});
        }
        return out;
    }
    return error = "no dynamic symbol table", out;
}

// Defined by the linker in every shared object, not by our code.
bool LinkerDefined(const std::string& name) {
    static const std::set<std::string> names = {"_init", "_fini", "_edata", "_end", "__bss_start"};
    return names.count(name) > 0;
}

TEST(ExportedSymbols, TheLibraryExportsExactlyItsTwentyFiveFunctions) {
    std::string error;
    const std::vector<DynamicSymbol> symbols = ExportedSymbols(dlltest::LibraryPath(), error);
    ASSERT_TRUE(error.empty()) << dlltest::LibraryPath() << ": " << error;

    const std::set<std::string> expected(dlltest::ExportNames().begin(), dlltest::ExportNames().end());
    ASSERT_EQ(expected.size(), 25u);
    std::set<std::string> found;
    for (const DynamicSymbol& symbol : symbols) {
        if (LinkerDefined(symbol.name)) continue;
        EXPECT_TRUE(expected.count(symbol.name)) << "exported but not part of the interface: " << symbol.name;
        if (expected.count(symbol.name)) {
            EXPECT_EQ(symbol.type, unsigned(STT_FUNC)) << symbol.name;
        }
        found.insert(symbol.name);
    }
    for (const std::string& name : expected) EXPECT_TRUE(found.count(name)) << "not exported: " << name;
}

}  // namespace
