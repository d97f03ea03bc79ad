#include "ModuleExit.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <dlfcn.h>
#include <link.h>

namespace {

struct TMapped {
    std::uintptr_t Base = 0;
    const void* Dynamic = nullptr;
    bool Found = false;
    // The loadable segments, as addresses.
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> Segments;
};

int FindMapped(dl_phdr_info* Info, std::size_t, void* Data)
{
    auto& Want = *static_cast<TMapped*>(Data);
    if (Info->dlpi_addr != Want.Base)
        return 0;
    const void* Dynamic = nullptr;
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> Segments;
    for (ElfW(Half) I = 0; I < Info->dlpi_phnum; ++I) {
        const ElfW(Phdr)& Segment = Info->dlpi_phdr[I];
        if (Segment.p_type == PT_DYNAMIC)
            Dynamic = reinterpret_cast<const void*>(Info->dlpi_addr + Segment.p_vaddr);
        else if (Segment.p_type == PT_LOAD)
            Segments.emplace_back(Info->dlpi_addr + Segment.p_vaddr, Info->dlpi_addr + Segment.p_vaddr + Segment.p_memsz);
    }
    if (Dynamic != Want.Dynamic)
        return 0;
    Want.Found = true;
    Want.Segments = std::move(Segments);
    return 1;
}

bool Within(const TMapped& Module, std::uintptr_t Address, std::size_t Size)
{
    return std::any_of(Module.Segments.begin(), Module.Segments.end(), [&](const auto& Segment) {
        return Address >= Segment.first && Address <= Segment.second && Size <= Segment.second - Address;
    });
}

// In the order the system loader keeps: the fini array from its end, then the fini function.
// Their addresses in the dynamic section are relative to the module's base.
void Finalise(const TMapped& Module)
{
    std::uintptr_t Array = 0;
    std::size_t ArraySize = 0;
    std::uintptr_t Function = 0;
    for (auto* Entry = static_cast<const ElfW(Dyn)*>(Module.Dynamic); Entry->d_tag != DT_NULL; ++Entry) {
        if (Entry->d_tag == DT_FINI_ARRAY)
            Array = Module.Base + Entry->d_un.d_ptr;
        else if (Entry->d_tag == DT_FINI_ARRAYSZ)
            ArraySize = Entry->d_un.d_val;
        else if (Entry->d_tag == DT_FINI)
            Function = Module.Base + Entry->d_un.d_ptr;
    }
    using TFini = void (*)();
    if (Array && ArraySize >= sizeof(TFini) && Within(Module, Array, ArraySize)) {
        const auto* Functions = reinterpret_cast<const TFini*>(Array);
        for (std::size_t I = ArraySize / sizeof(TFini); I-- > 0;)
            if (Functions[I])
                Functions[I]();
    }
    if (Function && Within(Module, Function, 1))
        reinterpret_cast<TFini>(Function)();
}

} // namespace

std::vector<std::uintptr_t> ModuleExit::MappedBases()
{
    std::vector<std::uintptr_t> Bases;
    dl_iterate_phdr(
        [](dl_phdr_info* Info, std::size_t, void* Data) {
            static_cast<std::vector<std::uintptr_t>*>(Data)->push_back(Info->dlpi_addr);
            return 0;
        },
        &Bases);
    return Bases;
}

void ModuleExit::Run(const AnsiString& Path, int Opens, const std::vector<std::uintptr_t>& Before)
{
    // Found by the name the managers loaded it under, which the loader matches without
    // opening the file again.
    void* Module = dlopen(Path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!Module)
        return;
    link_map* Map = nullptr;
    if (dlinfo(Module, RTLD_DI_LINKMAP, &Map) != 0 || !Map) {
        dlclose(Module);
        return;
    }
    TMapped Mapped;
    Mapped.Base = Map->l_addr;
    Mapped.Dynamic = Map->l_ld;
    // The reference just taken and every one the managers took. The loader runs the exit path
    // here when it lets the module go.
    for (int I = 0; I <= Opens; ++I)
        dlclose(Module);
    if (std::find(Before.begin(), Before.end(), Mapped.Base) != Before.end())
        return;
    dl_iterate_phdr(&FindMapped, &Mapped);
    if (Mapped.Found && Mapped.Dynamic)
        Finalise(Mapped);
}
