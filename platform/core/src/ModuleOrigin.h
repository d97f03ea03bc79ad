#pragma once

// Private to the platform's core, not part of its API: what the module loader reads of a file's
// dynamic section, so that a module mapped through the descriptor its check opened finds the
// libraries of its own folder as it would have by its path.

#include <platform/Modules.h>

#include "DynamicSection.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include <elf.h>

namespace ModuleOrigin {

// Sets Check.Origin and Check.Needed for the open file File from its dynamic section (Dynamic,
// its PT_DYNAMIC header) and its loadable segments; Head holds the file's first HeadSize bytes.
// Allocates nothing.
void Inspect(int File, const unsigned char* Head, std::size_t HeadSize, const Elf64_Phdr& Dynamic,
    const ModuleFile::TSegment* Segments, std::size_t Count, TModuleCheck& Check) noexcept;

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
