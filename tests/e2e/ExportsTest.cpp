// What the two deliverables export: the library only its C interface, the service none of its
// own code. The trees of both share names; an exported one would be taken in place of the other.
#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/CalcsDllExports.h"
#include "tests/e2e/E2ESupport.h"

namespace {

struct DynamicSymbols {
    bool found = false;               // the file has a dynamic symbol table
    std::vector<std::string> exports;  // its defined, non-local symbols
};

DynamicSymbols dynamicSymbols(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DynamicSymbols out;
    Elf64_Ehdr eh;
    if (file.size() < sizeof eh) return out;
    std::memcpy(&eh, file.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return out;
    const auto section = [&](std::size_t i) {
        Elf64_Shdr sh{};
        const std::size_t at = eh.e_shoff + i * sizeof sh;
        if (at + sizeof sh <= file.size()) std::memcpy(&sh, file.data() + at, sizeof sh);
        return sh;
    };
    for (std::size_t i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM) continue;
        out.found = true;
        const Elf64_Shdr strings = section(symbols.sh_link);
        for (std::size_t at = symbols.sh_offset; at + sizeof(Elf64_Sym) <= symbols.sh_offset + symbols.sh_size;
             at += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, file.data() + at, sizeof sym);
            if (sym.st_shndx == SHN_UNDEF || ELF64_ST_BIND(sym.st_info) == STB_LOCAL || sym.st_name == 0) continue;
            out.exports.emplace_back(file.data() + strings.sh_offset + sym.st_name);
        }
    }
    return out;
}

// Mangled names of std and Boost entities, which the linker exports for the shared libraries the
// service links; their special names (vtables, typeinfo, guards) included.
bool fromStdOrBoost(const std::string& name) {
    if (name.compare(0, 2, "_Z") != 0) return false;
    std::size_t at = 2;
    if (name.compare(at, 2, "GV") == 0 || name.compare(at, 2, "TV") == 0 || name.compare(at, 2, "TI") == 0 ||
        name.compare(at, 2, "TS") == 0 || name.compare(at, 2, "TT") == 0)
        at += 2;
    if (name.compare(at, 1, "Z") == 0) ++at;  // a local entity of a function
    if (name.compare(at, 1, "N") == 0) ++at;
    while (at < name.size() && (name[at] == 'K' || name[at] == 'V' || name[at] == 'r')) ++at;
    return name.compare(at, 2, "St") == 0 || name.compare(at, 6, "5boost") == 0;
}

}  // namespace

TEST(Exports, TheLibraryExportsOnlyItsCInterface) {
    const DynamicSymbols library = dynamicSymbols(e2e::kBinDir + "/libmqnCalcsLib.dylib");
    ASSERT_TRUE(library.found);
    // Exactly the 25 names the service binds, each once: nothing missing, nothing besides.
    std::vector<std::string> exported = library.exports, expected = dlltest::ExportNames();
    std::sort(exported.begin(), exported.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(exported, expected);
}

TEST(Exports, TheServiceExportsNoneOfItsOwnCode) {
    const DynamicSymbols service = dynamicSymbols(e2e::kBinDir + "/TqrLocalSvc");
    ASSERT_TRUE(service.found);
    for (const std::string& name : service.exports) {
        // besides std and Boost, only what the linker itself defines (_IO_stdin_used, _end, ...)
        const bool linkers = name[0] == '_' && name.compare(0, 2, "_Z") != 0;
        EXPECT_TRUE(fromStdOrBoost(name) || linkers) << name;
        EXPECT_EQ(name.find("option_price"), std::string::npos) << name;
    }
}
