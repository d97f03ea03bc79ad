#pragma once

// Private to the platform's core, not part of its API: what the module loader reads of a file's
// dynamic section, so that a module mapped through the descriptor its check opened finds the
// libraries of its own folder as it would have by its path.

#include <platform/Modules.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include <elf.h>

namespace ModuleOrigin {

#if defined(__x86_64__)
constexpr unsigned ThisMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned ThisMachine = EM_AARCH64;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr unsigned ThisMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr unsigned ThisMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr unsigned ThisMachine = EM_S390;
#elif defined(__loongarch64)
constexpr unsigned ThisMachine = 258; // EM_LOONGARCH
#else
#error "this machine's ELF e_machine is not known here"
#endif

// A loadable segment of the file: where its addresses lie in the file.
struct TSegment {
    std::uint64_t Address = 0;
    std::uint64_t Offset = 0;
    std::uint64_t Size = 0;
};

// Sets Check.Origin and Check.Needed for the open file File from its dynamic section (Dynamic,
// its PT_DYNAMIC header) and its loadable segments; Head holds the file's first HeadSize bytes.
// Allocates nothing; Complete is false when not every loadable segment is in Segments.
void Inspect(int File, const unsigned char* Head, std::size_t HeadSize, const Elf64_Phdr& Dynamic,
    const TSegment* Segments, std::size_t Count, bool Complete, TModuleCheck& Check) noexcept;

// The libraries of the module's own folder that a load through its descriptor needs loaded
// first; they are let go when the load is over (a module that links them holds them).
class TPreloads {
public:
    TPreloads() = default;
    ~TPreloads();
    TPreloads(const TPreloads&) = delete;
    TPreloads& operator=(const TPreloads&) = delete;

    // Loads, by their paths, the libraries that the file Check opened, loaded as Path, would find
    // in its own folder and that are not loaded yet. False when it must be loaded by its path
    // after all: the system loader would look in its folder for something that cannot be given
    // to it first (a needed name or a run path whose search this does not repeat exactly).
    bool Prepare(const AnsiString& Path, const TModuleCheck& Check);

private:
    void Drop() noexcept;

    std::vector<void*> FModules;
};

} // namespace ModuleOrigin
