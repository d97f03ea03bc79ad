// The built library's dynamic symbol table: the four exports with their kinds, and nothing else of ours.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct TDynamicSymbol {
    std::string Type;    // FUNC, OBJECT, ...
    std::string Binding; // GLOBAL, WEAK, UNIQUE, ...
};

// Defined symbols of the library's .dynsym, as readelf lists them.
std::map<std::string, TDynamicSymbol> DefinedDynamicSymbols(std::string& Error)
{
    std::map<std::string, TDynamicSymbol> Result;
    const std::string Command = std::string(READELF) + " --dyn-syms --wide " + TIRRELM_PATH + " 2>&1";
    FILE* Pipe = popen(Command.c_str(), "r");
    if (!Pipe) {
        Error = "cannot run " + Command;
        return Result;
    }
    std::string Output;
    char Buffer[4096];
    while (std::fgets(Buffer, sizeof Buffer, Pipe))
        Output += Buffer;
    if (pclose(Pipe) != 0) {
        Error = Command + " failed:\n" + Output;
        return Result;
    }
    // "   Num:    Value          Size Type    Bind   Vis      Ndx Name"
    std::istringstream Lines(Output);
    std::string Line;
    while (std::getline(Lines, Line)) {
        std::istringstream Fields(Line);
        std::vector<std::string> F;
        for (std::string Field; Fields >> Field;)
            F.push_back(Field);
        if (F.size() < 8 || F[0].empty() || F[0].back() != ':' || F[0] == "Num:")
            continue;
        if (F[6] == "UND")
            continue;
        std::string Name = F[7];
        if (const auto At = Name.find('@'); At != std::string::npos)
            Name.erase(At);
        Result[Name] = TDynamicSymbol{ F[3], F[4] };
    }
    return Result;
}

TEST(TirrelmExports, ExactlyTheFourNamesWithTheirKinds)
{
    std::string Error;
    const auto Symbols = DefinedDynamicSymbols(Error);
    ASSERT_TRUE(Error.empty()) << Error;

    const std::map<std::string, std::string> Expected = {
        { "_ShowMDIChildForm", "FUNC" },
        { "_ShowMyForm", "FUNC" },
        { "_Child", "OBJECT" },
        { "_MyForm", "OBJECT" },
    };
    for (const auto& [Name, Type] : Expected) {
        const auto Found = Symbols.find(Name);
        ASSERT_NE(Found, Symbols.end()) << Name << " is not exported";
        EXPECT_EQ(Found->second.Type, Type) << Name;
        EXPECT_EQ(Found->second.Binding, "GLOBAL") << Name;
    }
    for (const auto& [Name, Symbol] : Symbols) {
        // Version nodes and the section symbols the linker may add are not code or data of ours.
        if (Symbol.Type == "SECTION" || Symbol.Type == "NOTYPE")
            continue;
        EXPECT_TRUE(Expected.count(Name)) << "also exported: " << Name << " (" << Symbol.Type << ", " << Symbol.Binding << ")";
    }
}

TEST(TirrelmExports, NoUniqueSymbolKeepsTheLibraryLoaded)
{
    std::string Error;
    const auto Symbols = DefinedDynamicSymbols(Error);
    ASSERT_TRUE(Error.empty()) << Error;
    for (const auto& [Name, Symbol] : Symbols)
        EXPECT_NE(Symbol.Binding, "UNIQUE") << Name;
}

} // namespace
