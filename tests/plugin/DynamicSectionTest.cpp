// A module file's dynamic section as its two readers meet it: the host's check before a load
// (what it needs from its own folder, CheckModuleFileAt) and the scanner's choice of how to vet
// it (whether it links the platform or Qt, LinksApplication), over copies of one plugin damaged
// in one place each. Both read through the core's one reader, whose own verdict is the third
// column: what the module loader gets when it reads the file again for its $ORIGIN search.
#include <DynamicSection.h>
#include <ModuleNeeds.h>

#include <platform/Modules.h>

#include <ryvo/test/TempFolder.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ModuleFile::TDynamicSection;
using RyvoTest::TTempFolder;
using TOrigin = TModuleCheck::TOrigin;
using TRead = TDynamicSection::TRead;

// A plugin that needs the platform (and Qt, where a build keeps every library it links), with
// the run path $ORIGIN; as built here, its dynamic section lies past the file's first page,
// which the check reads at once, and its string table within it.
const std::string PluginPath = RYVO_VET_WINDOWED;

std::string ReadFile(const std::string& Path)
{
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// The plugin's bytes, with accessors for the parts a case damages.
struct TImage {
    std::string Bytes;

    template <class T>
    T Get(std::uint64_t Offset) const
    {
        T Value;
        std::memcpy(&Value, Bytes.data() + Offset, sizeof Value);
        return Value;
    }
    template <class T>
    void Put(std::uint64_t Offset, const T& Value)
    {
        std::memcpy(Bytes.data() + Offset, &Value, sizeof Value);
    }
    // Where the program header of the dynamic section lies.
    std::uint64_t DynamicHeader() const
    {
        const auto Header = Get<Elf64_Ehdr>(0);
        for (unsigned I = 0; I < Header.e_phnum; ++I) {
            const std::uint64_t At = Header.e_phoff + I * sizeof(Elf64_Phdr);
            if (Get<Elf64_Phdr>(At).p_type == PT_DYNAMIC)
                return At;
        }
        throw std::runtime_error("the plugin has no dynamic section");
    }
    Elf64_Phdr Dynamic() const { return Get<Elf64_Phdr>(DynamicHeader()); }
    // Where the Nth entry with Tag lies in the file.
    std::uint64_t Entry(std::int64_t Tag, unsigned Nth = 0) const
    {
        const Elf64_Phdr P = Dynamic();
        for (std::uint64_t At = P.p_offset; At < P.p_offset + P.p_filesz; At += sizeof(Elf64_Dyn))
            if (Get<Elf64_Dyn>(At).d_tag == Tag && Nth-- == 0)
                return At;
        throw std::runtime_error("the plugin has no such dynamic entry");
    }
    std::uint64_t Value(std::int64_t Tag, unsigned Nth = 0) const { return Get<Elf64_Dyn>(Entry(Tag, Nth)).d_un.d_val; }
    void SetValue(std::int64_t Tag, std::uint64_t Value, unsigned Nth = 0)
    {
        auto E = Get<Elf64_Dyn>(Entry(Tag, Nth));
        E.d_un.d_val = Value;
        Put(Entry(Tag, Nth), E);
    }
    // The needed entries, in order: where each lies in the file, and its name's table offset.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> NeededEntries() const
    {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> Entries;
        const Elf64_Phdr P = Dynamic();
        for (std::uint64_t At = P.p_offset; At < P.p_offset + P.p_filesz; At += sizeof(Elf64_Dyn))
            if (const auto E = Get<Elf64_Dyn>(At); E.d_tag == DT_NEEDED)
                Entries.emplace_back(At, E.d_un.d_val);
        return Entries;
    }
    // The names it needs, each followed by a space.
    std::string NeededList() const
    {
        std::string List;
        for (const auto& [At, Name] : NeededEntries())
            List.append(StringAt(Name)).append(" ");
        return List;
    }
    // The needed entries that name the platform, the manager's library or Qt.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ApplicationEntries() const
    {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> Entries;
        for (const auto& Entry : NeededEntries()) {
            const std::string Name = StringAt(Entry.second);
            if (Name == RYVO_PLATFORM_SONAME || Name == RYVO_MANAGER_SONAME || Name.rfind("libQt", 0) == 0)
                Entries.push_back(Entry);
        }
        if (Entries.empty())
            throw std::runtime_error("the plugin needs neither the platform nor Qt");
        return Entries;
    }
    // A string of the string table, found through the segment that holds it.
    const char* StringAt(std::uint64_t Offset) const
    {
        const auto Header = Get<Elf64_Ehdr>(0);
        const std::uint64_t Address = Value(DT_STRTAB) + Offset;
        for (unsigned I = 0; I < Header.e_phnum; ++I) {
            const auto P = Get<Elf64_Phdr>(Header.e_phoff + I * sizeof(Elf64_Phdr));
            if (P.p_type == PT_LOAD && Address >= P.p_vaddr && Address < P.p_vaddr + P.p_filesz)
                return Bytes.data() + P.p_offset + (Address - P.p_vaddr);
        }
        throw std::runtime_error("the string table lies in no segment");
    }
};

struct TDamageCase {
    const char* Title;
    std::function<void(TImage&)> Damage;
    // The check: whether it passes, and what it finds of the module's own folder.
    bool Passed;
    TOrigin Origin; // with RunPath, the check lists every name the file needs
    // The scanner: whether the plugin is vetted with the application.
    bool Links;
    // The reader itself, reading the file from its start.
    TRead Read;
};

void PrintTo(const TDamageCase& Case, std::ostream* Out)
{
    *Out << Case.Title;
}

} // namespace

