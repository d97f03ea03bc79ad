#pragma once

#include <platform/System.h>

// Dynamic modules. Loaded with RTLD_NOW | RTLD_LOCAL; nothing is unloaded unless asked.
using HMODULE = void*;

// Loads a module by path, or by bare name through the system loader's own search rules.
// A path naming a file whose loadable parts or section table run past its end (a copy cut
// short, say), or a fifo or device, is refused before the system loader touches it
// (CheckModuleFile). Any other damage reaches the system loader, and some of it (a corrupted
// dynamic section) ends the process there; so does a module whose own code crashes while it
// loads. Only loading it in another process first tells such a file apart. Null on failure;
// LastModuleError() says why.
RYVO_API HMODULE LoadLibrary(const AnsiString& FileName);
// Exact, case-sensitive lookup of a symbol the module itself defines (one that only a library
// it depends on defines does not count). Null when absent; LastModuleError() says why.
RYVO_API void* GetProcAddress(HMODULE Module, const char* Name);
RYVO_API bool FreeLibrary(HMODULE Module);
// The reason the last failing call on this thread gave: the system loader's own text.
RYVO_API AnsiString LastModuleError();

// True when every part of the file that the system loader maps lies within it, and its
// section header table too; otherwise false with a reason ("<path>: file is truncated
// (segment 2 needs 16648 bytes, file has 9000)"). Files it cannot judge (missing, not ELF,
// another ELF class, shorter than an ELF header) pass, so the system loader gives its own
// reason; a fifo or device is refused, since the system loader would block reading it.
RYVO_API bool CheckModuleFile(const AnsiString& Path, AnsiString& Reason);
