#pragma once

// Not part of the kit's API: the exit stage of the plugin scanner.

#include <platform/System.h>

#include <cstdint>
#include <vector>

// Runs what a host runs of a module when it ends: its destructors, fini arrays and the exit
// handlers it registered. The system loader does that when the last reference to a module
// goes, and unmaps it; a module it keeps mapped (one with STB_GNU_UNIQUE symbols, or marked
// not to be unloaded) gets its fini arrays and fini function run here instead, once: a module
// that was mapped before its file was scanned (one finalised already, or a library the scanner
// itself holds) is not finalised here.
//
// Every later way out of the process must then skip the loader's own finalisation, which
// would run them a second time: the scanner ends with _exit, also when a plugin calls exit.
namespace ModuleExit {

// The base addresses of the modules mapped now. Touches no file.
std::vector<std::uintptr_t> MappedBases();

// Path as a manager loaded it, Opens (at least 1) the references the managers took, Before what
// MappedBases said before they did.
void Run(const AnsiString& Path, int Opens, const std::vector<std::uintptr_t>& Before);

} // namespace ModuleExit