// Found by argument-dependent lookup, next to the types they print.
void PrintTo(TModuleCheck::TOrigin Origin, std::ostream* Out)
{
    constexpr const char* Names[] = {"None", "RunPath", "Other"};
    *Out << Names[static_cast<int>(Origin)];
}

namespace ModuleFile {
void PrintTo(TDynamicSection::TRead Read, std::ostream* Out)
{
    constexpr const char* Names[] = {"Nothing", "Read", "Unreadable"};
    *Out << Names[static_cast<int>(Read)];
}
} // namespace ModuleFile

namespace {

std::string NeededList(const TModuleCheck& Check)
{
    std::string List;
    for (const char* Name = Check.Needed; *Name; Name += std::strlen(Name) + 1)
        List.append(Name).append(" ");
    return List;
}

// A file written from Image, with Case's damage done, in a folder of its own.
class DamagedSectionTest : public testing::TestWithParam<TDamageCase> {
protected:
    void SetUp() override
    {
        TImage Image {ReadFile(PluginPath)};
        GetParam().Damage(Image);
        FPath = FFolder / "plugin.so";
        std::ofstream(FPath, std::ios::binary)
            .write(Image.Bytes.data(), static_cast<std::streamsize>(Image.Bytes.size()));
    }

    TTempFolder FFolder;
    std::string FPath;
};

TEST_P(DamagedSectionTest, EachReaderSaysTheSame)
{
    const TDamageCase& Case = GetParam();
    const TImage Intact {ReadFile(PluginPath)};
    TModuleCheck Check;
    CheckModuleFileAt(AT_FDCWD, FPath.c_str(), {}, Check);
    EXPECT_EQ(Check.Passed, Case.Passed) << Check.Reason;
    if (Case.Passed) {
        EXPECT_EQ(Check.Origin, Case.Origin);
        EXPECT_EQ(NeededList(Check), Case.Origin == TOrigin::RunPath ? Intact.NeededList() : "");
    } else {
        EXPECT_THAT(Check.Reason, testing::HasSubstr("file is truncated (segment"));
    }

    EXPECT_EQ(LinksApplication(FPath), Case.Links);

    const int File = open(FPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(File, 0);
    struct stat St {};
    ASSERT_EQ(fstat(File, &St), 0);
    TDynamicSection Section;
    EXPECT_EQ(Section.ReadFile(File, static_cast<std::uint64_t>(St.st_size)), Case.Read);
    close(File);
}

// DT_DEBUG: an entry every reader passes over.
constexpr std::int64_t Harmless = DT_DEBUG;

INSTANTIATE_TEST_SUITE_P(Damage, DamagedSectionTest, testing::Values(
    TDamageCase{"Intact", [](TImage&) {}, true, TOrigin::RunPath, true, TRead::Read},
    TDamageCase{"SectionShorterThanAnEntry",
        [](TImage& I) {
            auto P = I.Dynamic();
            P.p_filesz = sizeof(Elf64_Dyn) - 1;
            I.Put(I.DynamicHeader(), P);
        },
        true, TOrigin::None, false, TRead::Nothing},
    // The section ends after its needed entries, before the string table is named.
    TDamageCase{"SectionCutBeforeItsStringTable",
        [](TImage& I) {
            auto P = I.Dynamic();
            P.p_filesz = I.Entry(DT_STRTAB) - P.p_offset;
            I.Put(I.DynamicHeader(), P);
        },
        true, TOrigin::Other, false, TRead::Unreadable},
    TDamageCase{"NoTerminator",
        [](TImage& I) {
            const auto P = I.Dynamic();
            for (std::uint64_t At = P.p_offset; At < P.p_offset + P.p_filesz; At += sizeof(Elf64_Dyn))
                if (I.Get<Elf64_Dyn>(At).d_tag == DT_NULL)
                    I.Put(At, Elf64_Dyn{Harmless, {0}});
        },
        true, TOrigin::Other, true, TRead::Read},
    TDamageCase{"SectionPastTheEnd",
        [](TImage& I) {
            auto P = I.Dynamic();
            P.p_offset = I.Bytes.size() + 64;
            I.Put(I.DynamicHeader(), P);
        },
        false, TOrigin::None, false, TRead::Unreadable},
    TDamageCase{"StringTableInNoSegment", [](TImage& I) { I.SetValue(DT_STRTAB, 0x7fff0000); },
        true, TOrigin::Other, false, TRead::Unreadable},
    // The table's start lies in its segment, its end past it.
    TDamageCase{"StringTableRunsPastItsSegment", [](TImage& I) { I.SetValue(DT_STRSZ, 0x80000); },
        true, TOrigin::Other, false, TRead::Unreadable},
    TDamageCase{"NeededNameIndexPastTheTable",
        [](TImage& I) {
            const std::uint64_t Size = I.Value(DT_STRSZ);
            for (const auto& [At, Name] : I.ApplicationEntries())
                I.Put(At, Elf64_Dyn{DT_NEEDED, {Size + 16}});
        },
        true, TOrigin::Other, false, TRead::Read},
    TDamageCase{"RunPathIndexPastTheTable", [](TImage& I) { I.SetValue(DT_RUNPATH, I.Value(DT_STRSZ) + 16); },
        true, TOrigin::Other, true, TRead::Read},
    // An index no signed reading of it leaves positive.
    TDamageCase{"RunPathIndexPastAnyTable", [](TImage& I) { I.SetValue(DT_RUNPATH, 0x8000000000000010ULL); },
        true, TOrigin::Other, true, TRead::Read},
    // The table's size ends it inside the first of those names, whose NUL is then not in it.
    TDamageCase{"NameCutByTheTableSize",
        [](TImage& I) {
            std::uint64_t First = UINT64_MAX;
            for (const auto& [At, Name] : I.ApplicationEntries())
                First = std::min(First, Name);
            I.SetValue(DT_STRSZ, First + 5);
        },
        true, TOrigin::Other, false, TRead::Read},
    // Files the system loader here does not map: the check leaves them to it, and neither
    // reader takes their bytes for this build's kind.
    TDamageCase{"AnotherByteOrder", [](TImage& I) { I.Bytes[EI_DATA] = ELFDATA2MSB; },
        true, TOrigin::None, false, TRead::Unreadable},
    TDamageCase{"AnotherClass", [](TImage& I) { I.Bytes[EI_CLASS] = ELFCLASS32; },
        true, TOrigin::None, false, TRead::Unreadable}),
    [](const testing::TestParamInfo<TDamageCase>& Info) { return std::string(Info.param.Title); });

} // namespace
